/*
 * Sets the title bar and frame attributes through a replaceable interface, with a default that
 * refuses every call. The dark mode switch is sent on any system; the remaining attributes follow
 * only when the object was built for the newer one.
 */
#include "platform/window_chrome.h"

namespace kv::editor::shell {
namespace {

class NoDwmApi final : public IDwmApi {
 public:
  int set_window_attribute(void*, unsigned, const void*, unsigned) override {
    return kResultNotImplemented;
  }
};

}  // namespace

IDwmApi& system_dwm_api() {
  // Lives until the process ends, so the references WindowChrome holds to it stay valid.
  static NoDwmApi api;
  return api;
}

bool is_windows11_version(std::uint32_t major, std::uint32_t build) {
  return major >= 11 || (major == 10 && build >= 22000);
}

bool running_on_windows11() { return false; }

// A given interface is not owned and must outlive this object.
WindowChrome::WindowChrome(void* native_window, IDwmApi* api, bool windows11)
    : hwnd_(native_window), api_(api ? *api : system_dwm_api()), windows11_(windows11) {}

WindowChrome::WindowChrome(void* native_window)
    : WindowChrome(native_window, nullptr, running_on_windows11()) {}

int WindowChrome::set_(unsigned attribute, std::uint32_t value) {
  return api_.set_window_attribute(hwnd_, attribute, &value, sizeof(value));
}

int WindowChrome::apply(bool dark, bool transparency, bool high_contrast) {
  const std::uint32_t dark_value = dark ? 1 : 0;
  int result = set_(kDwmaUseImmersiveDarkMode, dark_value);
  // Earlier systems took the same switch under the older attribute number.
  if (result < 0) result = set_(kDwmaUseImmersiveDarkModeOld, dark_value);
  if (!windows11_) return result;
  // The corner and backdrop results are dropped; only the caption's is returned.
  set_(kDwmaWindowCornerPreference, kCornerRound);
  set_(kDwmaSystemBackdropType,
       transparency && !high_contrast ? kBackdropMainWindow : kBackdropNone);
  return set_(kDwmaCaptionColor, dark ? kCaptionDark : kCaptionLight);
}

}  // namespace kv::editor::shell
