#pragma once
// The product's fixed texts and what the build offers. They sit this low because the platform's
// shell integration (jump list, window properties) takes them as well as the panels and the
// start-up.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "kv/runtime/mode_id.h"

namespace kv::editor {

inline constexpr std::string_view kEditorVersion = "1.0.1";

struct EditorAppIdentity {
  std::string_view app_id;
  std::string_view display_name;
  std::string_view full_name;
  std::string_view tagline;
  std::string_view description;
  std::string_view about_title;
  std::string_view about_window_id;
  std::string_view developer_name;
  std::string_view developer_contact;
  std::string_view company;
  std::string_view legal_notice;
  std::string_view app_data_folder;
  std::string_view app_user_model_id;
  std::string_view app_user_model_id_again;
  std::string_view exe_name;
  std::string_view icon_path;
  std::string_view icon_path_again;
  std::string_view about_image_path;
  std::string_view about_image_path_again;
  std::string_view project_filter;
  std::string_view diagnostics_title;
};

// The one identity of the product.
const EditorAppIdentity& app_identity();

struct EditorCapabilities {
  std::vector<kv::runtime::ModeId> modes = {
      kv::runtime::ModeId::Simulation, kv::runtime::ModeId::Replay, kv::runtime::ModeId::Gateway,
      kv::runtime::ModeId::Proxy};
  // Nine bytes in a fixed order, read through the accessors below: the default workspace,
  // restore the last workspace, the workspace-switch actions, the animation panel allowed;
  // the last five are carried along.
  std::array<std::uint8_t, 9> flags = {2, 1, 1, 1, 1, 1, 1, 1, 1};

  kv::runtime::ModeId default_workspace() const {
    return static_cast<kv::runtime::ModeId>(flags[0]);
  }
  bool restores_last_workspace() const { return flags[1] != 0; }
  bool offers_workspace_switch() const { return flags[2] != 0; }
  bool allows_animation_panel() const { return flags[3] != 0; }
  bool offers(kv::runtime::ModeId mode) const;
};

}  // namespace kv::editor
