#pragma once
// Opening a web or mail address in the desktop's handler: "xdg-open" with the address as its
// one argument, in a session of its own, its streams on /dev/null, reaped off the UI thread.
// Only "https:", "http:" and "mailto:" addresses are handed on; anything else is logged and
// ignored, so an address can neither reach the handler as an option nor open a local file.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::editor {

// Starts a program from an argument vector; true when it started.
using UrlLauncher = std::function<bool(const std::vector<std::string>& argv)>;

// Whether the address starts with one of the three schemes (letter case ignored).
bool url_scheme_allowed(std::string_view url);

// Nothing for an empty address or one with another scheme; otherwise the launcher runs
// {"xdg-open", url}.
void open_url(std::string_view url);

// Replaces the launcher (tests); an empty one restores the system's. Returns the previous.
UrlLauncher set_url_launcher(UrlLauncher launcher);

}  // namespace kv::editor
