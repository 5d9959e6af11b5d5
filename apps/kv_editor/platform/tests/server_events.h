#pragma once
// The display server's own events as the window layer hands them on once asked to, for tests of
// what takes them. The display server's headers stay inside server_events.cpp.

#include <SDL_events.h>

#include <cstdint>
#include <memory>

namespace kv::editor::testing {

enum class ServerEventKind {
  button_press,
  button_release,
  pointer_motion,
  // An event of a window system other than the display server's.
  other_system,
};

class ServerEvent {
 public:
  // `button` and `time_ms` are the server's: its button number and its clock.
  ServerEvent(ServerEventKind kind, unsigned int button, std::uint32_t time_ms);
  ~ServerEvent();
  ServerEvent(const ServerEvent&) = delete;
  ServerEvent& operator=(const ServerEvent&) = delete;

  // Points into this object: good while it lives.
  const SDL_Event& event() const { return event_; }

 private:
  struct Message;
  std::unique_ptr<Message> message_;
  SDL_Event event_{};
};

}  // namespace kv::editor::testing
