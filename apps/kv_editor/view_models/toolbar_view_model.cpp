/*
 * Holds the services the toolbar works with and builds the identity label lazily: a change signal
 * only marks it stale, and the next identity_label() call rebuilds it.
 */
#include "view_models/toolbar_view_model.h"

namespace kv::editor {

ToolbarViewModel::ToolbarViewModel(IPipelineService& pipeline, IGatewayService& gateway,
                                   IProxyService& proxy, IInstanceIdentityService* identity,
                                   DisplayDensityViewModel* density)
    : pipeline_(pipeline),
      gateway_(gateway),
      proxy_(proxy),
      identity_(identity),
      density_(density) {
  if (identity_ != nullptr) {
    identity_changed_ = identity_->changed().connect([this] { stale_ = true; });
  }
}

const std::string& ToolbarViewModel::identity_label() {
  // Without an identity service the label stays empty and stale. The bytes below are a UTF-8
  // middle dot.
  if (stale_ && identity_ != nullptr) {
    const auto& identity = identity_->identity();
    label_ = identity.tag();
    if (!identity.nickname.empty()) label_ += " \xC2\xB7 " + identity.nickname;
    stale_ = false;
  }
  return label_;
}

}  // namespace kv::editor
