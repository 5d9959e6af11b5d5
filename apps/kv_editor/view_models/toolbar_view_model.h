#pragma once
// The top toolbar's view model: the services it shows and switches, and the identity label it
// caches until the identity service reports a change. UI thread only.

#include <array>
#include <string>

#include "services/gateway_service.h"
#include "services/instance_identity_service.h"
#include "services/pipeline_service.h"
#include "services/preferences_store.h"
#include "services/proxy_service.h"
#include "services/signal.h"
#include "view_models/display_density_view_model.h"

namespace kv::editor {

// The hover intensity (0..1) of each segment of the workspace pill by workspace number; kept
// across frames.
struct IdentityPillHover {
  std::array<float, 4> intensity{};
};

class ToolbarViewModel {
 public:
  // `identity` and `density` may be null.
  ToolbarViewModel(IPipelineService& pipeline, IGatewayService& gateway, IProxyService& proxy,
                   IInstanceIdentityService* identity, DisplayDensityViewModel* density);
  ToolbarViewModel(const ToolbarViewModel&) = delete;
  ToolbarViewModel& operator=(const ToolbarViewModel&) = delete;

  IPipelineService& pipeline() const { return pipeline_; }
  IGatewayService& gateway() const { return gateway_; }
  IProxyService& proxy() const { return proxy_; }
  IInstanceIdentityService* identity() const { return identity_; }
  DisplayDensityViewModel* density() const { return density_; }

  // The tag, then " · " and the nickname when there is one; rebuilt only when stale.
  const std::string& identity_label();
  bool identity_stale() const { return stale_; }

  // Saved at once after a density click; null saves nothing.
  IPreferencesStore* preferences = nullptr;
  // The build offers switching workspaces (the capabilities' third flag): the pill is drawn.
  bool workspace_switch = true;
  // What the bar keeps between frames: the pill's hover and the rename popup's nickname field
  // (zero-terminated, 63 bytes at most), filled when the popup opens.
  IdentityPillHover pill_hover;
  std::array<char, 64> nickname_field{};

 private:
  IPipelineService& pipeline_;
  IGatewayService& gateway_;
  IProxyService& proxy_;
  IInstanceIdentityService* identity_;
  DisplayDensityViewModel* density_;
  std::string label_;
  bool stale_ = true;
  Connection identity_changed_;
};

}  // namespace kv::editor
