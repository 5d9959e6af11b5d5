#include "panels/recording_inspector_panel.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "panels/tests/panel_gui_rig.h"
#include "services/tests/fake_services.h"

namespace kv::editor {
namespace {

using testing::PanelGui;
using testing::shows;

// A replay service holding an in-memory recording of `frames` frames at a scripted index; with
// `warned`, three steps in four of every frame see nothing, a warning each.
class InspectedRecordingReplay final : public testing::StubReplayService {
 public:
  explicit InspectedRecordingReplay(std::size_t frames, bool warned = false) {
    auto rec = std::make_shared<kv::replay::LwrRecording>();
    rec->model = "UXM-30";
    rec->start_step = 0;
    rec->end_step = 3;
    rec->total_steps = 8;
    rec->min_distance = 20;
    rec->max_distance = 30000;
    for (std::size_t i = 0; i < frames; ++i) {
      kv::replay::LwrRecording::Frame f;
      f.timestamp_ms = static_cast<std::uint32_t>(1000 + 25 * i);
      f.steps.resize(4);
      for (std::size_t k = 0; k < f.steps.size(); ++k) {
        if (warned && k > 0) continue;
        f.steps[k].count = 1;
        f.steps[k].echoes[0].distance = 1000 + static_cast<std::uint32_t>(i % 1000);
        f.steps[k].echoes[0].invalid = false;
      }
      rec->frames.push_back(std::move(f));
    }
    recording_ = rec;
    analysis_ =
        std::make_shared<kv::replay::RecordingAnalysis>(kv::replay::analyze_recording(*rec));
  }
  Status status() const override {
    Status s;
    s.loaded = true;
    s.frame_count = recording_->frames.size();
    s.frame_index = index;
    return s;
  }
  std::shared_ptr<const kv::replay::LwrRecording> recording() const override { return recording_; }
  std::shared_ptr<const kv::replay::RecordingAnalysis> analysis() const override {
    return analysis_;
  }
  void seek(std::uint64_t frame) override { sought.push_back(frame); }

  std::uint64_t index = 0;
  std::vector<std::uint64_t> sought;

