// Any bytes as a recording file: the reader must return a recording or an error, never crash
// or allocate without bound; what it returns must hold together and take no more than four
// times the bytes it was read from, and the analysis must take every recording it returns.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kv/replay/lwr_reader.h"
#include "kv/replay/recording_analysis.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto result = kv::replay::parse_lwr_text(text);
  if (!result.ok()) {
    check(!result.error().message.empty());
    check(result.error().byte_offset <= size);
    return 0;
  }
  const auto& r = result.value();
  check(!r.frames.empty());
  check(r.total_steps >= 1 && r.end_step >= r.start_step && r.grouping == 1);
  check(r.capture_mode != kv::replay::CaptureMode::Unknown);
  check(r.step_count() <= kv::replay::kMaxLwrSteps);
  check(r.held_bytes() <= kv::replay::kLwrHeldPerFileByte * size);
  for (const auto frame : r.frames) {
    check(frame.step_count() == r.step_count());
    check((frame.inputs() <= 262143 && frame.outputs() <= 262143));
    for (const auto& step : frame.steps()) check(step.count <= 3);
  }
  const auto analysis = kv::replay::analyze_recording(r);
  check(analysis.gap_us.size() == r.frames.size());
  const auto histograms = kv::replay::frame_histograms(r, r.frames.size() - 1);
  check(histograms.returns + histograms.no_returns == r.frames.back().step_count());
  return 0;
}
