#pragma once

#include <cstdint>
#include <string_view>

#include "kv/simulation/transformer.h"

namespace kv::transformers {

// Drops every distance outside min_mm..max_mm (the bounds pass) and the echo records of the
// steps left without a distance.
class ClampRangeTransformer final : public simulation::ITransformer {
 public:
  static constexpr std::string_view kTypeName = "clamp_range";

  std::string_view type_name() const override { return kTypeName; }
  void apply(devices::ScanFrame& frame) override;

  std::uint16_t min_mm() const { return min_mm_; }
  std::uint16_t max_mm() const { return max_mm_; }
  // A maximum below the minimum is raised to it.
  void set_range(std::uint16_t min_mm, std::uint16_t max_mm);

 private:
  std::uint16_t min_mm_ = 0;
  std::uint16_t max_mm_ = 65535;
};

}  // namespace kv::transformers
