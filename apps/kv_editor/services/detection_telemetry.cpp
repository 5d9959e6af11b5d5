/*
 * Records, for each output, a ring of on/off samples and the time it last switched on. One sample
 * is taken at construction and one on each change signal of the IO state, so the history advances
 * with signals and not at a fixed rate.
 */
#include "services/detection_telemetry.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace kv::editor {

DetectionTelemetryServiceImpl::DetectionTelemetryServiceImpl(
    IIoStateService& io_state, std::shared_ptr<kv::core::TimeSource> time_source)
    : io_state_(io_state), time_source_(std::move(time_source)) {
  if (!time_source_) time_source_ = std::make_shared<kv::core::SteadyTimeSource>();
  sample_(true);
  subscription_ = io_state_.changed().connect([this] { sample_(false); });
}

void DetectionTelemetryServiceImpl::sample_(bool first) {
  // The effective output word is active-low; the history keeps 1 for an active output.
  const std::uint32_t active = ~io_state_.effective_bits().outputs;
  const std::int64_t now = time_source_->now();
  for (std::size_t i = 0; i < kOutputs; ++i) {
    auto& track = tracks_[i];
    const bool bit = ((active >> i) & 1U) != 0;
    track.ring[track.write] = bit ? 1 : 0;
    track.write = (track.write + 1) % kSamples;
    track.count = std::min(track.count + 1, kSamples);
    // An output already active when sampling starts has not been seen switching on.
    if (!first && bit && !track.previous) {
      track.last_activation = now;
      track.has_activation = true;
    }
    track.previous = bit;
  }
}

// Only a switch from off to on sets this time; switching off leaves it as it was.
std::optional<std::int64_t> DetectionTelemetryServiceImpl::last_change(std::size_t output) const {
  if (output >= kOutputs || !tracks_[output].has_activation) return std::nullopt;
  return tracks_[output].last_activation;
}

std::span<const std::uint8_t> DetectionTelemetryServiceImpl::history(std::size_t output) const {
  if (output >= kOutputs) return {};
  const auto& track = tracks_[output];
  if (track.count < kSamples) return {track.ring.data(), track.count};
  // In a full ring the oldest sample is at the write index: with write at 3, samples 3 to the end
  // come first, then 0 to 2. The buffer is shared by all outputs on a thread, so a returned span
  // holds only until the next such call there.
  thread_local std::vector<std::uint8_t> unrolled;
  unrolled.assign(track.ring.begin() + static_cast<std::ptrdiff_t>(track.write), track.ring.end());
  unrolled.insert(unrolled.end(), track.ring.begin(),
                  track.ring.begin() + static_cast<std::ptrdiff_t>(track.write));
  return {unrolled.data(), unrolled.size()};
}

}  // namespace kv::editor
