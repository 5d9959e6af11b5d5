#pragma once
// The replay workspace's left pane: the open recording, its transport (previous, play/pause,
// next, loop, scrubber, speed) and the replay navigator (issues, loop range, bookmarks).
// UI thread; no state of its own.

#include <cstdint>

#include "view_models/replay_navigator_view_model.h"
#include "view_models/replay_project_coordinator.h"

namespace kv::editor {

void draw_replay_workspace(PlayerViewModel& player, ReplayNavigatorViewModel* navigator);
void draw_player_transport(PlayerViewModel& player);
void draw_replay_navigator(ReplayNavigatorViewModel& navigator, bool enabled);

// The loop "around" frame f of a recording of `count` frames: f - 10 .. f + 10 within the
// recording, without wrapping below 0.
struct ReplayLoopRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};
ReplayLoopRange loop_around_frame(std::uint64_t frame, std::uint64_t count);

// The highest frame index of a recording of n frames, 0 for none: the scrubber's maximum.
std::int64_t replay_last_frame_index(std::uint64_t n);

}  // namespace kv::editor
