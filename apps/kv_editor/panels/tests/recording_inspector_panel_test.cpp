#include "panels/recording_inspector_panel.h"

#include <gtest/gtest.h>

#include <memory>

#include "panels/tests/panel_gui_rig.h"
#include "services/tests/fake_services.h"

namespace kv::editor {
namespace {

using testing::PanelGui;
using testing::shows;

// A replay service holding an in-memory recording of `frames` frames at a scripted index.
class InspectedRecordingReplay final : public testing::StubReplayService {
 public:
  explicit InspectedRecordingReplay(std::size_t frames) {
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
      for (auto& step : f.steps) {
        step.count = 1;
        step.echoes[0].distance = 1000 + static_cast<std::uint32_t>(i);
        step.echoes[0].invalid = false;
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

  std::uint64_t index = 0;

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
