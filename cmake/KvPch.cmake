# Precompiled headers for the larger targets (-DKV_PCH=ON; off by default). Most of an editor
# source's compile time goes to parsing the same standard and third-party headers again (asio
# alone is some 560 files, the JSON library, the logger, GoogleTest); with them precompiled each
# target parses them once.
#
# Off by default because with GCC it is no clear gain in the sanitizer tree: a source that
# includes the whole set gets every template the set instantiates deferred to its own end and
# compiled again (-O0 -g with AddressSanitizer), which costs small sources more than the parse
# saves; only the editor's large sources come out ahead.
#
# Only standard and third-party headers go in: our own headers change often, and a change to one
# in the precompiled set would rebuild the whole target.

# Below this many sources the precompiled header costs more than it saves.
set(KV_PCH_MIN_SOURCES 6)

set(KV_PCH_STD
    <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstddef> <cstdint>
    <deque> <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <regex> <set>
    <span> <sstream> <string> <string_view> <thread> <unordered_map> <unordered_set> <utility>
    <variant> <vector>)

# kv_precompile(<target> [CORE] [ASIO] [IMGUI] [GTEST])
#   CORE  the target links kv_core (and with it the logger, fmt and the JSON library)
#   ASIO  the target's sources use asio
#   IMGUI the target links the GUI library
#   GTEST the target is a GoogleTest program
function(kv_precompile target)
  if(NOT KV_PCH)
    return()
  endif()
  cmake_parse_arguments(KV "CORE;ASIO;IMGUI;GTEST" "" "" ${ARGN})
  get_target_property(srcs ${target} SOURCES)
  list(LENGTH srcs count)
  if(count LESS KV_PCH_MIN_SOURCES)
    return()
  endif()
  set(headers ${KV_PCH_STD})
  if(KV_CORE)
    list(APPEND headers <fmt/format.h> <nlohmann/json.hpp> <spdlog/spdlog.h>)
  endif()
  if(KV_ASIO)
    list(APPEND headers <asio/io_context.hpp> <asio/post.hpp> <asio/executor_work_guard.hpp>
         <asio/steady_timer.hpp> <asio/ip/tcp.hpp> <asio/write.hpp>)
  endif()
  if(KV_IMGUI)
    list(APPEND headers <imgui.h>)
  endif()
  if(KV_GTEST)
    list(APPEND headers <gtest/gtest.h>)
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()
