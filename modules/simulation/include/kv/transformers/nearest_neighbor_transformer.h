#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "kv/simulation/transformer.h"

namespace kv::transformers {

// Removes isolated points: a point needs `min_neighbors` other points within a radius of
// `radius_pct` percent of its range, searched `subset_range` steps to either side. A removed
// step loses its distance, its intensity and its echo record.
class NearestNeighborTransformer final : public simulation::ITransformer,
                                         public simulation::ISensorAware {
 public:
  static constexpr std::string_view kTypeName = "nearest_neighbor";

  std::string_view type_name() const override { return kTypeName; }
  void apply(devices::ScanFrame& frame) override;
  void set_sensor(simulation::SensorGeometry geometry) override;

  std::int32_t min_neighbors() const { return min_neighbors_; }
  float radius_pct() const { return radius_pct_; }
  std::int32_t subset_range() const { return subset_range_; }
  // At least 1.
  void set_min_neighbors(std::int32_t value);
  // Limited to 0.1..100.
  void set_radius_pct(float value);
  // At least 1.
  void set_subset_range(std::int32_t value);

 private:
  std::int32_t min_neighbors_ = 3;
  float radius_pct_ = 5.0f;
  std::int32_t subset_range_ = 100;
  std::vector<float> cos_;
  std::vector<float> sin_;
  std::vector<std::uint8_t> keep_;
};

}  // namespace kv::transformers