 private:
  std::shared_ptr<const kv::replay::LwrRecording> recording_;
  std::shared_ptr<const kv::replay::RecordingAnalysis> analysis_;
};

TEST(RecordingInspector, StatisticsCacheFollowsTheClampedFrameOnly) {
  InspectedRecordingReplay replay(3);
  ReplayInspectorViewModel vm(replay);
  const auto& rec = *replay.recording();
  EXPECT_TRUE(refresh_frame_stats_cache(vm, rec, 1));
  EXPECT_FALSE(refresh_frame_stats_cache(vm, rec, 1));
  EXPECT_TRUE(refresh_frame_stats_cache(vm, rec, 7));  // clamps to 2
  EXPECT_EQ(vm.histogram_cache.frame, 2U);
  EXPECT_FALSE(refresh_frame_stats_cache(vm, rec, 9));  // still frame 2
  vm.histogram_cache.valid = false;
  EXPECT_TRUE(refresh_frame_stats_cache(vm, rec, 9));

  InspectedRecordingReplay empty(0);
  ReplayInspectorViewModel empty_vm(empty);
  empty_vm.histogram_cache.valid = true;
  EXPECT_FALSE(refresh_frame_stats_cache(empty_vm, *empty.recording(), 0));
  EXPECT_FALSE(empty_vm.histogram_cache.valid);
}

TEST(RecordingInspector, SectionsForRecordingsWithAndWithoutFrames) {
  PanelGui gui;
  {
    testing::StubReplayService none;
    ReplayInspectorViewModel vm(none);
    EXPECT_TRUE(shows(gui.draw([&] { draw_recording_inspector(vm); }),
                      "Load a recording to see diagnostics."));
  }
  InspectedRecordingReplay empty(0);
  ReplayInspectorViewModel empty_vm(empty);
  std::string text = gui.draw([&] { draw_recording_inspector(empty_vm); });
  SCOPED_TRACE(text);
  EXPECT_TRUE(shows(text, "Frame index out of range."));
  EXPECT_FALSE(shows(text, "Event markers"));

  InspectedRecordingReplay one(1);
  ReplayInspectorViewModel vm(one);
  vm.refresh();
  text = gui.draw([&] { draw_recording_inspector(vm); });
  EXPECT_TRUE(shows(text, "UXM-30"));
  EXPECT_TRUE(shows(text, "Current frame"));
  EXPECT_FALSE(shows(text, "Frame index out of range."));
  one.index = 5;
  text = gui.draw([&] { draw_recording_inspector(vm); });
  EXPECT_TRUE(shows(text, "Frame index out of range."));
  EXPECT_TRUE(vm.histogram_cache.valid);
  EXPECT_EQ(vm.histogram_cache.frame, 0U);
}

std::size_t vertices_drawn() {
  return static_cast<std::size_t>(ImGui::GetDrawData()->TotalVtxCount);
}

// Each row of the warnings' list: the kind's name, then its jump or "(global)".
TEST(RecordingInspector, HealthRowsNameTheKindAndJump) {
  InspectedRecordingReplay replay(3, true);
  ReplayInspectorViewModel vm(replay);
  PanelGui gui;
  const auto& issues = replay.analysis()->issues;
  const auto health = [&] { draw_recording_health(issues, replay.index, 3, vm); };
  const std::string text = gui.draw(health);
  SCOPED_TRACE(text);
  EXPECT_TRUE(shows(text, "Health  (4)"));
  EXPECT_TRUE(shows(text, "Excessive no-returns [ \xe2\x86\x92 #2 ]\n"));
  EXPECT_TRUE(shows(text, "Excessive no-returns (global)"));
  ImGuiID jump = 0;
  gui.frame([&] {
    ImGui::Begin(PanelGui::kWindow, nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::PushID(1);
    jump = ImGui::GetID("\xe2\x86\x92 #1");
    ImGui::PopID();
    ImGui::End();
  });
  (void)gui.press_id(jump, health);
  EXPECT_EQ(replay.sought, (std::vector<std::uint64_t>{1}));
}

// A warning in every one of 100,000 frames: the strip draws a line a pixel column at most and
// the list the rows in view, so a frame of the section costs about what a few rows cost. A row
// out of view is not built (its jump cannot be pressed) until the window scrolls to it.
TEST(RecordingInspector, HealthListAndStripBuildOnlyWhatShows) {
  constexpr std::size_t kFrames = 100000;
  InspectedRecordingReplay replay(kFrames, true);
  ReplayInspectorViewModel vm(replay);
  vm.refresh();
  const auto& issues = replay.analysis()->issues;
  ASSERT_EQ(issues.size(), kFrames + 1);  // and one about the whole recording, last
  PanelGui gui;
  // As the editor's renderer: a draw list past 65,536 vertices is drawn in parts, not refused.
  gui.io().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  // Without the GUI's text log, which has the list clipper build every row.
  const auto draw = [&](const std::function<void()>& before) {
    gui.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(520, 760));
      ImGui::Begin(PanelGui::kWindow, nullptr, ImGuiWindowFlags_NoDecoration);
      before();
      draw_recording_health(issues, replay.index, kFrames, vm);
      ImGui::End();
    });
  };
  const auto press_jump = [&](int position) {
    ImGuiID id = 0;
    draw([&] {
      ImGui::PushID(position);
      id = ImGui::GetID(("\xe2\x86\x92 #" + std::to_string(position)).c_str());
      ImGui::PopID();
    });
    gui.frame([&] { ImGui::ActivateItem(id); });
    draw([] {});
  };

  draw([] {});
  // A 760 px window holds some 40 rows: a few hundred vertices each at most, strip included.
  EXPECT_LT(vertices_drawn(), 20000U);
  press_jump(7);
  press_jump(99999);
  EXPECT_EQ(replay.sought, (std::vector<std::uint64_t>{7}));

  draw([] { ImGui::SetScrollY(ImGui::GetScrollMaxY()); });
  draw([] {});
  EXPECT_LT(vertices_drawn(), 20000U);
  press_jump(99999);
  press_jump(7);
  EXPECT_EQ(replay.sought, (std::vector<std::uint64_t>{7, 99999}));
}

TEST(RecordingInspector, Names) {
  using Kind = kv::replay::RecordingIssue::Kind;
  EXPECT_STREQ(recording_warning_name(Kind::UptimeDecreased), "Sensor uptime wrap");
  EXPECT_STREQ(recording_warning_name(static_cast<Kind>(42)), "Issue");
  EXPECT_STREQ(recording_capture_mode_name(kv::replay::CaptureMode::MultiEcho),
               "Multi-echo \xc2\xb7 Distance");
  EXPECT_STREQ(recording_capture_mode_name(static_cast<kv::replay::CaptureMode>(7)), "Unknown");
}

}  // namespace
}  // namespace kv::editor
