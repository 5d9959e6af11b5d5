/*
 * Turns one taskbar button press into calls on the recording or the replay service. The first
 * switch settles the recording buttons and drops identifiers it does not handle; the second
 * decides from a single status reading taken beforehand.
 */
#include "services/replay_thumb_buttons.h"

namespace kv::editor {

void handle_replay_thumb_button(shell::ThumbButtonId id, IReplayService* replay,
                                IRecordingService* recording,
                                const std::filesystem::path& recording_path) {
  using shell::ThumbButtonId;
  switch (id) {
    case ThumbButtonId::record:
      if (recording != nullptr) (void)recording->start(recording_path);
      return;
    case ThumbButtonId::stop_recording:
      if (recording != nullptr) recording->stop();
      return;
    case ThumbButtonId::step_back:
    case ThumbButtonId::play_pause:
    case ThumbButtonId::stop:
    case ThumbButtonId::step_forward:
      break;
    default:
      return;
  }
  if (replay == nullptr) return;
  const auto status = replay->status();
  switch (id) {
    case ThumbButtonId::step_back:
      // The index is unsigned, so stepping back from frame 0 would wrap to a huge number.
      if (status.frame_index > 0) replay->seek(status.frame_index - 1);
      break;
    case ThumbButtonId::play_pause:
      if (status.playing) {
        replay->pause();
      } else if (status.loaded && status.frame_count > 0) {
        replay->play();
      }
      break;
    case ThumbButtonId::stop:
      if (status.playing) replay->pause();
      replay->seek(0);
      break;
    case ThumbButtonId::step_forward:
      // Written as an addition so that an empty recording is refused: 0 + 1 < 0 is false, while an
      // unsigned 0 - 1 would wrap.
      if (status.frame_index + 1 < status.frame_count) replay->seek(status.frame_index + 1);
      break;
    default:
      break;
  }
}

}  // namespace kv::editor
