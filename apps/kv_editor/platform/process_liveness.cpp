#include "platform/process_liveness.h"

#include <fstream>
#include <string>

#include "kv/platform/process.h"

namespace kv::editor {
namespace {

// The state letter of /proc/<pid>/stat, after the parenthesised command name (which may itself
// hold spaces and parentheses, hence the last ')').
char process_state(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!in || !std::getline(in, line)) return '?';
  const auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return '?';
  return line[close + 2];
}

}  // namespace

bool process_is_alive(int pid) {
  if (!kv::platform::process_alive(pid)) return false;
  const char state = process_state(pid);
  return state != 'Z' && state != 'X';
}

}  // namespace kv::editor
