#pragma once
// The window manager's attributes of the title bar and frame: dark mode, rounded corners,
// backdrop and caption colour, set through a window-manager interface. The window manager here
// takes none of them: the default interface answers "not implemented" to every call.

#include <cstdint>

namespace kv::editor::shell {

inline constexpr int kResultNotImplemented = static_cast<int>(0x80004001u);

// Attribute numbers and values the chrome sets.
inline constexpr unsigned kDwmaUseImmersiveDarkModeOld = 19;
inline constexpr unsigned kDwmaUseImmersiveDarkMode = 20;
inline constexpr unsigned kDwmaWindowCornerPreference = 33;
inline constexpr unsigned kDwmaCaptionColor = 35;
inline constexpr unsigned kDwmaSystemBackdropType = 38;
inline constexpr unsigned kDwmaForceIconicRepresentation = 7;
inline constexpr unsigned kDwmaHasIconicBitmap = 10;
inline constexpr std::uint32_t kCornerRound = 2;
inline constexpr std::uint32_t kBackdropNone = 1;
inline constexpr std::uint32_t kBackdropMainWindow = 2;
// COLORREF (0x00BBGGRR) of the dark and light palettes' backgrounds.
inline constexpr std::uint32_t kCaptionDark = 0x0017110D;
inline constexpr std::uint32_t kCaptionLight = 0x00FBF8F6;

class IDwmApi {
 public:
  virtual ~IDwmApi() = default;
  virtual int set_window_attribute(void* window, unsigned attribute, const void* value,
                                   unsigned size) = 0;
};

// The process's window-manager interface (every call answers kResultNotImplemented here).
IDwmApi& system_dwm_api();

// Rounded corners, backdrop and caption colour need the newer system: major 11 and above, or 10
// from build 22000.
bool is_windows11_version(std::uint32_t major, std::uint32_t build);
// Whether the running system is that one: never on this platform.
bool running_on_windows11();

class WindowChrome {
 public:
  // `api` null means the system interface; `windows11` is decided once, here.
  WindowChrome(void* native_window, IDwmApi* api, bool windows11);
  explicit WindowChrome(void* native_window);

  // Sets the attributes; returns the result of the last call made.
  int apply(bool dark, bool transparency, bool high_contrast);

  bool windows11() const { return windows11_; }

 private:
  int set_(unsigned attribute, std::uint32_t value);

  void* hwnd_;
  IDwmApi& api_;
  bool windows11_;
};

}  // namespace kv::editor::shell
