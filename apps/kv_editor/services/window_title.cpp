/*
 * Composes the window title from the instance identity, server port, mode and document, and passes
 * it to a sink. Three signal subscriptions lead to update_title(), which rebuilds the whole string
 * through build_title() and compares it with the last one, so a signal that changes nothing
 * visible costs no sink call.
 */
#include "services/window_title.h"

#include "services/path_text.h"

namespace kv::editor {

std::string_view mode_display_name(kv::runtime::ModeId mode) {
  switch (mode) {
    case kv::runtime::ModeId::Simulation:
      return "Simulation";
    case kv::runtime::ModeId::Replay:
      return "Replay";
    case kv::runtime::ModeId::Gateway:
      return "Live sensor";
    case kv::runtime::ModeId::Proxy:
      return "Proxy";
  }
  return "Unknown";
}

WindowTitleCoordinator::WindowTitleCoordinator(TitleSink sink, std::string app_name,
                                               IInstanceIdentityService& identity,
                                               IDocumentService& document, PortSource server_port)
    : sink_(std::move(sink)),
      app_name_(std::move(app_name)),
      identity_(identity),
      document_(document),
      server_port_(std::move(server_port)) {
  identity_changed_ = identity_.changed().connect([this] { update_title(); });
  document_saved_ = document_.saved().connect([this] { update_title(); });
  document_changed_ = document_.changed().connect([this] { update_title(); });
}

std::string WindowTitleCoordinator::build_title() const {
  const auto& id = identity_.identity();
  std::string title = "[" + id.tag();
  // The port is asked for at each build but has no subscription here, so a new one shows at the
  // next update.
  if (server_port_) {
    if (const auto port = server_port_()) title += " :" + std::to_string(*port);
  }
  title += "] " + app_name_ + " \xC2\xB7 " + std::string(mode_display_name(id.mode));
  const auto& path = document_.path();
  if (!path.empty()) {
    title += " \xE2\x80\x94 " + display_file_name(path);
    if (document_.is_dirty()) title += " \xE2\x97\x8F";
  } else if (document_.is_dirty()) {
    title += " \xE2\x80\x94 Untitled \xE2\x97\x8F";
  }
  return title;
}

void WindowTitleCoordinator::update_title() {
  if (!sink_) return;
  auto title = build_title();
  if (title == last_title_) return;
  // Stored before the sink runs, so an update_title() call made from within the sink compares
  // against the new title and returns if nothing else changed.
  last_title_ = std::move(title);
  sink_(last_title_);
}

}  // namespace kv::editor
