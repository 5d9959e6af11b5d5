#pragma once

// The name a recording file is written under until it is complete. Both recorders use it, so a
// crash leaves "<name>.part" beside where the recording would have been, never a short file
// under the final name.

#include <filesystem>

namespace kv::capture {

// The path with ".part" appended to its last component: a.lwr becomes a.lwr.part.
std::filesystem::path part_path(const std::filesystem::path& path);

}  // namespace kv::capture
