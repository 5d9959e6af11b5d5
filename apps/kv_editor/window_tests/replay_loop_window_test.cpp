// The real kv_editor replaying a project's recording with the loop its navigator keeps: the play
// button pressed with the pointer, and a Zeva client streaming from the editor's port sees only
// the frames of the loop, the loop's end followed by its start.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "kv/scene/animation_properties.h"
#include "kv/scene/project_file.h"
#include "services/tests/lwr_test_files.h"
#include "ui/theme_palette.h"
#include "view_models/tests/port_client.h"
#include "window_tests/colour_blobs.h"
#include "window_tests/editor_program_harness.h"

namespace {

using namespace kv::test::program;
namespace ed = kv::editor;

constexpr std::uint64_t kReplayLoopFrames = 400;
constexpr std::uint64_t kLoopStart = 284;  // "Loop around frame" at 294
constexpr std::uint64_t kLoopEnd = 304;

// A project beside `recording` that left the replay at 294 with the loop 284 -> 304.
void write_loop_project(const fs::path& path, const fs::path& recording) {
  kv::ecs::Registry registry;
  kv::scene::ProjectDocument document;
  document.replay.recording = recording.filename();
  document.replay.last_frame = 294;
  document.replay.loop_enabled = true;
  document.replay.loop_start = kLoopStart;
  document.replay.loop_end = kLoopEnd;
  kv::animation::PropertyRegistry properties;
  kv::scene::register_builtin_properties(properties);
  ASSERT_TRUE(kv::scene::save_project_file(path, registry, document, properties).ok());
}

class ReplayLoopWindow : public EditorProgramFixture {};

TEST_F(ReplayLoopWindow, ThePortServesOnlyTheNavigatorsLoopWhilePlaying) {
  // Frames 25 ms apart, every step at 1500 mm plus the frame's index.
  const auto recording = ed::testing::write_lwr(dir_.path() / "take.lwr", kReplayLoopFrames);
  const auto project = dir_.path() / "loop.lmx";
  write_loop_project(project, recording);
  const int port = free_loopback_port();
  ASSERT_NE(port, 0);
  Started shown =
      start_shown({"--workspace", "replay", "--port", std::to_string(port), project.string()});
  ASSERT_NE(shown.window, 0U) << shown.run->out() << shown.run->err();
  ASSERT_TRUE(shown.first) << shown.run->out() << shown.run->err();

  ed::testing::PortClient client(static_cast<std::uint16_t>(port));
  ASSERT_TRUE(client.connected());
  const auto ack = client.ask("MD0000000201000\n");
  ASSERT_TRUE(ack.has_value());
  ASSERT_EQ(ack->status, "00");

  // The play button: the accent disc of 44 px in the left pane.
  const PictureArea left_pane{49, 0, shown.place->x - 1, shown.first->height};
  std::optional<Blob> play;
  const auto with_play = wait_for_frame(display_.get(), shown.window, 60s, [&](const Grab& g) {
    play = square_blob(colour_blobs(g, ed::ui::dark_palette().accent, 12, left_pane), 44);
    return play.has_value();
  });
  if (!with_play) {
    if (const auto g = grab(display_.get(), shown.window)) write_png(*g, "replay-loop-no-play.png");
    FAIL() << "no play button in the left pane";
  }
  FakeInput input(display_.get(), shown.window);
  input.click(play->cx(), play->cy());

  // Frames from the loop until it has come round three times; the paused replay sends none.
  const auto served = ed::testing::streamed_frame_indices(client, 1500, 3, 1000);
  if (const auto g = grab(display_.get(), shown.window)) write_png(*g, "replay-loop-playing.png");
  ASSERT_GE(served.size(), 3U) << "the stream ended";
  ed::testing::expect_only_the_loop(served, kLoopStart, kLoopEnd);
  EXPECT_EQ(std::count(served.begin(), served.end(), kLoopStart), 3)
      << ::testing::PrintToString(served);
}

}  // namespace
