// The shell's replay workspace feeding the timing tab: a recording played by the real replay
// service at a quarter of its speed reaches the timeline frame by frame, with the recording's
// own intervals as host times; and what a canvas edit does to the animation: the hold while
// it lasts, the key auto-key gives the finished transform.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kv/core/app_data.h"
#include "panels/timing_panel.h"
#include "shell/editor_shell.h"
#include "shell/tests/editor_shell_access.h"
#include "shell/tests/shell_panels_fixture.h"
#include "test_support_temp_dir.h"
#include "services/tests/lwr_test_files.h"
#include "ui/tests/headless_gui.h"

namespace kv::editor {
namespace {

using kv::runtime::ModeId;
using namespace std::chrono_literals;

// 25 ms apart, but 100 ms between frames 11 and 12; twenty frames from a scanner clock at 1 s.
std::vector<std::uint32_t> stamps_with_one_gap() {
  std::vector<std::uint32_t> stamps;
  std::uint32_t t = 1000;
  for (int i = 0; i < 20; ++i) {
    stamps.push_back(t);
    t += i == 11 ? 100 : 25;
  }
  return stamps;
}

class EditorShellReplayTiming : public testing::ShellPanelsTest {};

TEST_F(EditorShellReplayTiming, AQuarterSpeedReplayShowsTheRecordingsOwnIntervals) {
  const auto stamps = stamps_with_one_gap();
  const auto path =
      testing::write_text_file(dir_.path() / "gap.lwr", testing::lwr_text(stamps, 1500));
  // The timeline samples the newest scan each time the UI polls, as the editor's frames do: a
  // poll the machine holds back for longer than a frame's 100 ms skips that frame. Such a run
  // says nothing about the intervals, so it is played again from a fresh shell.
  std::unique_ptr<EditorShell> shell;
  std::vector<std::uint32_t> seen;
  for (int attempt = 0; attempt < 5 && seen != stamps; ++attempt) {
    shell.reset();
    shell = make_shell();
    ASSERT_NE(shell_access(*shell).runtime().replay_service(), nullptr);
    ASSERT_NE(shell_access(*shell).live_timeline(), nullptr);
    ASSERT_TRUE(shell_access(*shell).runtime().replay_service()->open(path).opened);
    (void)shell_access(*shell).runtime().pipeline_service()->request_mode(ModeId::Replay, false);
    frame(*shell);
    ASSERT_NE(shell_access(*shell).runtime().replay_service()->controller(), nullptr);

    LiveTimelineViewModel& timeline = *shell_access(*shell).live_timeline();
    shell_access(*shell).runtime().replay_service()->set_speed(0.25F);
    shell_access(*shell).runtime().replay_service()->play();
    // A frame every 100 ms of our time: polling every millisecond sees each one.
    const auto newest_stamp = [&]() -> std::optional<std::uint32_t> {
      const auto samples = timeline.samples();
      return samples.empty() ? std::nullopt : samples.back().sensor_ms;
    };
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (newest_stamp() != stamps.back() && std::chrono::steady_clock::now() < deadline) {
      shell_access(*shell).runtime().scan_stream()->poll();
      std::this_thread::sleep_for(1ms);
    }
    shell_access(*shell).runtime().replay_service()->pause();
    ASSERT_EQ(newest_stamp(), stamps.back());

    // Every recorded frame, in order, at its recorded time since the first: the first frame
    // may come twice (shown when the workspace opened, again when playback began).
    seen.clear();
    for (const TimelineSample& s : timeline.samples()) {
      ASSERT_TRUE(s.sensor_ms.has_value());
      EXPECT_EQ(s.host_ns, static_cast<std::int64_t>(*s.sensor_ms - stamps.front()) * 1'000'000);
      if (seen.empty() || seen.back() != *s.sensor_ms) seen.push_back(*s.sensor_ms);
    }
  }
  EXPECT_EQ(seen, stamps);
  LiveTimelineViewModel& timeline = *shell_access(*shell).live_timeline();
  ASSERT_EQ(timeline.gaps.size(), 1U);
  EXPECT_EQ(timeline.gaps_detected, 1U);
  EXPECT_TRUE(timeline.gaps[0].sensor);
  EXPECT_EQ(timeline.gaps[0].dt_ms, 100.0);
  // The host intervals are the recording's (25 ms, once 100 ms), whatever the playback speed.
  EXPECT_NE(timeline.host_texts.stats.find("| p50 25.0 | "), std::string::npos)
      << timeline.host_texts.stats;
  EXPECT_NE(timeline.host_texts.stats.find("| max 100 | "), std::string::npos)
      << timeline.host_texts.stats;

  // The tab lists the gap as the scanner's, 100.0 ms long.
  std::string text;
  gui_.frame([&] {
    ImGui::SetNextWindowSize(ImVec2(600.0F, 900.0F));
    ImGui::Begin("timing");
    ImGui::GetStateStorage()->SetInt(ImGui::GetID("Continuity"), 1);
    ImGui::LogToBuffer();
    draw_timing_tab(timeline);
    text = ImGui::GetCurrentContext()->LogBuffer.c_str();
    ImGui::LogFinish();
    ImGui::End();
  });
  EXPECT_NE(text.find("Gaps detected: 1"), std::string::npos) << text;
  EXPECT_NE(text.find("sensor"), std::string::npos) << text;
  EXPECT_NE(text.find("100.0"), std::string::npos) << text;
}

// The replay's host time goes back with a loop's wrap and with a backward seek: the timing tab
// then shows the recording's own 25 ms and 40 Hz, never an interval across the jump or a rate
// counted over frames from before it.
TEST_F(EditorShellReplayTiming, ALoopsWrapAndABackwardSeekShowOnlyTheRecordingsOwnTiming) {
  std::vector<std::uint32_t> stamps;
  for (std::uint32_t i = 0; i < 10; ++i) stamps.push_back(1000 + i * 25);
  const auto path =
      testing::write_text_file(dir_.path() / "loop.lwr", testing::lwr_text(stamps, 1500));
  auto shell = make_shell();
  EditorRuntime& runtime = shell_access(*shell).runtime();
  IReplayService& replay = *runtime.replay_service();
  ASSERT_TRUE(replay.open(path).opened);
  (void)runtime.pipeline_service()->request_mode(ModeId::Replay, false);
  frame(*shell);
  ASSERT_NE(replay.controller(), nullptr);
  LiveTimelineViewModel& timeline = *shell_access(*shell).live_timeline();

  // Polls the scan stream every millisecond (a frame comes every 100 ms of our time) until the
  // newest frame the view has seen is the recording's frame `last`.
  const auto play_until = [&](std::uint32_t last) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      runtime.scan_stream()->poll();
      const auto samples = timeline.samples();
      if (!samples.empty() && samples.back().sensor_ms == stamps[last]) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  };
  const auto expect_the_recordings_own_timing = [&](const char* after) {
    const auto samples = timeline.samples();
    ASSERT_GE(samples.size(), 3U) << after;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      ASSERT_TRUE(samples[i].sensor_ms.has_value()) << after;
      EXPECT_EQ(samples[i].host_ns,
                static_cast<std::int64_t>(*samples[i].sensor_ms - stamps.front()) * 1'000'000)
          << after;
      if (i > 0) {
        EXPECT_GE(samples[i].host_ns, samples[i - 1].host_ns) << after;
      }
    }
    EXPECT_EQ(timeline.gaps_detected, 0U) << after;
    EXPECT_NE(timeline.host_texts.stats.find("| max 25 |"), std::string::npos)
        << after << ": " << timeline.host_texts.stats;
    EXPECT_NE(timeline.sensor_texts.stats.find("| max 25"), std::string::npos)
        << after << ": " << timeline.sensor_texts.stats;
    EXPECT_LE(timeline.source_status().live_rate_hz, 41.0) << after;
  };

