#include "platform/tests/server_events.h"

// Last: the display server's headers, which SDL_syswm.h brings, define macros (None, Status,
// Bool) that would clash with names in headers after them. This file is compiled alone.
#include <SDL_syswm.h>

namespace kv::editor::testing {

struct ServerEvent::Message {
  SDL_SysWMmsg msg{};
};

ServerEvent::ServerEvent(ServerEventKind kind, unsigned int button, std::uint32_t time_ms)
    : message_(std::make_unique<Message>()) {
  SDL_SysWMmsg& msg = message_->msg;
  SDL_VERSION(&msg.version);
  msg.subsystem = kind == ServerEventKind::other_system ? SDL_SYSWM_UNKNOWN : SDL_SYSWM_X11;
  XEvent& x = msg.msg.x11.event;
  switch (kind) {
    case ServerEventKind::button_press:
    case ServerEventKind::button_release:
      x.xbutton.type = kind == ServerEventKind::button_press ? ButtonPress : ButtonRelease;
      x.xbutton.button = button;
      x.xbutton.time = time_ms;
      break;
    case ServerEventKind::pointer_motion:
      x.xmotion.type = MotionNotify;
      x.xmotion.time = time_ms;
      break;
    case ServerEventKind::other_system:
      break;
  }
  event_.type = SDL_SYSWMEVENT;
  event_.syswm.msg = &msg;
}

ServerEvent::~ServerEvent() = default;

}  // namespace kv::editor::testing
