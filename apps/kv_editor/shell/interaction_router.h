#pragma once
// Pointer drags that go on outside the widget or canvas area where they began and can be
// ended from outside: at most one per mouse button. While a drag is active the event loop gives
// the router every motion and every release of its button before any other input handling.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

// Declared only: the shell's header holds a router, and SDL's headers are many.
union SDL_Event;
struct SDL_Window;

namespace kv::editor {

struct InteractionUpdate {
  float x = 0.0F;
  float y = 0.0F;
  float dx = 0.0F;
  float dy = 0.0F;
  float total_dx = 0.0F;
  float total_dy = 0.0F;
  float warp_x = 0.0F;
  float warp_y = 0.0F;
  bool warp = false;
};

struct InteractionEnd {
  std::int32_t cancelled = 0;
  float x = 0.0F;
  float y = 0.0F;
  float total_dx = 0.0F;
  float total_dy = 0.0F;
  bool moved = false;
};

struct InteractionRequest {
  const char* id = nullptr;
  std::int32_t slot = 0;  // mouse button minus one
  float start_x = 0.0F;
  float start_y = 0.0F;
  std::int32_t cursor = 0;  // GUI mouse cursor number while updated
  bool capture_mouse = true;
  float drag_threshold = 4.0F;
  bool renew_each_frame = true;
  std::function<void(InteractionUpdate&)> on_update;
  std::function<void(const InteractionEnd&)> on_end;
  std::function<void()> on_cancel;
};

struct ActiveInteraction {
  InteractionRequest request;
  float last_x = 0.0F;
  float last_y = 0.0F;
  float total_dx = 0.0F;
  float total_dy = 0.0F;
  float warp_x = 0.0F;
  float warp_y = 0.0F;
  bool warp_pending = false;
  std::int32_t skip_motion = 0;
  bool renewed = false;
};

// Two ids name the same drag when both pointers are equal or both texts are equal.
bool same_interaction_id(const char* a, const char* b);

class InteractionRouter {
 public:
  static constexpr int kSlotCount = 5;

  explicit InteractionRouter(SDL_Window* window = nullptr) : window_(window) {}
  InteractionRouter(const InteractionRouter&) = delete;
  InteractionRouter& operator=(const InteractionRouter&) = delete;
  InteractionRouter(InteractionRouter&&) = default;
  InteractionRouter& operator=(InteractionRouter&&) = default;

  bool begin(InteractionRequest request);
  // True when the event was consumed and must not reach the rest of the input handling.
  bool handle_event(const SDL_Event& event);
  bool any_active() const;
  void cancel_all();
  void end_frame();

  SDL_Window* window() const { return window_; }
  const std::optional<ActiveInteraction>& slot(int index) const {
    return slots_[static_cast<std::size_t>(index)];
  }

 private:
  void finish_(int slot, bool cancelled, float x, float y);

  SDL_Window* window_ = nullptr;
  std::array<std::optional<ActiveInteraction>, kSlotCount> slots_;
};

}  // namespace kv::editor
