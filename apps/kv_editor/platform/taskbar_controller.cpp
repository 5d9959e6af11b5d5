/*
 * Mirrors the program's recording, replay and connection state onto a taskbar button. The
 * coordinator computes a TaskbarState from its inputs and passes changes to the controller, which
 * stores them and calls the taskbar interface only once it is ready. It becomes ready when the
 * button-created message arrives and init succeeds; the stored state and badge are applied at that
 * point, so callers may set them earlier. Clicks travel the other way, from the router through
 * handle_ to the thumb button callback.
 */
#include "platform/taskbar_controller.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <vector>

#include "kv/core/logging.h"
#include "kv/core/strings.h"
#include "platform/truetype_text.h"

namespace kv::editor::shell {
namespace {

// Refuses each call with the same negative code, so a controller using it stays unready and keeps
// only its stored state.
class NoTaskbarApi final : public ITaskbarApi {
 public:
  int init() override { return kResultInvalidState; }
  int set_progress_value(void*, std::uint64_t, std::uint64_t) override {
    return kResultInvalidState;
  }
  int set_progress_state(void*, int) override { return kResultInvalidState; }
  int set_overlay_icon(void*, const TaskbarIcon*, const char16_t*) override {
    return kResultInvalidState;
  }
  int add_thumb_buttons(void*, unsigned, const ThumbButton*) override {
    return kResultInvalidState;
  }
  int update_thumb_buttons(void*, unsigned, const ThumbButton*) override {
    return kResultInvalidState;
  }
};

// The position in this array is also the index into kButtonTooltips and
// TaskbarState::button_visible, so all three must change together.
constexpr std::array<ThumbButtonId, 6> kButtonIds = {
    ThumbButtonId::step_back,    ThumbButtonId::play_pause, ThumbButtonId::stop,
    ThumbButtonId::step_forward, ThumbButtonId::record,     ThumbButtonId::stop_recording};
constexpr std::array<const char16_t*, 6> kButtonTooltips = {
    u"Step back", u"Play / Pause", u"Stop", u"Step forward", u"Record", u"Stop recording"};

// The badge's bold sans face: the system's, as no font of the editor's own has a bold weight
// that small text needs.
constexpr const char* kBadgeFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
constexpr std::uint32_t kBadgeTextColor = 0xFFFFFFFFu;

// Read on first use and kept for the life of the process. A file that cannot be opened leaves an
// empty vector, and it is not tried again.
const std::vector<std::uint8_t>& badge_font() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::ifstream in(kBadgeFontPath, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>());
  }();
  return bytes;
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  for (const wchar_t wc : kv::core::utf8_to_wide(text)) {
    const auto cp = static_cast<std::uint32_t>(wc);
    // Code points above 0xFFFF need a surrogate pair. For 0x1F600 the remainder is 0xF600, whose
    // upper bits give 0xD83D and whose low ten bits give 0xDE00.
    if (cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

bool failed(int result) { return result < 0; }

}  // namespace

ITaskbarApi& system_taskbar_api() {
  static NoTaskbarApi api;
  return api;
}

std::uint64_t taskbar_progress_thousandths(float value) {
  const double clamped = std::clamp(static_cast<double>(value), 0.0, 1.0);
  // Adding a half before floor rounds to the nearest thousandth: 0.3336 becomes 333.6, then 334.1,
  // then 334.
  return static_cast<std::uint64_t>(std::floor(clamped * 1000.0 + 0.5));
}

TaskbarController::TaskbarController(void* native_window, WinMessageRouter& router,
                                     ITaskbarApi* api)
    : hwnd_(native_window), router_(router), api_(api ? *api : system_taskbar_api()) {
  // The handler captures this, which is why the destructor removes it and the router has to
  // outlive the controller.
  handler_id_ = router_.add_handler({kWmCommand, taskbar_button_created_message()},
                                    [this](unsigned message, std::uint64_t wparam, std::int64_t) {
                                      return handle_(message, wparam);
                                    });
}

TaskbarController::~TaskbarController() { router_.remove_handler(handler_id_); }

void TaskbarController::set_on_thumb_button(std::function<void(ThumbButtonId)> callback) {
  on_thumb_button_ = std::move(callback);
}

void TaskbarController::set_on_ready(std::function<void()> callback) {
  on_ready_ = std::move(callback);
}

void TaskbarController::set_dpi_query(std::function<int()> query) { dpi_query_ = std::move(query); }

void TaskbarController::set_overlay_badge(std::string utf8_text, std::uint32_t argb) {
  if (utf8_text == badge_text_ && argb == badge_color_) return;
  badge_text_ = std::move(utf8_text);
  badge_color_ = argb;
  // Kept as a member because apply_overlay_ passes a pointer into it, also when the overlay is
  // applied again later.
  badge_description_ = utf8_to_utf16(badge_text_);
  if (ready_) apply_overlay_();
}

void TaskbarController::apply_state(const TaskbarState& state) {
  state_ = state;
  state_.progress_value = std::clamp(state.progress_value, 0.0f, 1.0f);
  // Not lost when unready: on_button_created_ applies the stored state later.
  if (!ready_) return;
  apply_progress_();
  apply_overlay_();
  update_buttons_();
}

WmHandlerResult TaskbarController::handle_(unsigned message, std::uint64_t wparam) {
  if (message == taskbar_button_created_message()) {
    // Passed on afterwards, unlike a button click, so that other handlers can react to the same
    // message.
    on_button_created_();
    return WmHandlerResult::pass;
  }
  if (message == kWmCommand) {
    // Only the low 16 bits are compared with the button ids; commands outside the id range are
    // passed on.
    const auto low = static_cast<std::uint16_t>(wparam & 0xFFFFu);
    if (low >= static_cast<std::uint16_t>(ThumbButtonId::step_back) &&
        low <= static_cast<std::uint16_t>(ThumbButtonId::stop_recording)) {
      // A click before anyone listens is still ours: swallowed rather than handed on.
      if (on_thumb_button_) on_thumb_button_(static_cast<ThumbButtonId>(low));
      return WmHandlerResult::handled_zero;
    }
  }
  return WmHandlerResult::pass;
}

void TaskbarController::on_button_created_() {
  // Once ready, a repeated message does nothing. After a failed init the flag is still false, so
  // the next message tries again.
  if (ready_) return;
  if (failed(api_.init())) {
    kv::core::logger()->warn("ITaskbarList3 init failed; deferring");
    return;
  }
  ready_ = true;
  apply_progress_();
  apply_overlay_();
  if (!buttons_added_) {
    const int dpi = dpi_();
    std::array<ThumbButton, 6> buttons;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
      // Added hidden, all six at once; update_buttons_ below then reveals those the state wants.
      buttons[i] =
          ThumbButton{kButtonIds[i], button_icon_(kButtonIds[i], dpi), kButtonTooltips[i], true};
    }
    // Only a result of exactly 0 counts as added. Otherwise buttons_added_ stays false and
    // update_buttons_ makes no calls.
    if (api_.add_thumb_buttons(hwnd_, static_cast<unsigned>(buttons.size()), buttons.data()) == 0) {
      buttons_added_ = true;
    }
  }
  update_buttons_();
  // Called last, so the callback finds the controller ready and the stored state already applied.
  if (on_ready_) on_ready_();
}

void TaskbarController::apply_progress_() {
  int flags = kProgressFlagNone;
  switch (state_.progress_kind) {
    case TaskbarProgress::indeterminate:
      flags = kProgressFlagIndeterminate;
      break;
    case TaskbarProgress::normal:
      flags = kProgressFlagNormal;
      break;
    case TaskbarProgress::paused:
      flags = kProgressFlagPaused;
      break;
    case TaskbarProgress::error:
      flags = kProgressFlagError;
      break;
    default:
      break;
  }
  api_.set_progress_state(hwnd_, flags);
  // Only these two kinds carry an amount: 0.25 is sent as 250 of 1000. The others send 0 of 0.
  if (state_.progress_kind == TaskbarProgress::normal ||
      state_.progress_kind == TaskbarProgress::paused) {
    api_.set_progress_value(hwnd_, taskbar_progress_thousandths(state_.progress_value), 1000);
  } else {
    api_.set_progress_value(hwnd_, 0, 0);
  }
}

void TaskbarController::apply_overlay_() {
  const int dpi = dpi_();
  // The badge takes precedence over the status dot. If its icon cannot be made, control falls
  // through to the switch.
  if (!badge_text_.empty() && badge_color_ != 0) {
    if (const TaskbarIcon* badge = badge_icon_(dpi)) {
      api_.set_overlay_icon(hwnd_, badge, badge_description_.c_str());
      return;
    }
  }
  switch (state_.status_kind) {
    case TaskbarStatus::recording:
      api_.set_overlay_icon(hwnd_, status_icon_(TaskbarStatus::recording, dpi), u"Recording");
      break;
    case TaskbarStatus::live:
      api_.set_overlay_icon(hwnd_, status_icon_(TaskbarStatus::live, dpi), u"Live");
      break;
    case TaskbarStatus::proxy:
      api_.set_overlay_icon(hwnd_, status_icon_(TaskbarStatus::proxy, dpi), u"Proxy");
      break;
    default:
      api_.set_overlay_icon(hwnd_, nullptr, nullptr);
      break;
  }
}

void TaskbarController::update_buttons_() {
  if (!buttons_added_) return;
  std::array<ThumbButton, 6> buttons;
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    // Carries the id and the hidden flag; icon and tooltip were given when the buttons were added
    // and are left null here.
    buttons[i] = ThumbButton{kButtonIds[i], nullptr, nullptr, !state_.button_visible[i]};
  }
  api_.update_thumb_buttons(hwnd_, static_cast<unsigned>(buttons.size()), buttons.data());
}

