#pragma once
// The window's taskbar button: progress bar, overlay icon (instance badge or status dot) and six
// thumbnail-toolbar buttons for replay and recording, driven through a taskbar interface.
//
//   ITaskbarApi               the taskbar calls, each returning a result code (negative: failed)
//   TaskbarController         listens on the router, applies state once the button exists
//   TaskbarState              what the taskbar shows
//   compute_taskbar_state     the rule from the recording, replay, gateway and proxy state
//   TaskbarStatusCoordinator  applies that rule once per frame when the state changed
//
// The desktop here has no taskbar button API: the default interface fails its init, so the
// controller never becomes ready and only stores what it is told. UI thread only.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/taskbar_icons.h"
#include "platform/win_message_router.h"

namespace kv::editor::shell {

// The result code of a call made on an interface that was never set up.
inline constexpr int kResultInvalidState = static_cast<int>(0x8007139Fu);

// Progress states as the taskbar takes them.
inline constexpr int kProgressFlagNone = 0x0;
inline constexpr int kProgressFlagIndeterminate = 0x1;
inline constexpr int kProgressFlagNormal = 0x2;
inline constexpr int kProgressFlagError = 0x4;
inline constexpr int kProgressFlagPaused = 0x8;

struct ThumbButton {
  ThumbButtonId id = ThumbButtonId::step_back;
  const TaskbarIcon* icon = nullptr;
  const char16_t* tooltip = nullptr;  // may be null
  bool hidden = false;
};

class ITaskbarApi {
 public:
  virtual ~ITaskbarApi() = default;
  virtual int init() = 0;
  virtual int set_progress_value(void* window, std::uint64_t completed, std::uint64_t total) = 0;
  virtual int set_progress_state(void* window, int flags) = 0;
  // A null icon removes the overlay; a null description means none.
  virtual int set_overlay_icon(void* window, const TaskbarIcon* icon,
                               const char16_t* description) = 0;
  virtual int add_thumb_buttons(void* window, unsigned count, const ThumbButton* buttons) = 0;
  virtual int update_thumb_buttons(void* window, unsigned count, const ThumbButton* buttons) = 0;
};

// The process's taskbar interface: on this platform every call, init included, fails with
// kResultInvalidState.
ITaskbarApi& system_taskbar_api();

enum class TaskbarProgress : std::uint8_t {
  none = 0,
  indeterminate = 1,
  normal = 2,
  paused = 3,
  error = 4
};

struct TaskbarState {
  TaskbarProgress progress_kind = TaskbarProgress::none;
  float progress_value = 0.0f;
  TaskbarStatus status_kind = TaskbarStatus::none;
  std::array<bool, 6> button_visible{};  // in ThumbButtonId order

  friend bool operator==(const TaskbarState&, const TaskbarState&) = default;
};

// Thousandths of a progress value, rounded half up, as the progress bar is sent.
std::uint64_t taskbar_progress_thousandths(float value);

class TaskbarController {
 public:
  // Registers one router handler for the command message and the button-created message.
  TaskbarController(void* native_window, WinMessageRouter& router, ITaskbarApi* api = nullptr);
  // Removes the handler; the cached icons go with the controller.
  ~TaskbarController();
  TaskbarController(const TaskbarController&) = delete;
  TaskbarController& operator=(const TaskbarController&) = delete;

  void set_on_thumb_button(std::function<void(ThumbButtonId)> callback);
  void set_on_ready(std::function<void()> callback);
  // The window's DPI; without one (or below 1) 96 is used.
  void set_dpi_query(std::function<int()> query);

  // Stores a changed badge and shows it once ready. An empty text or colour 0 shows the dot.
  void set_overlay_badge(std::string utf8_text, std::uint32_t argb);

  // Stores the state (value clamped to 0..1) and, once ready, applies progress, overlay and
  // buttons in that order.
  void apply_state(const TaskbarState& state);

  const std::string& badge_text() const { return badge_text_; }
  std::uint32_t badge_color() const { return badge_color_; }
  bool ready() const { return ready_; }
  bool buttons_added() const { return buttons_added_; }
  const TaskbarState& state() const { return state_; }

 private:
  WmHandlerResult handle_(unsigned message, std::uint64_t wparam);
  void on_button_created_();
  void apply_progress_();
  void apply_overlay_();
  void update_buttons_();
  int dpi_() const;
  const TaskbarIcon* status_icon_(TaskbarStatus kind, int dpi);
  const TaskbarIcon* button_icon_(ThumbButtonId id, int dpi);
  const TaskbarIcon* badge_icon_(int dpi);

  void* hwnd_;
  WinMessageRouter& router_;
  ITaskbarApi& api_;
  int handler_id_ = 0;
  bool ready_ = false;
  std::function<void(ThumbButtonId)> on_thumb_button_;
  std::function<void()> on_ready_;
  std::function<int()> dpi_query_;
  TaskbarState state_;
  std::map<std::pair<TaskbarStatus, int>, std::unique_ptr<TaskbarIcon>> status_icons_;
  std::map<std::pair<ThumbButtonId, int>, std::unique_ptr<TaskbarIcon>> button_icons_;
  std::map<std::pair<std::uint32_t, std::string>, std::unique_ptr<TaskbarIcon>> badge_icons_;
  bool buttons_added_ = false;
  std::string badge_text_;
  std::uint32_t badge_color_ = 0;
  std::u16string badge_description_;
};

// What the taskbar reads from the services, once per frame.
struct TaskbarInputs {
  bool recording = false;  // the recording service is in its recording state
  bool replay_loaded = false;
  bool replay_playing = false;
  std::uint64_t replay_frame = 0;
  std::uint64_t replay_frame_count = 0;
  bool gateway_connected = false;
  bool proxy_writing = false;  // its log or its raw recording
  bool replay_workspace = false;
};

TaskbarState compute_taskbar_state(const TaskbarInputs& inputs);

// Applies compute_taskbar_state to the controller when the result differs from the last one
// applied. The inputs come from a function so that the coordinator holds no service itself.
class TaskbarStatusCoordinator {
 public:
  TaskbarStatusCoordinator(std::function<TaskbarInputs()> read_inputs,
                           TaskbarController& controller)
      : read_inputs_(std::move(read_inputs)), controller_(controller) {}

  void update();

 private:
  std::function<TaskbarInputs()> read_inputs_;
  TaskbarController& controller_;
  TaskbarState last_;
};

}  // namespace kv::editor::shell
