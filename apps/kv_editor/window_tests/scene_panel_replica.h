#pragma once
// The editor's Scene and Selection panels laid out headless with its fonts and dark theme over
// the project it opened, so that a window case finds a row or a field where the real window
// shows it; and where the real editor logged each panel's origin.

#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <regex>
#include <string>

#include "kv/scene/components.h"
#include "panels/properties_inspector.h"
#include "panels/scene_outliner.h"
#include "services/tests/fake_services.h"
#include "ui/tests/headless_gui.h"
#include "ui/theme.h"
#include "view_models/component_kind_hooks.h"
#include "view_models/tests/scene_models_fixture.h"
#include "window_tests/editor_program_harness.h"

namespace kv::test::program {

// The last "<what>: X,Y W" the editor logged.
inline std::optional<std::array<int, 3>> logged_origin(const std::string& out,
                                                       const std::string& what) {
  const std::regex pattern(what + ": (-?\\d+),(-?\\d+) (\\d+)");
  std::optional<std::array<int, 3>> last;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), pattern);
       it != std::sregex_iterator(); ++it) {
    last = std::array<int, 3>{std::stoi((*it)[1]), std::stoi((*it)[2]), std::stoi((*it)[3])};
  }
  return last;
}

// The editor's panels laid out headless with its fonts and dark theme, over the same file.
class PanelReplica {
 public:
  using ecs_entity = kv::ecs::Entity;

  PanelReplica(const fs::path& project, float width, float height)
      : gui_({.display = ImVec2(width, height),
              .keys = true,
              .fonts_dir = fs::path(KV_EDITOR_PATH).parent_path() / "fonts"}),
        selection_(kv::editor::make_pose_resolver(doc_.registry)),
        scene_(*doc_.service, selection_, pipeline_),
        properties_(*doc_.service, selection_, io_, stats_, telemetry_) {
    theme_.choice = kv::editor::ui::ThemeChoice::dark;
    theme_.add_listener(kv::editor::ui::apply_imgui_theme);
    theme_.apply();
    opened_ = doc_.service->open(project).ok;
    // The font size, and with it the frame height, is known from the first frame on.
    ImGui::NewFrame();
    ImGui::Render();
  }

  bool opened() const { return opened_; }
  float frame_height() const { return ImGui::GetFrameHeight(); }
  ecs_entity entity_named(const std::string& name) const {
    for (const auto e : doc_.registry.entities()) {
      if (doc_.registry.has<kv::scene::EntityName>(e) &&
          doc_.registry.get<kv::scene::EntityName>(e).name == name)
        return e;
    }
    return 0;
  }
  void select(ecs_entity e) { selection_.set_selection({e}); }

  // One frame of `body` in a window whose content starts at the origin.
  void frame(const std::array<int, 3>& origin, const std::function<void()>& body) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(static_cast<float>(origin[0]), static_cast<float>(origin[1])));
    ImGui::SetNextWindowSize(ImVec2(static_cast<float>(origin[2]), 2000.0F));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0F, 0.0F));
    ImGui::Begin("replica", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleVar();
    body();
    ImGui::End();
    ImGui::Render();
  }
  // Where the item `id` is hovered first, down the line at x; (-1, -1) when nowhere.
  ImVec2 find(ImGuiID id, float x, float top, float bottom, const std::array<int, 3>& origin,
              const std::function<void()>& body) {
    for (float y = top; y <= bottom; y += 1.0F) {
      ImGui::GetIO().MousePos = ImVec2(x, y);
      frame(origin, body);
      if (ImGui::GetCurrentContext()->HoveredId == id) return ImVec2(x, y + 2.0F);
    }
    return ImVec2(-1.0F, -1.0F);
  }
  void click(ImVec2 at, const std::array<int, 3>& origin, const std::function<void()>& body) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    frame(origin, body);
    io.MouseDown[0] = true;
    frame(origin, body);
    io.MouseDown[0] = false;
    frame(origin, body);
  }
  static ImGuiID replica_id() { return ImHashStr("replica"); }

  kv::editor::SceneViewModel& scene() { return scene_; }
  kv::editor::PropertiesViewModel& properties() { return properties_; }

  // Where the outliner drawn from `outliner` at `origin` first hovers the row of `entity`, down
  // the line at x; (-1, -1) when nowhere within 300 px.
  ImVec2 find_outliner_row(kv::editor::SceneOutlinerState& outliner, ecs_entity entity, float x,
                           const std::array<int, 3>& origin) {
    const int id = static_cast<int>(entity);
    ImGuiID seed = ImHashStr("entity", 0, replica_id());
    seed = ImHashData(&id, sizeof(id), seed);
    const auto draw = [&] { kv::editor::draw_scene_outliner(outliner, scene_); };
    return find(ImHashStr("##row", 0, seed), x, static_cast<float>(origin[1]),
                static_cast<float>(origin[1] + 300), origin, draw);
  }

 private:
  kv::editor::testing::HeadlessGui gui_;
  kv::editor::ui::Theme theme_;
  kv::editor::test::SceneModelsDocument doc_;
  kv::editor::SelectionServiceImpl selection_;
  kv::editor::testing::FakePipeline pipeline_;
  kv::editor::IoStateServiceImpl io_;
  struct NoStats final : kv::editor::IDetectionLiveStats {
    std::optional<kv::editor::DetectionZoneStats> area_stats(std::uint32_t) const override {
      return {};
    }
    std::optional<kv::editor::DetectionZoneStats> stats_for(std::uint64_t) const override {
      return {};
    }
  } stats_;
  struct NoTelemetry final : kv::editor::IDetectionTelemetryService {
    std::optional<std::int64_t> last_change(std::size_t) const override { return {}; }
    std::span<const std::uint8_t> history(std::size_t) const override { return {}; }
  } telemetry_;
  kv::editor::SceneViewModel scene_;
  kv::editor::PropertiesViewModel properties_;
  bool opened_ = false;
};

// The editor's last logged origin of `what`, waited for within `within`.
inline std::optional<std::array<int, 3>> wait_for_logged_origin(
    ProgramRun& run, const std::string& what,
    std::chrono::seconds within = std::chrono::seconds(90)) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    read_output(run);
    if (auto origin = logged_origin(run.out() + run.err(), what)) return origin;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

}  // namespace kv::test::program
