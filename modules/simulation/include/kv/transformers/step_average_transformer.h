#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "kv/simulation/transformer.h"

namespace kv::transformers {

// Averages a step with its neighbours within `window` steps, but only where all of them lie
// within `threshold_mm` of its point, so edges between surfaces are kept.
class StepAverageTransformer final : public simulation::ITransformer,
                                     public simulation::ISensorAware {
 public:
  static constexpr std::string_view kTypeName = "step_average";

  std::string_view type_name() const override { return kTypeName; }
  void apply(devices::ScanFrame& frame) override;
  void set_sensor(simulation::SensorGeometry geometry) override;

  std::int32_t window() const { return window_; }
  std::uint16_t threshold_mm() const { return threshold_mm_; }
  // Half-width in steps; at least 1.
  void set_window(std::int32_t value);
  void set_threshold_mm(std::uint16_t value) { threshold_mm_ = value; }

 private:
  std::int32_t window_ = 3;
  std::uint16_t threshold_mm_ = 50;
  std::vector<float> cos_;
  std::vector<float> sin_;
  std::vector<std::uint16_t> input_;
};

}  // namespace kv::transformers
