#pragma once
// Shared by the status bar, toast, overlay, dialog and contextual view tests: a headless GUI
// context that runs whole frames with injected input and time, and the small stand-ins those
// panels read.

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kv/runtime/gateway_module.h"
#include "services/detection_service.h"
#include "services/detection_telemetry.h"
#include "services/gateway_service.h"
#include "services/scan_stream.h"
#include "services/selection_service.h"
#include "ui/tests/headless_gui.h"

namespace kv::editor::testing {

// The shared headless GUI at a chosen display size, with the pointer driven by the test.
class PanelGuiContext : public HeadlessGui {
 public:
  explicit PanelGuiContext(float width = 1280.0F, float height = 800.0F) {
    ImGui::GetIO().DisplaySize = ImVec2(width, height);
  }

  void frame(const std::function<void()>& body) { HeadlessGui::frame(body); }
  void set_mouse(float x, float y) { ImGui::GetIO().MousePos = ImVec2(x, y); }
  void set_mouse_down(bool down) { ImGui::GetIO().MouseDown[0] = down; }
};

// The names of the windows begun in the current frame whose name contains `part`.
inline std::vector<std::string> active_windows_containing(std::string_view part) {
  std::vector<std::string> names;
  for (ImGuiWindow* window : GImGui->Windows) {
    if (window->Active && std::string_view(window->Name).find(part) != std::string_view::npos) {
      names.emplace_back(window->Name);
    }
  }
  return names;
}

// The packed colours of `list`'s vertices, in drawing order.
inline std::vector<ImU32> vertex_colours(const ImDrawList& list) {
  std::vector<ImU32> colours;
  colours.reserve(static_cast<std::size_t>(list.VtxBuffer.Size));
  for (const ImDrawVert& v : list.VtxBuffer) colours.push_back(v.col);
  return colours;
}

// Moves the mouse down the column `x` from `top` to `bottom` one frame at a time until the item
// `id` is hovered; its position, or none when no frame hovered it (a disabled item never is).
inline std::optional<ImVec2> find_hovered_item(PanelGuiContext& gui, ImGuiID id, float x, float top,
                                               float bottom, const std::function<void()>& draw) {
  for (float y = top; y <= bottom; y += 2.0F) {
    gui.set_mouse(x, y);
    gui.frame(draw);
    if (GImGui->HoveredId == id) return ImVec2(x, y);
  }
  return std::nullopt;
}

// A press and release at `at`, three frames; the pointer stays there.
inline void click_at(PanelGuiContext& gui, ImVec2 at, const std::function<void()>& draw) {
  gui.set_mouse(at.x, at.y);
  gui.frame(draw);
  gui.set_mouse_down(true);
  gui.frame(draw);
  gui.set_mouse_down(false);
  gui.frame(draw);
}

class StaticGateway final : public IGatewayService {
 public:
  GatewayStatus status() const override { return {}; }
  kv::devices::GatewayPhase connection_phase() const override {
    return static_cast<kv::devices::GatewayPhase>(phase);
  }
  void connect(kv::devices::GatewayConfig) override {}
  void disconnect() override {}
  void set_mode(kv::devices::GatewayScanMode) override {}
  void set_scan_window(kv::devices::GatewayScanWindow) override {}
  void request_ip_change(IpChangeRequest, IpChangeCallback) override {}
  void reboot_sensor() override {}
  std::optional<kv::devices::GatewayIdentity> identity() const override { return std::nullopt; }
  std::optional<kv::devices::GatewayGeometry> geometry() const override { return std::nullopt; }
  std::uint16_t supported_scan_commands() const override { return 0; }
  kv::runtime::modules::GatewayModule& module() override { return module_; }
  const kv::runtime::modules::GatewayModule& module() const override { return module_; }
  Signal<>& changed() override { return changed_; }

  std::uint8_t phase = 0;

 private:
  kv::runtime::modules::GatewayModule module_;
  Signal<> changed_;
};

class EmptyScanStream final : public IScanStream {
 public:
  void poll() override {}
  const kv::devices::ScanFrame* current() const override { return nullptr; }
  std::uint64_t version() const override { return 0; }
  kv::simulation::SnapshotHandle::Latest latest() const override { return {}; }
  void reset() override {}
  Signal<std::uint64_t>& frame_arrived() override { return arrived_; }

 private:
  Signal<std::uint64_t> arrived_;
};

class NoDetectionStats final : public IDetectionLiveStats {
 public:
  std::optional<DetectionZoneStats> area_stats(std::uint32_t) const override { return {}; }
  std::optional<DetectionZoneStats> stats_for(std::uint64_t) const override { return {}; }
};

class NoTelemetry final : public IDetectionTelemetryService {
 public:
  std::optional<std::int64_t> last_change(std::size_t) const override { return {}; }
  std::span<const std::uint8_t> history(std::size_t) const override { return {}; }
};

}  // namespace kv::editor::testing
