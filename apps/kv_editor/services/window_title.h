#pragma once
// Keeps the window title in step with the instance's identity, its workspace, the server port
// and the open document: "[S1 :10940] App · Simulation — plan.lmx ●". UI thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kv/runtime/mode_id.h"
#include "services/document_service.h"
#include "services/instance_identity_service.h"
#include "services/signal.h"

namespace kv::editor {

// "Simulation", "Replay", "Live sensor", "Proxy"; "Unknown" for any other value.
std::string_view mode_display_name(kv::runtime::ModeId mode);

class WindowTitleCoordinator {
 public:
  // Where the title goes (the window's title setter); empty: no window, nothing is set.
  using TitleSink = std::function<void(const std::string& title)>;
  using PortSource = std::function<std::optional<std::uint16_t>()>;

  // Subscribes to the identity's `changed` and the document's `saved` and `changed`; each
  // updates the title. The caller runs `update_title` once after construction.
  WindowTitleCoordinator(TitleSink sink, std::string app_name, IInstanceIdentityService& identity,
                         IDocumentService& document, PortSource server_port);

  WindowTitleCoordinator(const WindowTitleCoordinator&) = delete;
  WindowTitleCoordinator& operator=(const WindowTitleCoordinator&) = delete;

  // The sink is called only when the title differs from the last one set.
  void update_title();
  std::string build_title() const;
  const std::string& title() const { return last_title_; }

 private:
  TitleSink sink_;
  std::string app_name_;
  IInstanceIdentityService& identity_;
  IDocumentService& document_;
  PortSource server_port_;
  std::string last_title_;
  Connection identity_changed_;
  Connection document_saved_;
  Connection document_changed_;
};

}  // namespace kv::editor