int TaskbarController::dpi_() const {
  // The query runs only when there is both a window and a query function.
  const int dpi = hwnd_ != nullptr && dpi_query_ ? dpi_query_() : 96;
  return dpi < 1 ? 96 : dpi;
}

const TaskbarIcon* TaskbarController::status_icon_(TaskbarStatus kind, int dpi) {
  // Indexing creates an empty slot that is filled on first use, one for each kind and DPI. The map
  // owns the icon, so the returned pointer stays valid for the controller's life.
  auto& slot = status_icons_[{kind, dpi}];
  if (!slot)
    slot = std::make_unique<TaskbarIcon>(make_status_dot_icon(kind, taskbar_icon_side(dpi)));
  return slot.get();
}

const TaskbarIcon* TaskbarController::button_icon_(ThumbButtonId id, int dpi) {
  auto& slot = button_icons_[{id, dpi}];
  if (!slot)
    slot = std::make_unique<TaskbarIcon>(make_thumb_button_icon(id, taskbar_icon_side(dpi)));
  return slot.get();
}

const TaskbarIcon* TaskbarController::badge_icon_(int dpi) {
  const auto key = std::make_pair(badge_color_, badge_text_);
  if (const auto it = badge_icons_.find(key); it != badge_icons_.end()) return it->second.get();
  const int side = taskbar_icon_side(dpi);
  TaskbarIcon icon = make_badge_background(badge_color_, side);
  // Drawn before the cache slot is created, so a failure leaves no entry behind and a later call
  // tries again.
  if (!draw_centered_text(icon.pixels, side, badge_font(), badge_text_,
                          taskbar_badge_font_height(dpi), kBadgeTextColor)) {
    return nullptr;  // no usable face: the status dot stands in
  }
  auto& slot = badge_icons_[key];
  slot = std::make_unique<TaskbarIcon>(std::move(icon));
  return slot.get();
}

