#pragma once
// Opening a web or mail address in the desktop's handler: "xdg-open" with the address as its
// one argument, in a session of its own, its streams on /dev/null, reaped off the UI thread.
// Only "https:", "http:" and "mailto:" addresses are handed on; anything else is logged and
// ignored, so an address can neither reach the handler as an option nor open a local file.
//
// The runtime owns the one service; the thread that reaps the handlers is the service's and is
// joined when the service goes. UI thread.

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kv/core/rate_limited_log.h"

namespace kv::editor {

// Starts a program from an argument vector; true when it started.
using UrlLauncher = std::function<bool(const std::vector<std::string>& argv)>;

// Whether the address starts with one of the three schemes (letter case ignored).
bool url_scheme_allowed(std::string_view url);

class UrlLaunchService {
 public:
  // `launcher` starts the handler; empty, the service spawns it and reaps it itself.
  explicit UrlLaunchService(UrlLauncher launcher = {});
  // Joins the reaper; a handler still running is left to run.
  ~UrlLaunchService();
  UrlLaunchService(const UrlLaunchService&) = delete;
  UrlLaunchService& operator=(const UrlLaunchService&) = delete;

  // Nothing for an empty address or one with another scheme; otherwise the launcher runs
  // {"xdg-open", url}.
  void open(std::string_view url);

  // Starts `argv` in a session of its own with its streams on /dev/null and hands it to the
  // reaper, whose thread starts with the first program; false when it did not start.
  bool spawn_detached(const std::vector<std::string>& argv);

 private:
  class Reaper;

  UrlLauncher launcher_;
  std::unique_ptr<Reaper> reaper_;
  kv::core::RateLimitedLog refusals_{"suppressed {} refused addresses", 5};
};

}  // namespace kv::editor
