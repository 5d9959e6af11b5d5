/*
 * Asks the gesture test anew at each call and runs or drops the command by its answer; nothing is
 * queued for the release.
 */
#include "ui/command_gate.h"

#include <utility>

namespace kv::editor {

namespace {

constexpr std::uint32_t kKeyEscape = 27;

}  // namespace

CommandGate::CommandGate(std::function<bool()> gesture_held)
    : gesture_held_(std::move(gesture_held)) {}

bool CommandGate::open() const { return !gesture_held_ || !gesture_held_(); }

bool CommandGate::pass(const std::function<void()>& run) const {
  if (!open()) return false;
  if (run) run();
  return true;
}

std::function<void()> CommandGate::guard(std::function<void()> run) const {
  // The lambda owns copies of the gate and the command, so it may outlive this object.
  return [gate = *this, run = std::move(run)] { (void)gate.pass(run); };
}

bool CommandGate::lets_tool_key_through(std::uint32_t key) const {
  return key == kKeyEscape || open();
}

}  // namespace kv::editor
