#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "kv/simulation/transformer.h"

namespace kv::transformers {

// Gaussian smoothing over neighbouring steps, weighted down by range difference so that
// depth edges survive.
class BilateralTransformer final : public simulation::ITransformer {
 public:
  static constexpr std::string_view kTypeName = "bilateral";

  std::string_view type_name() const override { return kTypeName; }
  void apply(devices::ScanFrame& frame) override;

  float sigma_step() const { return sigma_step_; }
  float sigma_range_mm() const { return sigma_range_mm_; }
  // Limited to 0.5..15.
  void set_sigma_step(float value);
  // Limited to 5..500.
  void set_sigma_range_mm(float value);

 private:
  void refresh_weights_();

  float sigma_step_ = 3.0f;
  float sigma_range_mm_ = 50.0f;
  std::vector<std::uint16_t> input_;
  // Both weight factors depend only on the parameters and on an integer difference, so they
  // are tabulated once per parameter change instead of evaluated per neighbour pair.
  float weights_for_step_ = 0.0f;
  float weights_for_range_ = 0.0f;
  std::vector<float> step_weights_;   // by |j - i|
  std::vector<float> range_weights_;  // by |s_j - s_i|; beyond the end the weight is 0
};

}  // namespace kv::transformers
