#pragma once
// A short history of the emulated scanner's 18 outputs (1 = active) and the time each last
// switched on, sampled whenever the IO state's effective words change. UI thread only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "kv/core/time_source.h"
#include "services/io_state_service.h"
#include "services/signal.h"

namespace kv::editor {

class IDetectionTelemetryService {
 public:
  virtual ~IDetectionTelemetryService() = default;
  // When the output last went from inactive to active; none when it never did or the index
  // is 18 or more.
  virtual std::optional<std::int64_t> last_change(std::size_t output) const = 0;
  // Up to 128 samples, oldest first; empty for an index of 18 or more. A full ring is copied
  // into a buffer of the calling thread that stays valid until that thread's next call.
  virtual std::span<const std::uint8_t> history(std::size_t output) const = 0;
};

class DetectionTelemetryServiceImpl final : public IDetectionTelemetryService {
 public:
  static constexpr std::size_t kOutputs = 18;
  static constexpr std::size_t kSamples = 128;

  // Takes one sample at once and one at every `changed` of the IO state.
  DetectionTelemetryServiceImpl(IIoStateService& io_state,
                                std::shared_ptr<kv::core::TimeSource> time_source);

  std::optional<std::int64_t> last_change(std::size_t output) const override;
  std::span<const std::uint8_t> history(std::size_t output) const override;

 private:
  struct Track {
    std::array<std::uint8_t, kSamples> ring{};
    std::size_t write = 0;
    std::size_t count = 0;
    std::int64_t last_activation = 0;
    bool has_activation = false;
    bool previous = false;
  };

  void sample_(bool first);

  IIoStateService& io_state_;
  std::shared_ptr<kv::core::TimeSource> time_source_;
  std::array<Track, kOutputs> tracks_{};
  Connection subscription_;
};

}  // namespace kv::editor
