#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "kv/simulation/transformer.h"

namespace kv::transformers {

// Exponential smoothing of each step across scans; a change of step count starts over.
class LowpassTransformer final : public simulation::ITransformer {
 public:
  static constexpr std::string_view kTypeName = "lowpass";

  std::string_view type_name() const override { return kTypeName; }
  void apply(devices::ScanFrame& frame) override;

  float alpha() const { return alpha_; }
  // Weight of the new reading, limited to 0..1.
  void set_alpha(float value);

 private:
  float alpha_ = 0.5f;
  std::vector<std::uint16_t> previous_;
};

}  // namespace kv::transformers
