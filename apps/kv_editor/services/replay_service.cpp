#include "services/replay_service.h"

#include "services/path_text.h"

namespace kv::editor {

void show_recording_open_error(IToastBus& toasts, const std::filesystem::path& path,
                               std::int32_t code) {
  const auto name = display_file_name(path);
  if (code >= 0 && code <= 2) {
    toasts.push("Couldn't open " + name, 2, 5000);
  } else if (code == 3) {
    toasts.push("Couldn't open " + name + ": file is not a valid LWR recording", 2, 5000);
  }
}

}  // namespace kv::editor
