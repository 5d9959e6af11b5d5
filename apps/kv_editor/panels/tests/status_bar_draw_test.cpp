/*
 * Draws the status bar in a test GUI and checks the text, the right edge and the colours that come
 * out. The fixture wires the view models to fakes, and tests change the snapshot, the viewport or
 * the providers before they call draw(). That call opens the bar's window, draws the context part
 * and then the read-outs, and captures the text through ImGui's log. The right edge and colours it
 * stores belong to the latest frame, so they must be checked before the next draw().
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "panels/status_bar.h"
#include "panels/tests/status_panels_test_support.h"
#include "ui/theme_palette.h"
#include "view_models/connection_view_model.h"
#include "view_models/viewport_view_model.h"

namespace kv::editor {
namespace {

// Hands out whatever the test last stored in snapshot. Nothing here fires changed_, so a new value
// reaches the bar when drawing composes again.
class SnapshotAggregator final : public IStatusAggregator {
 public:
  StatusSnapshot compose() override { return snapshot; }
  void extend_toast(std::uint64_t ms) override { extends.push_back(ms); }
  Signal<>& changed() override { return changed_; }

  StatusSnapshot snapshot;
  std::vector<std::uint64_t> extends;

 private:
  Signal<> changed_;
};

// Turns 0xRRGGBB and an alpha into the vertex format, for comparison with colours_.
ImU32 packed(std::uint32_t rgb, int alpha) {
  return IM_COL32((rgb >> 16U) & 0xFFU, (rgb >> 8U) & 0xFFU, rgb & 0xFFU, alpha);
}

class StatusBarDrawTest : public ::testing::Test {
 protected:
  StatusBarDrawTest()
      : connection_(gateway_, scans_, ConnectionViewModel::Platform{}),
        viewport_(ViewportViewModel::Sources{}),
        model_(status_, connection_, viewport_) {
    model_.gateway = &gateway_;
    // Outside the display, so nothing counts as hovered until a test moves the pointer.
    gui_.set_mouse(-10.0F, -10.0F);
  }

  // One frame with the bar as the shell opens it; the text it rendered and the bar's window.
  std::string draw(float display_width = 1600.0F) {
    // Set before the frame begins, because ImGui takes in the display size at that point.
    ImGui::GetIO().DisplaySize = ImVec2(display_width, 900.0F);
    std::string text;
    gui_.frame([&] {
      const float h = ImGui::GetFrameHeight();
      ImGui::SetNextWindowPos(ImVec2(0.0F, 900.0F - h));
      ImGui::SetNextWindowSize(ImVec2(display_width, h));
      // Pushed before Begin(), which reads the padding. Its 10 px at the sides are why tests
      // expect the last read-out to end at width - 10.
      ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10.0F, 3.0F));
      ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0F);
      ImGui::Begin("##statusbar", nullptr,
                   ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                       ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                       ImGuiWindowFlags_NoSavedSettings);
      // Text rendered from here on goes to the log buffer. It has to be copied before LogFinish(),
      // which empties that buffer.
      ImGui::LogToBuffer();
      draw_status_bar_context(model_);
      draw_status_bar_readouts(model_);
      // Must come straight after the read-outs: ImGui reports the rectangle of the last submitted
      // item, here the rightmost one.
      last_right_ = ImGui::GetItemRectMax().x;
      window_ = ImGui::GetCurrentWindow();
      text = GImGui->LogBuffer.c_str();
      ImGui::LogFinish();
      ImGui::End();
      ImGui::PopStyleVar(2);
      // Read within the same frame, since the next one resets the draw list.
      colours_ = testing::vertex_colours(*window_->DrawList);
    });
    return text;
  }

  testing::PanelGuiContext gui_{1600.0F, 900.0F};
  // Members are built in this order: the connection takes the gateway and the scans, and the model
  // takes the status and both view models, so what is passed in must be declared first.
  testing::StaticGateway gateway_;
  testing::EmptyScanStream scans_;
  SnapshotAggregator status_;
  ConnectionViewModel connection_;
  ViewportViewModel viewport_;
  StatusBarViewModel model_;
  float last_right_ = 0.0F;
  ImGuiWindow* window_ = nullptr;
  std::vector<ImU32> colours_;
};

TEST_F(StatusBarDrawTest, AnUnsavedDocumentIsUntitledWithoutTheChangeMark) {
  // Without a file name the bar drops the change mark although dirty is set; once a name is there,
  // the same flag gives "hall.lmx *".
  status_.snapshot.dirty = true;
  std::string text = draw();
  EXPECT_NE(text.find("(untitled)"), std::string::npos) << text;
  EXPECT_EQ(text.find("(untitled) *"), std::string::npos) << text;
  EXPECT_EQ(text.find("selected"), std::string::npos) << "no selection chip";

  status_.snapshot.document_file_name = "hall.lmx";
  status_.snapshot.document_path = "/tmp/hall.lmx";
  text = draw();
  EXPECT_NE(text.find("hall.lmx *"), std::string::npos) << text;

  // A single selected item is shown by name, with "(unnamed)" when it has none; three are shown as
  // a count.
  status_.snapshot.selection_count = 1;
  text = draw();
  EXPECT_NE(text.find("1 selected: (unnamed)"), std::string::npos) << text;
  status_.snapshot.selection_count = 3;
  EXPECT_NE(draw().find("3 selected"), std::string::npos);
}

TEST_F(StatusBarDrawTest, TheReadoutsEndAtTheContentEdgeForEveryWidthAndRecordingState) {
  for (const bool recording : {false, true}) {
    status_.snapshot.recording.state = recording ? RecorderState::recording : RecorderState::idle;
    // At 120 px the last read-out must still end at 110, so what does not fit runs over to the
    // left. "Offline" reads the same in its full and compact forms, so it can be expected at all
    // these widths.
    for (const float width : {1600.0F, 900.0F, 640.0F, 480.0F, 360.0F, 260.0F, 120.0F}) {
      SCOPED_TRACE(::testing::PrintToString(width) + (recording ? " recording" : ""));
      const std::string text = draw(width);
      EXPECT_NEAR(last_right_, width - 10.0F, 0.5F);
      EXPECT_NE(text.find("Offline"), std::string::npos) << text;
    }
  }
}

TEST_F(StatusBarDrawTest, TheRecordingDotPulsesWhileRecordingAndIsSteadyWhileFinalizing) {
  EXPECT_EQ(recording_dot_alpha(0.0), 178);
  EXPECT_EQ(recording_dot_alpha(std::numbers::pi / 7.0), 255);

  const std::uint32_t danger = ui::active_palette->danger;
  status_.snapshot.recording.state = RecorderState::recording;
  status_.snapshot.recording.elapsed_ms = 61'250;
  const double dt = ImGui::GetIO().DeltaTime;
  // ImGui adds DeltaTime when a frame starts, so beginning at -dt makes the bar draw at time 0,
  // where the dot's alpha is 178. The later frame reaches pi / 7 in the same way, for 255.
  GImGui->Time = -dt;
  std::string text = draw();
  EXPECT_NE(std::find(colours_.begin(), colours_.end(), packed(danger, 178)), colours_.end());
  EXPECT_NE(text.find("REC"), std::string::npos) << text;
  GImGui->Time = std::numbers::pi / 7.0 - dt;
  (void)draw();
  EXPECT_NE(std::find(colours_.begin(), colours_.end(), packed(danger, 255)), colours_.end());

  status_.snapshot.recording.state = RecorderState::finalizing;
  // Time 0 again: a pulsing dot would have alpha 178 here, so finding 255 shows that it is steady.
  GImGui->Time = -dt;
  text = draw();
  EXPECT_NE(text.find("FIN"), std::string::npos) << text;
  EXPECT_NE(std::find(colours_.begin(), colours_.end(), packed(ui::active_palette->warning, 255)),
            colours_.end());
}

TEST_F(StatusBarDrawTest, WorkspaceToolAndRecordingTimeComeFromTheShellsProviders) {
  std::vector<float> separators;
  model_.workspace_badge = [](kv::runtime::ModeId mode) {
    StatusBarViewModel::WorkspaceBadge badge;
    badge.name = mode == kv::runtime::ModeId::Gateway ? "Gateway" : "Other";
    return badge;
  };
  model_.tool_name_and_glyph = [](ToolMode tool) {
    return std::pair<std::string, std::string>(tool == ToolMode::measurement ? "Measure" : "?", "");
  };
  model_.active_tool = [] { return ToolMode::measurement; };
  // Keeps the raw milliseconds visible, so "t61250" can have come from this provider alone.
  model_.duration_text = [](std::uint64_t ms) { return "t" + std::to_string(ms); };
  // A separator has to leave the cursor on the same line, hence SameLine() on both sides. With a
  // spacing of 10 it takes 10 + 1 + 10 = 21 px.
  model_.separator = [&separators](float spacing) {
    separators.push_back(spacing);
    ImGui::SameLine(0.0F, spacing);
    ImGui::Dummy(ImVec2(1.0F, 1.0F));
    ImGui::SameLine(0.0F, spacing);
  };
  status_.snapshot.mode = kv::runtime::ModeId::Gateway;
  status_.snapshot.recording.state = RecorderState::recording;
  status_.snapshot.recording.elapsed_ms = 61'250;
  const std::string text = draw();
  EXPECT_NE(text.find("Gateway"), std::string::npos) << text;
  EXPECT_NE(text.find("Measure"), std::string::npos) << text;
  EXPECT_NE(text.find("REC  t61250"), std::string::npos) << text;
  // Two between the three chips, four between the five read-outs.
  EXPECT_EQ(separators, std::vector<float>(6, 10.0F));
  EXPECT_NEAR(last_right_, 1600.0F - 10.0F, 0.5F);
}

TEST_F(StatusBarDrawTest, CursorReadoutOnlyOverTheCanvas) {
  // Position and size: across, the canvas runs from 100 up to but not including 900. The left and
  // top edges belong to it, as the pointer at (100, 100) shows.
  viewport_.canvas_rect = {100.0F, 100.0F, 800.0F, 600.0F};
  // In metres, shown as millimetres: 1.5 becomes 1500. It stays set throughout, so the dashes
  // depend on the pointer alone.
  viewport_.hover_world = {1.5F, -0.25F};
  gui_.set_mouse(50.0F, 50.0F);
  EXPECT_NE(draw().find("X --  Y -- mm"), std::string::npos);
  gui_.set_mouse(100.0F, 100.0F);
  EXPECT_NE(draw().find("X 1500  Y -250 mm"), std::string::npos);
  gui_.set_mouse(900.0F, 300.0F);
  EXPECT_NE(draw().find("X --  Y -- mm"), std::string::npos) << "the right edge is outside";
}

}  // namespace
}  // namespace kv::editor
