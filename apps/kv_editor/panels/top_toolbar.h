#pragma once
// The thin bar under the main menu: the density switch, the workspace identity pill with this
// window's tag and nickname in front of it, and the pre-release pill. Also the display record
// of each workspace that other panels share. UI thread only.
//
//   ModeBadge, mode_badge          a workspace's colours, icon, names and description
//   IdentityPill...                the pill's per-frame input and result
//   draw_top_toolbar               the whole bar, as the shell draws it every frame
//   draw_density_switch            the "E" "S" "A" buttons
//   draw_rename_instance_popup     the nickname editor behind a right click on the tag
//   draw_workspace_identity_pill   the segmented workspace switch
//   nickname_edit_text             the nickname as the popup's 64-byte field takes it

#include <imgui.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "kv/devices/gateway_listener.h"
#include "kv/runtime/mode_id.h"
#include "ui/display_density.h"
#include "view_models/toolbar_view_model.h"

namespace kv::editor {

struct ModeBadge {
  ImVec4 color;
  ImVec4 tint;
  std::string icon;  // one glyph of the icon font; empty for an unknown workspace
  std::string label;
  std::string short_label;
  std::string description;
};

ModeBadge mode_badge(kv::runtime::ModeId mode);

struct IdentityPillContext {
  kv::runtime::ModeId mode = kv::runtime::ModeId::Simulation;
  ui::DisplayDensity density = ui::DisplayDensity::standard;
  // The gateway link's raw phase, NotStarted when there is none.
  kv::devices::GatewayPhase gateway_phase = kv::devices::GatewayPhase::NotStarted;
  std::uint8_t proxy_state = 0;  // the proxy's upstream state in the proxy workspace, else 0
  float centre_x = 0.0F;
  float top = 0.0F;
  float left_limit = 0.0F;
  float right_limit = 0.0F;
  float height = 0.0F;
  std::string label;  // the identity label; empty draws none
};

struct IdentityPillResult {
  kv::runtime::ModeId mode = kv::runtime::ModeId::Simulation;
  bool switch_requested = false;
  bool rename_requested = false;
};

// The pill's segments and their total width, as the pill lays them out; no segment is drawn
// when it does not fit between the limits (then `drawn` is false).
struct IdentityPillLayout {
  bool drawn = false;
  float x = 0.0F;
  float width = 0.0F;
};

// `offset` is the height of the update banner under the menu bar. The pill's hover and the
// nickname field are the model's.
void draw_top_toolbar(ToolbarViewModel& model, float offset);
void draw_density_switch(ToolbarViewModel& model);
void draw_rename_instance_popup(ToolbarViewModel& model);
IdentityPillLayout draw_workspace_identity_pill(IdentityPillHover& hover,
                                                IdentityPillResult& result,
                                                const IdentityPillContext& context);

// At most 63 bytes of `nickname`, never ending inside a character: a longer, hand-edited
// nickname must not come back from the field as a broken sequence.
std::string nickname_edit_text(std::string_view nickname);

// "Pre-release build · v1.0.1 · Stable release coming soon."
std::string beta_pill_tooltip();

}  // namespace kv::editor
