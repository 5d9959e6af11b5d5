#pragma once
// Whether another editor process still runs, for the instance slots.

namespace kv::editor {

// True while the process exists and has not ended: a process of another user (EPERM) counts
// as alive, a zombie (ended, not yet reaped) as dead.
bool process_is_alive(int pid);

}  // namespace kv::editor
