#pragma once
// What the taskbar's thumbnail buttons do to the replay and the recording.

#include <filesystem>

#include "platform/taskbar_icons.h"
#include "services/recording_service.h"
#include "services/replay_service.h"

namespace kv::editor {

// Steps, plays, pauses or rewinds the replay, or starts (to `recording_path`) or stops the
// recording. Absent services and identifiers outside the six buttons do nothing.
void handle_replay_thumb_button(shell::ThumbButtonId id, IReplayService* replay,
                                IRecordingService* recording,
                                const std::filesystem::path& recording_path);

}  // namespace kv::editor
