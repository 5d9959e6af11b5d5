#pragma once

// The name a recording file is written under until it is complete, and how it gets its final
// name. Both recorders use these, so a crash leaves "<name>.part" beside where the recording
// would have been, never a short file under the final name, and no recording ever takes the
// place of a file it was not told to replace.

#include <filesystem>

namespace kv::capture {

// The path with ".part" appended to its last component: a.lwr becomes a.lwr.part.
std::filesystem::path part_path(const std::filesystem::path& path);

// An open temporary file and the name it was created under.
struct PartFile {
  int fd = -1;  // -1 when none could be created
  std::filesystem::path path;
};

// Creates the temporary file of `final_path` for writing, exclusively: `part_path`, or when
// that name is taken (a recording left by a crash, another writer in the same folder, a
// planted link) the first free "<name>.N.part" beside it. Never follows a symbolic link and
// never truncates an existing file. On failure fd is -1, path is `part_path` and errno tells
// why.
PartFile create_part_file(const std::filesystem::path& final_path);

// Moves `from` to `to` unless `to` exists: 0, or the system's error code (EEXIST when taken).
int move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// The next name of a numbered series: a stem ending in "_" and digits counts on (take_009.lwr
// gives take_010.lwr), any other gets "_002" (take.lwr gives take_002.lwr); a name without an
// extension gets ".lwr".
std::filesystem::path next_sequential_path(const std::filesystem::path& path);

}  // namespace kv::capture
