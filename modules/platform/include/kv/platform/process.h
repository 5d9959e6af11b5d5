#pragma once
// Process facts that the programs need from the operating system.

#include <filesystem>
#include <optional>

namespace kv::platform {

// Full path of the running program's file, or empty when the system cannot tell.
std::optional<std::filesystem::path> executable_path();

// True while a process with this identifier exists (kill with signal 0).
bool process_alive(long pid);

// This process's identifier.
long current_process_id();

// A write to a pipe or socket whose reader has gone (`| head`, a closed terminal) then fails
// with EPIPE instead of ending the process. For a program's start: children that must see the
// default again are spawned with it restored.
void ignore_broken_pipe_signal();

}  // namespace kv::platform
