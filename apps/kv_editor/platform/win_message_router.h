#pragma once
// The editor window's raw message routing: integrations register handlers per message number
// and the router walks them in order. On this platform the window layer hands out no window
// messages, so nothing installs a subclass and nothing calls `route` but tests; the lists and the
// walk are kept so the integrations built on them behave the same everywhere.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <unordered_map>
#include <vector>

namespace kv::editor::shell {

enum class WmHandlerResult : std::uint8_t {
  pass = 0,          // the next handler sees the message
  stop = 1,          // no further handler; the window's own procedure runs
  handled_one = 2,   // the window procedure returns 1
  handled_zero = 3,  // the window procedure returns 0
};

using WmHandler =
    std::function<WmHandlerResult(unsigned message, std::uint64_t wparam, std::int64_t lparam)>;

// The window's own procedure, run when no handler answered the message.
using WmDefaultProc =
    std::function<std::int64_t(unsigned message, std::uint64_t wparam, std::int64_t lparam)>;

// Message numbers the integrations listen to.
inline constexpr unsigned kWmCommand = 0x0111;
inline constexpr unsigned kWmSettingChange = 0x001A;
inline constexpr unsigned kWmThemeChanged = 0x031A;
inline constexpr unsigned kWmDwmColorizationColorChanged = 0x0320;
inline constexpr unsigned kWmDwmSendIconicThumbnail = 0x0323;
inline constexpr unsigned kWmDwmSendIconicLivePreviewBitmap = 0x0326;

// The subclass identifier: "KVWR", first character in the most significant byte.
inline constexpr std::uint32_t kRouterSubclassId = 0x4B565752u;

class WinMessageRouter {
 public:
  // The native window, or null. No subclass is installed on this platform (there is no native
  // message procedure to hook), so no warning is logged either.
  explicit WinMessageRouter(void* native_window = nullptr) : hwnd_(native_window) {}
  WinMessageRouter(const WinMessageRouter&) = delete;
  WinMessageRouter& operator=(const WinMessageRouter&) = delete;

  // Appends one entry per message, in the given order, all under one new id (1, 2, ...).
  int add_handler(std::initializer_list<unsigned> messages, const WmHandler& handler);
  int add_handler(const std::vector<unsigned>& messages, const WmHandler& handler);
  // Removes every entry with that id from every list; the others keep their order.
  void remove_handler(int id);

  // The walk of the window procedure: entries in order until one answers other than pass. A
  // handler that throws is logged and counts as pass. `handled_one` gives 1, `handled_zero` 0;
  // `stop`, no list or all passing give what `default_proc` returns (0 when it is empty).
  std::int64_t route(unsigned message, std::uint64_t wparam, std::int64_t lparam,
                     const WmDefaultProc& default_proc = {});

  // How many entries the message has (for tests and diagnostics).
  std::size_t handler_count(unsigned message) const;
  void* native_window() const { return hwnd_; }

 private:
  struct Entry {
    int id;
    WmHandler handler;
  };
  void* hwnd_;
  int next_id_ = 1;
  std::unordered_map<unsigned, std::vector<Entry>> handlers_;
};

// The message number the taskbar sends once the window's button exists. Registered once on first
// use; on this platform a fixed number from the registered-message range.
unsigned taskbar_button_created_message();

}  // namespace kv::editor::shell
