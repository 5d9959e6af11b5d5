#pragma once
// Small helpers for driving a script runtime in tests.

#include <string>
#include <vector>

#include "kv/devices/scan_frame.h"
#include "kv/lua/frame_view.h"
#include "kv/lua/script_runtime.h"

namespace kv::lua::testing {

// Collects what a script logs.
struct LogCapture {
  std::vector<LogEntry> entries;
  LogSink sink() {
    return [this](const LogEntry& entry) { entries.push_back(entry); };
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.text);
    return out;
  }
};

// A frame of `steps` steps with distances 1000 + i, intensities 100 + i, and, when asked,
// three echoes a step.
inline devices::ScanFrame make_frame(std::size_t steps, bool echoes = false) {
  devices::ScanFrame frame;
  frame.source_id = 7;
  frame.result.timestamp_ns = 1234567;
  for (std::size_t i = 0; i < steps; ++i) {
    frame.result.distances.push_back(static_cast<std::uint16_t>(1000 + i));
    frame.result.intensities.push_back(static_cast<std::uint16_t>(100 + i));
    if (echoes) {
      devices::EchoRecord record;
      record.count = 3;
      for (int k = 0; k < 3; ++k) {
        record.distance[k] = static_cast<std::uint16_t>(1000 + i + 10 * k);
        record.intensity[k] = static_cast<std::uint16_t>(200 + k);
        record.position[k] = {static_cast<float>(k) + 0.5f, -static_cast<float>(k)};
      }
      frame.result.echoes.push_back(record);
    }
  }
  return frame;
}

// A module whose apply runs `body` with `self` and `frame` in scope.
inline std::string module_with(const std::string& body, const std::string& top = "") {
  return top + "\nlocal M = {}\nfunction M.apply(self, frame)\n" + body + "\nend\nreturn M\n";
}

// An error text without Lua's position prefix and traceback.
inline std::string message_of(const std::string& error) {
  const std::string line = error.substr(0, error.find('\n'));
  const auto colon = line.find("]:");
  if (colon == std::string::npos) return line;
  const auto next = line.find(": ", colon + 2);
  return next == std::string::npos ? line : line.substr(next + 2);
}

// Budgets wide enough for a sanitised build on a busy machine; tests of the budget itself set
// their own.
inline ScriptRuntime::Options generous() {
  ScriptRuntime::Options options;
  options.time_budget_ms = 5000;
  options.init_budget_ms = 5000;
  return options;
}

// A runtime compiled from `source`, with its log captured.
struct Harness {
  ScriptRuntime runtime;
  LogCapture log;
  std::string init_error;
  IoView last_io{nullptr};
  bool init(const std::string& source, ScriptRuntime::Options options = generous(),
            SensorSnapshot sensor = {}) {
    return runtime.init(source, options, sensor, log.sink(), &init_error);
  }
  // One run over the frame; the error text, or "" on success.
  std::string run(devices::ScanFrame& frame, ILuaIoBridge* bridge = nullptr) {
    FrameView view(frame, bridge);
    std::string error = "(untouched)";
    std::string detail = "(untouched)";
    if (!runtime.run(view, &error, &detail)) return error;
    // As the transformer does after a successful run.
    view.echoes.write_back();
    last_io = view.io;
    return "";
  }
};

}  // namespace kv::lua::testing