TaskbarState compute_taskbar_state(const TaskbarInputs& in) {
  TaskbarState state;
  const bool recording = in.recording;
  // Recording outranks everything else: replay progress and the live or proxy status are not
  // considered while it runs.
  if (recording) {
    state.progress_kind = TaskbarProgress::indeterminate;
    state.progress_value = 0.0f;
    state.status_kind = TaskbarStatus::recording;
  } else {
    if (in.replay_loaded) {
      // Guards the division while no frames are counted. Frame 30 of 120 gives 0.25.
      const float value = in.replay_frame_count == 0
                              ? 0.0f
                              : static_cast<float>(static_cast<double>(in.replay_frame) /
                                                   static_cast<double>(in.replay_frame_count));
      if (in.replay_playing) {
        state.progress_kind = TaskbarProgress::normal;
        state.progress_value = value;
      } else if (in.replay_frame != 0) {
        // A loaded replay standing at frame 0 shows no progress at all; from frame 1 on it shows
        // as paused.
        state.progress_kind = TaskbarProgress::paused;
        state.progress_value = value;
      }
    }
    if (in.gateway_connected) {
      state.status_kind = TaskbarStatus::live;
    } else if (in.proxy_writing) {
      state.status_kind = TaskbarStatus::proxy;
    }
  }
  // The first four buttons belong to replay and share one condition. Of the last two, exactly one
  // is visible, as record and stop recording exclude each other.
  for (std::size_t i = 0; i < 4; ++i) state.button_visible[i] = in.replay_workspace;
  state.button_visible[4] = !recording;
  state.button_visible[5] = recording;
  return state;
}

void TaskbarStatusCoordinator::update() {
  if (!read_inputs_) return;
  TaskbarState state = compute_taskbar_state(read_inputs_());
  // Clamped before the comparison, so values beyond the end, such as 1.1 and 1.2, both become 1.0
  // and cause no further update.
  state.progress_value = std::clamp(state.progress_value, 0.0f, 1.0f);
  // The first update is applied whatever the inputs: last_ starts with no button visible, while a
  // computed state shows record or stop recording.
  if (state == last_) return;
  controller_.apply_state(state);
  last_ = state;
}

}  // namespace kv::editor::shell
