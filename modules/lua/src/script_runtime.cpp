#include "kv/lua/script_runtime.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>

#include "kv/lua/frame_view.h"
#include "lua_internal.h"

namespace kv::lua {
namespace {

constexpr std::int64_t kNsPerMs = 1'000'000;
constexpr int kHookInstructionCount = 1000;

// The globals a sandboxed script does not get.
constexpr const char* kUnsafeGlobals[] = {
    "io",       "os",   "package",    "require", "dofile",
    "loadfile", "load", "loadstring", "debug",   "collectgarbage"};

// Runs fn(L) inside lua_pcall, so that every error it raises (memory errors included) is caught
// by Lua instead of reaching the panic handler. A C++ exception from fn becomes a Lua error.
template <typename F>
int trampoline(lua_State* L) {
  auto* fn = static_cast<F*>(lua_touserdata(L, 1));
  lua_remove(L, 1);
  try {
    return (*fn)(L);
  } catch (...) {
  }
  return luaL_error(L, "kv: host error");
}

// The text of an error value without calling into Lua (converting a number in place could
// allocate, and this runs outside any protected call).
std::string error_text(lua_State* L, int index) {
  switch (lua_type(L, index)) {
    case LUA_TSTRING: {
      std::size_t length = 0;
      const char* text = lua_tolstring(L, index, &length);
      return std::string(text, length);
    }
    case LUA_TNUMBER: {
      if (lua_isinteger(L, index)) {
        return std::to_string(lua_tointeger(L, index));
      }
      char text[64];
      std::snprintf(text, sizeof text, "%.14g", static_cast<double>(lua_tonumber(L, index)));
      return text;
    }
    default:
      return {};
  }
}

// Calls fn(L) protected, with the `args` values on top of the stack as its arguments 1..args
// (indices inside fn are its own frame's); with `traceback` the message handler appends Lua's
// traceback. On success the `results` values fn returned replace the arguments; on failure
// the arguments are gone and *error holds the message.
template <typename F>
bool protected_call(lua_State* L, F& fn, bool traceback, int args, int results,
                    std::string* error) {
  const int base = lua_gettop(L) - args;
  if (!lua_checkstack(L, 4 + results)) {
    if (error != nullptr) *error = "not enough memory";
    lua_settop(L, base);
    return false;
  }
  if (traceback) {
    lua_pushcfunction(L, traceback_handler);
    lua_insert(L, base + 1);
  }
  const int function = lua_gettop(L) - args + 1;
  lua_pushcfunction(L, &trampoline<F>);
  lua_insert(L, function);
  lua_pushlightuserdata(L, &fn);
  lua_insert(L, function + 1);
  const int status = lua_pcall(L, 1 + args, results, traceback ? base + 1 : 0);
  if (status != LUA_OK) {
    if (error != nullptr) *error = error_text(L, -1);
    lua_settop(L, base);
    return false;
  }
  if (traceback) lua_remove(L, base + 1);
  return true;
}

void drop_warning(void*, const char*, int) {}

// The unsafe library's loaders, in text mode only: a precompiled chunk is not checked by the
// virtual machine and can crash the program, which no script may do even when trusted with
// files. Each calls the library's own function (upvalue 1) with the mode argument forced.
int call_with_text_mode(lua_State* L, int mode_arg) {
  if (lua_gettop(L) < mode_arg) lua_settop(L, mode_arg);
  lua_pushliteral(L, "t");
  lua_replace(L, mode_arg);
  const int args = lua_gettop(L);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, args, LUA_MULTRET);
  return lua_gettop(L);
}

int text_load(lua_State* L) { return call_with_text_mode(L, 3); }
int text_loadfile(lua_State* L) { return call_with_text_mode(L, 2); }

int text_dofile(lua_State* L) {
  const char* name = luaL_optstring(L, 1, nullptr);
  lua_settop(L, 1);
  if (luaL_loadfilex(L, name, "t") != LUA_OK) return lua_error(L);
  lua_call(L, 0, LUA_MULTRET);
  return lua_gettop(L) - 1;
}

// package.searchers[2]: a Lua module found on package.path, loaded as text.
int text_searcher(lua_State* L) {
  const char* name = luaL_checkstring(L, 1);
  lua_getglobal(L, "package");
  lua_getfield(L, -1, "searchpath");
  lua_pushstring(L, name);
  lua_getfield(L, -3, "path");
  lua_call(L, 2, 2);
  if (lua_isnil(L, -2)) return 1;  // the search's own message
  const char* file = lua_tostring(L, -2);
  if (luaL_loadfilex(L, file, "t") != LUA_OK) {
    return luaL_error(L, "error loading module '%s' from file '%s':\n\t%s", name, file,
                      lua_tostring(L, -1));
  }
  lua_pushstring(L, file);
  return 2;
}

void install_text_loaders(lua_State* L) {
  lua_getglobal(L, "load");
  lua_pushcclosure(L, text_load, 1);
  lua_setglobal(L, "load");
  lua_getglobal(L, "loadfile");
  lua_pushcclosure(L, text_loadfile, 1);
  lua_setglobal(L, "loadfile");
  lua_pushcfunction(L, text_dofile);
  lua_setglobal(L, "dofile");
  if (lua_getglobal(L, "package") == LUA_TTABLE && lua_getfield(L, -1, "searchers") == LUA_TTABLE) {
    lua_pushcfunction(L, text_searcher);
    lua_rawseti(L, -2, 2);
  }
  lua_settop(L, 0);
}

// The base library's setmetatable, refusing finalisers: Lua runs __gc with debug hooks off, so
// a finaliser would be script code beyond the reach of the time budget.
int guarded_setmetatable(lua_State* L) {
  const int type = lua_type(L, 2);
  luaL_checktype(L, 1, LUA_TTABLE);
  luaL_argexpected(L, type == LUA_TNIL || type == LUA_TTABLE, 2, "nil or table");
  if (type == LUA_TTABLE) {
    lua_pushliteral(L, "__gc");
    const bool finaliser = lua_rawget(L, 2) != LUA_TNIL;
    lua_pop(L, 1);
    if (finaliser) {
      return luaL_error(L, "setmetatable: __gc metamethods are not available to scripts");
    }
  }
  if (luaL_getmetafield(L, 1, "__metatable") != LUA_TNIL) {
    return luaL_error(L, "cannot change a protected metatable");
  }
  lua_settop(L, 2);
  lua_setmetatable(L, 1);
  return 1;
}

// The package search path for require in unsafe mode: only the script's folder, and no C
// modules; a folder whose name would be read as path syntax gives no path at all.
void set_module_search_path(lua_State* L, const std::string& lua_path, const std::string& c_path,
                            bool keep_defaults) {
  if (keep_defaults) return;
  if (lua_getglobal(L, "package") != LUA_TTABLE) {
    lua_pop(L, 1);
    return;
  }
  lua_pushlstring(L, lua_path.data(), lua_path.size());
  lua_setfield(L, -2, "path");
  lua_pushlstring(L, c_path.data(), c_path.size());
  lua_setfield(L, -2, "cpath");
  lua_pop(L, 1);
}

bool is_number(const nlohmann::json& value) { return value.is_number(); }

double clamp_to_schema(double value, const nlohmann::json& entry) {
  if (const auto min = entry.find("min"); min != entry.end() && min->is_number()) {
    value = std::max(value, min->get<double>());
  }
  if (const auto max = entry.find("max"); max != entry.end() && max->is_number()) {
    value = std::min(value, max->get<double>());
  }
  return value;
}

// The declared type of a schema entry ("" when it has none that is a string).
const std::string& entry_type(const nlohmann::json& entry) {
  static const std::string kNone;
  if (!entry.is_object()) return kNone;
  const auto type = entry.find("type");
  return type != entry.end() && type->is_string() ? type->get_ref<const std::string&>() : kNone;
}

std::int32_t to_int32(double value) {
  const std::int64_t rounded = round_to_int64(value);
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      rounded, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Pushes the Lua value of a parameter for its declared type; false (nothing pushed) when the
// value does not fit the type.
bool push_param(lua_State* L, const std::string& type, const nlohmann::json& value,
                const nlohmann::json* clamp_entry) {
  if ((type == "int" || type == "float") && is_number(value)) {
    double number = value.get<double>();
    if (clamp_entry != nullptr) number = clamp_to_schema(number, *clamp_entry);
    if (type == "int") {
      lua_pushinteger(L, to_int32(number));
    } else {
      lua_pushnumber(L, number);
    }
    return true;
  }
  if (type == "bool" && value.is_boolean()) {
    lua_pushboolean(L, value.get<bool>() ? 1 : 0);
    return true;
  }
  if ((type == "string" || type == "enum") && value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    lua_pushlstring(L, text.data(), text.size());
    return true;
  }
  return false;
}

// The parameter declarations of a module's params table (at `index`), read raw.
void read_params_schema(lua_State* L, int index, nlohmann::json& schema) {
  schema = nlohmann::json::object();
  if (lua_type(L, index) != LUA_TTABLE || !lua_checkstack(L, 6)) return;
  index = lua_absindex(L, index);
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    if (lua_type(L, -2) == LUA_TSTRING && lua_type(L, -1) == LUA_TTABLE) {
      std::size_t name_length = 0;
      const char* name = lua_tolstring(L, -2, &name_length);
      nlohmann::json declaration = nlohmann::json::object();
      const int table = lua_gettop(L);
      lua_pushnil(L);
      while (lua_next(L, table) != 0) {
        if (lua_type(L, -2) == LUA_TSTRING) {
          std::size_t key_length = 0;
          const char* key_text = lua_tolstring(L, -2, &key_length);
          const std::string key(key_text, key_length);
          if (key == "choices" && lua_type(L, -1) == LUA_TTABLE) {
            nlohmann::json choices = nlohmann::json::array();
            const auto count = static_cast<lua_Integer>(lua_rawlen(L, -1));
            for (lua_Integer i = 1; i <= count; ++i) {
              if (lua_rawgeti(L, -1, i) == LUA_TSTRING) {
                std::size_t length = 0;
                const char* text = lua_tolstring(L, -1, &length);
                choices.push_back(std::string(text, length));
              }
              lua_pop(L, 1);
            }
            declaration[key] = std::move(choices);
          } else {
            declaration[key] = lua_value_to_json(L, -1);
          }
        }
        lua_pop(L, 1);
      }
      schema[std::string(name, name_length)] = std::move(declaration);
    }
    lua_pop(L, 1);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------

namespace {

bool interrupted(const ScriptRuntime::Impl& impl) {
  return impl.interrupt != nullptr && impl.interrupt->load(std::memory_order_relaxed);
}

// Whether a big block may be handed out while the budget is armed: the caller fills all of it
// (a joined string, a grown table) within the same instruction, out of the hook's sight, so
// the filling must be able to end before the deadline. A refused block fails the call at once,
// through Lua's memory error, instead of after the copy.
bool fill_fits_budget(const MemoryAccount& account, std::size_t bytes) {
  ScriptRuntime::Impl* impl = impl_of(account.state);
  if (impl == nullptr) return true;
  constexpr auto kMaxBytes =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / kCopyNsPerByte);
  const auto fill_ns =
      static_cast<std::int64_t>(std::min<std::uint64_t>(bytes, kMaxBytes)) * kCopyNsPerByte;
  if (!impl->tripped && !interrupted(*impl) && steady_now_ns() <= impl->deadline_ns - fill_ns) {
    return true;
  }
  impl->tripped = true;
  impl->budget_refused = true;
  return false;
}

// Makes the hook look at the clock before the next instruction. (lua_sethook only sets fields,
// so it is safe in the middle of an allocation.)
void check_at_next_instruction(MemoryAccount& account) {
  if (*account.hook_count == 1) return;
  *account.hook_count = 1;
  lua_sethook(account.state, budget_hook, LUA_MASKCOUNT, 1);
}

}  // namespace

void* limited_alloc(void* ud, void* block, std::size_t old_size, std::size_t new_size) {
  auto* account = static_cast<MemoryAccount*>(ud);
  // Blocks the bare state allocated before counting began are not in the account; freeing
  // them must not wrap the count around (which would refuse every later allocation).
  const std::uint64_t released = block != nullptr ? old_size : 0;
  const std::uint64_t kept =
      account->bytes_in_use > released ? account->bytes_in_use - released : 0;
  const std::uint64_t big_released = released >= kBigBlockBytes ? released : 0;
  const std::uint64_t big_kept =
      account->big_bytes > big_released ? account->big_bytes - big_released : 0;
  if (new_size == 0) {
    if (block != nullptr) {
      account->bytes_in_use = kept;
      account->big_bytes = big_kept;
      std::free(block);
    }
    return nullptr;
  }
  const std::uint64_t total = kept + new_size;
  if (total > account->memory_limit_bytes) return nullptr;
  const bool big = new_size >= kBigBlockBytes;
  // (A block that shrinks is never refused: Lua counts on that.)
  if (big && account->armed && new_size > released && !fill_fits_budget(*account, new_size)) {
    check_at_next_instruction(*account);
    return nullptr;
  }
  void* grown = std::realloc(block, new_size);
  if (grown == nullptr) return nullptr;
  account->bytes_in_use = total;
  account->big_bytes = big_kept + (big ? new_size : 0);
  // Filling a big block took time the instruction count does not see.
  if (big && account->armed) check_at_next_instruction(*account);
  return grown;
}

int hook_count_for(std::uint64_t big_bytes) {
  // An instruction over big objects costs up to about their size at memory speed, so the
  // instructions between two checks times the big bytes stays near this many bytes (a few
  // milliseconds of copying or comparing). A script without big blocks keeps the full count.
  constexpr std::uint64_t kBytesBetweenChecks = 32ull * 1024 * 1024;
  if (big_bytes == 0) return kHookInstructionCount;
  return static_cast<int>(
      std::clamp<std::uint64_t>(kBytesBetweenChecks / big_bytes, 1, kHookInstructionCount));
}

namespace {

void set_hook_count(ScriptRuntime::Impl& impl, int count) {
  if (impl.hook_count == count) return;
  impl.hook_count = count;
  lua_sethook(impl.state, budget_hook, LUA_MASKCOUNT, count);
}

}  // namespace

void budget_hook(lua_State* L, lua_Debug*) {
  ScriptRuntime::Impl* impl = impl_of(L);
  if (impl == nullptr) return;
  if (impl->tripped || interrupted(*impl) || steady_now_ns() > impl->deadline_ns) {
    raise_budget_exceeded(L);
  }
  set_hook_count(*impl, hook_count_for(impl->memory.big_bytes));
}

void raise_budget_exceeded(lua_State* L) {
  ScriptRuntime::Impl* impl = impl_of(L);
  bool stop_requested = false;
  if (impl != nullptr) {
    impl->tripped = true;
    impl->hook_count = 1;
    stop_requested = interrupted(*impl);
  }
  lua_sethook(L, budget_hook, LUA_MASKCOUNT, 1);
  if (stop_requested) luaL_error(L, "kv: interrupted");
  luaL_error(L, "kv: budget exceeded");
  std::abort();  // luaL_error does not return
}

bool budget_expired(lua_State* L) {
  ScriptRuntime::Impl* impl = impl_of(L);
  return impl != nullptr && lua_gethook(L) != nullptr &&
         (impl->tripped || interrupted(*impl) || steady_now_ns() > impl->deadline_ns);
}

bool budget_tripped(lua_State* L) {
  ScriptRuntime::Impl* impl = impl_of(L);
  return impl != nullptr && impl->tripped;
}

void charge_work(lua_State* L, std::int64_t estimated_ns) {
  constexpr std::int64_t kChargeBetweenChecksNs = 200'000;
  ScriptRuntime::Impl* impl = impl_of(L);
  if (impl == nullptr || !impl->memory.armed) return;
  impl->charged_ns += estimated_ns;
  if (impl->charged_ns < kChargeBetweenChecksNs && !impl->tripped) return;
  impl->charged_ns = 0;
  if (impl->tripped || interrupted(*impl) ||
      steady_now_ns() > impl->deadline_ns - std::max<std::int64_t>(estimated_ns, 0)) {
    raise_budget_exceeded(L);
  }
}

void arm_budget(ScriptRuntime::Impl& impl, std::int64_t ms) {
  impl.deadline_ns = steady_now_ns() + std::max<std::int64_t>(ms, 1) * kNsPerMs;
  impl.tripped = false;
  impl.budget_refused = false;
  impl.charged_ns = 0;
  set_armed_state_on_this_thread(impl.state);
  impl.memory.state = impl.state;
  impl.memory.hook_count = &impl.hook_count;
  impl.memory.armed = true;
  impl.hook_count = 0;
  set_hook_count(impl, hook_count_for(impl.memory.big_bytes));
}

void disarm_budget(ScriptRuntime::Impl& impl) {
  clear_armed_state_on_this_thread(impl.state);
  impl.memory.armed = false;
  impl.hook_count = 0;
  lua_sethook(impl.state, nullptr, 0, 0);
}

int traceback_handler(lua_State* L) {
  const char* message = lua_tostring(L, 1);
  // After the budget error the error object's __tostring is script code that must not run.
  if (message == nullptr) {
    if (!budget_tripped(L) && luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING) {
      return 1;
    }
    message = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
  }
  luaL_traceback(L, L, message, 1);
  return 1;
}

namespace {

// The text of a failed call: Lua names a block the allocator refused for the budget's sake its
// memory error; the call failed because of the budget.
std::string failure_text(const ScriptRuntime::Impl& impl, std::string message) {
  if (!impl.budget_refused) return message;
  return interrupted(impl) ? "kv: interrupted" : "kv: budget exceeded";
}

// Hands the parser the source a slice at a time, looking at the clock between slices: parsing
// runs no instructions, so the hook never sees it, and a long source takes seconds to parse.
struct SourceSlices {
  static constexpr std::size_t kSliceBytes = 64 * 1024;
  const std::string* source = nullptr;
  const ScriptRuntime::Impl* impl = nullptr;
  std::size_t next = 0;
  bool out_of_time = false;

  static const char* read(lua_State*, void* data, std::size_t* size) {
    auto* self = static_cast<SourceSlices*>(data);
    const std::size_t left = self->source->size() - self->next;
    *size = 0;
    if (left == 0) return nullptr;
    if (self->next > 0 && (interrupted(*self->impl) || steady_now_ns() > self->impl->deadline_ns)) {
      // The end of the text as far as the parser knows; the load is refused afterwards.
      self->out_of_time = true;
      return nullptr;
    }
    const char* slice = self->source->data() + self->next;
    *size = std::min(left, kSliceBytes);
    self->next += *size;
    return slice;
  }
};

}  // namespace

ScriptRuntime::Impl::~Impl() {
  if (state == nullptr) return;
  // Scripts cannot set finalisers (see guarded_setmetatable), so closing runs no script code.
  lua_close(state);
}

// ---------------------------------------------------------------------------------------------

ScriptRuntime::ScriptRuntime() : impl_(std::make_unique<Impl>()) {}
ScriptRuntime::~ScriptRuntime() = default;

bool ScriptRuntime::init(const std::string& source, const Options& options,
                         const SensorSnapshot& sensor, LogSink log_sink, std::string* error) {
  const auto fail = [error](std::string message) {
    if (error != nullptr) *error = std::move(message);
    return false;
  };
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  impl->sensor = sensor;
  impl->log_sink = std::move(log_sink);
  impl->memory.memory_limit_bytes = options.memory_limit_bytes;

  lua_State* L = luaL_newstate();
  if (L == nullptr) return fail("not enough memory");
  impl->state = L;
  impl->interrupt = &interrupted_;
  if (interrupted()) return fail("kv: interrupted");
  *static_cast<Impl**>(lua_getextraspace(L)) = impl.get();
  lua_setallocf(L, limited_alloc, &impl->memory);
  // A script's warn() would otherwise write to the program's standard error.
  lua_setwarnf(L, drop_warning, nullptr);

  // Built before the protected call so that the call itself holds no C++ objects.
  const std::string& dir = options.script_dir;
  const bool keep_defaults = dir.empty();
  const bool path_syntax = dir.find_first_of(";?") != std::string::npos;
  const std::string lua_path = path_syntax ? "" : dir + "/?.lua;" + dir + "/?/init.lua";
  const std::string c_path;
  Impl* raw = impl.get();

  auto setup = [&](lua_State* S) -> int {
    luaL_requiref(S, "_G", luaopen_base, 1);
    luaL_requiref(S, LUA_MATHLIBNAME, luaopen_math, 1);
    luaL_requiref(S, LUA_STRLIBNAME, luaopen_string, 1);
    luaL_requiref(S, LUA_TABLIBNAME, luaopen_table, 1);
    luaL_requiref(S, LUA_OSLIBNAME, luaopen_os, 1);
    luaL_requiref(S, LUA_IOLIBNAME, luaopen_io, 1);
    luaL_requiref(S, LUA_LOADLIBNAME, luaopen_package, 1);
    lua_settop(S, 0);
    lua_pushcfunction(S, guarded_setmetatable);
    lua_setglobal(S, "setmetatable");
    auto** slot = static_cast<Impl**>(lua_newuserdatauv(S, sizeof(Impl*), 0));
    *slot = raw;
    lua_setfield(S, LUA_REGISTRYINDEX, "kv_lua_impl");

    lua_newtable(S);
    lua_setglobal(S, "kv");
    install_buffer_bindings(S);
    install_io_bindings(S);
    install_frame_bindings(S);
    install_sensor_and_time(S, raw->sensor);
    install_log_and_debug(S);
    install_bounded_patterns(S);
    install_bounded_sort(S);
    install_bounded_library(S);

    auto* frame = static_cast<ViewRef*>(lua_newuserdatauv(S, sizeof(ViewRef), 0));
    *frame = ViewRef{nullptr, &raw->view_epoch, 0};
    luaL_setmetatable(S, kFrameView);
    raw->frame_ref = luaL_ref(S, LUA_REGISTRYINDEX);

    if (!raw->options.allow_unsafe_stdlib) {
      for (const char* name : kUnsafeGlobals) {
        lua_pushnil(S);
        lua_setglobal(S, name);
      }
    } else {
      set_module_search_path(S, path_syntax ? std::string() : lua_path, c_path, keep_defaults);
      install_text_loaders(S);
    }
    return 0;
  };
  std::string message;
  if (!protected_call(L, setup, true, 0, 0, &message)) return fail(message);

  // Parsing and the top-level code run under the init budget, as init(self) does: neither an
  // endless loop there nor a huge source may hold the thread.
  arm_budget(*raw, options.init_budget_ms);
  // Text only: precompiled chunks can crash the virtual machine.
  const std::string chunk_name =
      source.size() > 508 ? source.substr(0, 508) + "..." : std::string(source);
  SourceSlices slices{&source, raw};
  auto load = [&](lua_State* S) -> int {
    if (lua_load(S, SourceSlices::read, &slices, chunk_name.c_str(), "t") != LUA_OK) {
      return lua_error(S);
    }
    return 1;
  };
  const bool loaded = protected_call(L, load, false, 0, 1, &message);
  if (slices.out_of_time) {
    disarm_budget(*raw);
    return fail(interrupted() ? "kv: interrupted" : "kv: budget exceeded");
  }
  if (!loaded) {
    message = failure_text(*raw, std::move(message));
    disarm_budget(*raw);
    return fail(message);
  }
  lua_pushcfunction(L, traceback_handler);
  lua_insert(L, -2);
  if (lua_pcall(L, 0, 1, -2) != LUA_OK) {
    message = failure_text(*raw, error_text(L, -1));
    disarm_budget(*raw);
    return fail(message);
  }
  const int module_type = lua_type(L, -1);
  if (module_type != LUA_TTABLE && module_type != LUA_TUSERDATA) {
    disarm_budget(*raw);
    return fail("script must return a module table");
  }
  bool missing_apply = false;
  int init_ref = LUA_NOREF;
  auto read_module = [&](lua_State* S) -> int {
    const int module = 1;
    lua_getfield(S, module, "apply");
    if (lua_isnil(S, -1)) {
      missing_apply = true;
      return 0;
    }
    raw->apply_ref = luaL_ref(S, LUA_REGISTRYINDEX);
    lua_getfield(S, module, "init");
    init_ref = lua_isnil(S, -1) ? (lua_pop(S, 1), LUA_NOREF) : luaL_ref(S, LUA_REGISTRYINDEX);
    lua_getfield(S, module, "params");
    const int params = lua_gettop(S);
    read_params_schema(S, params, raw->params_schema);
    lua_getfield(S, module, "name");
    if (lua_type(S, -1) == LUA_TSTRING) {
      std::size_t length = 0;
      const char* text = lua_tolstring(S, -1, &length);
      raw->name.assign(text, length);
    }
    lua_settop(S, params - 1);

    lua_newtable(S);  // self
    lua_newtable(S);  // self.params
    for (auto it = raw->params_schema.begin(); it != raw->params_schema.end(); ++it) {
      const auto& entry = it.value();
      if (!entry.is_object()) continue;
      const auto value = entry.find("default");
      if (value == entry.end()) continue;
      if (push_param(S, entry_type(entry), *value, nullptr)) {
        lua_setfield(S, -2, it.key().c_str());
      }
    }
    lua_setfield(S, -2, "params");
    raw->self_ref = luaL_ref(S, LUA_REGISTRYINDEX);
    return 0;
  };
  const bool read = protected_call(L, read_module, true, 1, 0, &message);
  lua_settop(L, 0);
  if (!read) {
    message = failure_text(*raw, std::move(message));
    disarm_budget(*raw);
    return fail(message);
  }
  if (missing_apply) {
    disarm_budget(*raw);
    return fail("module is missing `apply(self, frame)`");
  }

  if (init_ref != LUA_NOREF) {
    arm_budget(*raw, options.init_budget_ms);
    lua_pushcfunction(L, traceback_handler);
    lua_rawgeti(L, LUA_REGISTRYINDEX, init_ref);
    lua_rawgeti(L, LUA_REGISTRYINDEX, raw->self_ref);
    const int status = lua_pcall(L, 1, 0, 1);
    if (status != LUA_OK) message = failure_text(*raw, error_text(L, -1));
    lua_settop(L, 0);
    luaL_unref(L, LUA_REGISTRYINDEX, init_ref);
    if (status != LUA_OK) {
      disarm_budget(*raw);
      return fail(message);
    }
  }
  disarm_budget(*raw);
  impl_ = std::move(impl);
  return true;
}

bool ScriptRuntime::run(FrameView& view, std::string* error, std::string* detail) {
  Impl* impl = impl_.get();
  if (impl == nullptr || impl->state == nullptr || impl->apply_ref == LUA_NOREF) return false;
  const auto fail = [&](const std::string& message) {
    if (error != nullptr) *error = message;
    if (detail != nullptr) *detail = message;
    return false;
  };
  if (interrupted()) return fail("kv: interrupted");
  if (!impl->pending_error.empty()) {
    const std::string message = std::move(impl->pending_error);
    impl->pending_error.clear();
    return fail(message);
  }
  lua_State* L = impl->state;
  lua_settop(L, 0);
  if (!lua_checkstack(L, 4)) return fail("not enough memory");

  arm_budget(*impl, impl->options.time_budget_ms);
  lua_pushcfunction(L, traceback_handler);
  lua_rawgeti(L, LUA_REGISTRYINDEX, impl->apply_ref);
  lua_rawgeti(L, LUA_REGISTRYINDEX, impl->self_ref);
  lua_rawgeti(L, LUA_REGISTRYINDEX, impl->frame_ref);
  auto* frame = static_cast<ViewRef*>(lua_touserdata(L, -1));
  frame->target = &view;
  frame->epoch = impl->view_epoch;
  const int status = lua_pcall(L, 2, 0, 1);
  std::string message;
  if (status != LUA_OK) message = failure_text(*impl, error_text(L, -1));
  // Whatever the script kept of this frame is stale from here on.
  ++impl->view_epoch;
  frame->target = nullptr;
  lua_settop(L, 0);
  disarm_budget(*impl);
  if (status != LUA_OK && status != LUA_YIELD) return fail(message);
  return true;
}

void ScriptRuntime::apply_param_values(const nlohmann::json& values) {
  Impl* impl = impl_.get();
  if (!values.is_object() || impl == nullptr || impl->state == nullptr ||
      impl->self_ref == LUA_NOREF) {
    return;
  }
  auto write = [&](lua_State* S) -> int {
    lua_rawgeti(S, LUA_REGISTRYINDEX, impl->self_ref);
    const int self = lua_gettop(S);
    lua_getfield(S, self, "params");
    if (lua_isnil(S, -1)) {
      lua_pop(S, 1);
      lua_newtable(S);
      lua_pushvalue(S, -1);
      lua_setfield(S, self, "params");
    }
    const int params = lua_gettop(S);
    for (auto it = values.begin(); it != values.end(); ++it) {
      const auto entry = impl->params_schema.find(it.key());
      if (entry == impl->params_schema.end()) continue;
      if (push_param(S, entry_type(*entry), it.value(), &*entry)) {
        lua_setfield(S, params, it.key().c_str());
      }
    }
    return 0;
  };
  // The script's own metamethods may run here, so the write is bounded like a frame.
  lua_settop(impl->state, 0);
  arm_budget(*impl, impl->options.time_budget_ms);
  std::string message;
  if (!protected_call(impl->state, write, true, 0, 0, &message)) {
    message = failure_text(*impl, std::move(message));
    impl->pending_error = message.empty() ? std::string("kv: parameter write failed") : message;
  }
  disarm_budget(*impl);
}

nlohmann::json ScriptRuntime::state_json() {
  Impl* impl = impl_.get();
  if (impl == nullptr || impl->state == nullptr || impl->self_ref == LUA_NOREF) return nullptr;
  nlohmann::json result;
  auto read = [&](lua_State* S) -> int {
    lua_rawgeti(S, LUA_REGISTRYINDEX, impl->self_ref);
    result = dump_value(S, -1);
    return 0;
  };
  lua_settop(impl->state, 0);
  arm_budget(*impl, impl->options.time_budget_ms);
  if (!protected_call(impl->state, read, false, 0, 0, nullptr)) result = nullptr;
  disarm_budget(*impl);
  return result;
}

std::string ScriptRuntime::name() const { return impl_ ? impl_->name : std::string(); }

const nlohmann::json& ScriptRuntime::params_schema() const { return impl_->params_schema; }

void ScriptRuntime::interrupt() { interrupted_.store(true); }

bool ScriptRuntime::interrupted() const { return interrupted_.load(); }

void ScriptRuntime::set_time_budget_ms(std::int32_t ms) {
  if (impl_) impl_->options.time_budget_ms = std::max<std::int32_t>(ms, 1);
}

std::uint64_t ScriptRuntime::bytes_in_use() const {
  return impl_ && impl_->state != nullptr ? impl_->memory.bytes_in_use : 0;
}

}  // namespace kv::lua
