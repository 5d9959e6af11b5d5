#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "kv/simulation/transformer.h"

namespace kv::transformers {

// Removes mixed pixels: a point whose chord to a nearby point runs almost along its own beam
// (closer than `min_angle_deg`) is dropped, with its echo record.
class ShadowTransformer final : public simulation::ITransformer, public simulation::ISensorAware {
 public:
  static constexpr std::string_view kTypeName = "shadow";

  std::string_view type_name() const override { return kTypeName; }
  void apply(devices::ScanFrame& frame) override;
  void set_sensor(simulation::SensorGeometry geometry) override;

  float min_angle_deg() const { return min_angle_deg_; }
  std::int32_t neighbors() const { return neighbors_; }
  // Limited to 1..89.
  void set_min_angle_deg(float value);
  // Limited to 1..4.
  void set_neighbors(std::int32_t value);

 private:
  float min_angle_deg_ = 10.0f;
  std::int32_t neighbors_ = 1;
  std::vector<float> cos_;
  std::vector<float> sin_;
  std::vector<std::uint8_t> remove_;
};

}  // namespace kv::transformers