  replay.controller()->set_loop(true);
  replay.set_speed(0.25F);
  replay.play();
  // Round to the last frame, over the wrap and on to frame 8 of the second pass.
  ASSERT_TRUE(play_until(9));
  ASSERT_TRUE(play_until(8));
  expect_the_recordings_own_timing("the loop's wrap");

  // Back from the middle of the recording to frame 2, and on from there.
  ASSERT_TRUE(play_until(5));
  replay.pause();
  replay.seek(2);
  replay.play();
  ASSERT_TRUE(play_until(2));
  ASSERT_TRUE(play_until(9));
  replay.pause();
  expect_the_recordings_own_timing("the backward seek");
}

TEST_F(EditorShellReplayTiming, ACanvasEditHoldsTheAnimationUntilTheTransformIsDone) {
  auto shell = make_shell();
  auto access = shell_access(*shell);
  AnimationPlaybackCoordinator* coordinator = access.playback_coordinator();
  ASSERT_NE(coordinator, nullptr);
  AnimationPanelViewModel* animation = access.animation_model();
  ASSERT_NE(animation, nullptr);
  EditorRuntime& runtime = access.runtime();
  auto& registry = runtime.registry();
  const auto wall =
      add_wall_entity(registry, "Held wall", {0.0F, 0.0F}, {1.0F, -1.0F}, {1.0F, 1.0F});
  const ToolContext ctx = access.canvas_tools().make_context();

  // Auto-key off: the edited pose stays until the playhead moves, nothing is keyed.
  animation->auto_key = false;
  ctx.scene_changed();
  EXPECT_TRUE(coordinator->suspended);
  runtime.playback().set_current_frame(30.0F);
  coordinator->pending = true;
  ctx.entity_transformed(wall);
  EXPECT_FALSE(coordinator->suspended);
  EXPECT_EQ(coordinator->last_applied_frame, 30.0F);
  EXPECT_FALSE(coordinator->pending);
  EXPECT_EQ(runtime.history().undo_depth(), 0U);

  // Auto-key on: playback pauses and the pose is keyed where the playhead stands, as one step.
  animation->auto_key = true;
  registry.get<kv::scene::Transform2D>(wall).x = 2.5F;
  runtime.playback().set_playing(true);
  ctx.scene_changed();
  ctx.entity_transformed(wall);
  EXPECT_FALSE(coordinator->suspended);
  EXPECT_FALSE(runtime.playback().is_playing());
  EXPECT_EQ(runtime.history().undo_depth(), 1U);
  EXPECT_EQ(runtime.history().undo_label(), "Auto-key transform");
  const auto* action = runtime.document().animation.active_action();
  ASSERT_NE(action, nullptr);
  const auto* x_keys = action->find_track(wall, kv::animation::fnv1a_32("position_x"));
  ASSERT_NE(x_keys, nullptr);
  ASSERT_EQ(x_keys->size(), 1U);
  EXPECT_EQ((*x_keys)[0].t, runtime.playback().current_frame());
  EXPECT_EQ((*x_keys)[0].v, 2.5F);

  // A deleted entity is not keyed again.
  registry.destroy(wall);
  ctx.entity_transformed(wall);
  EXPECT_FALSE(coordinator->suspended);
  EXPECT_EQ(runtime.history().undo_depth(), 1U);
}

}  // namespace
}  // namespace kv::editor
