#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "kv/simulation/transformer.h"

namespace kv::transformers {

// Replaces a step that lies more than `n_sigma` scaled median absolute deviations from the
// median of its window by that median.
class HampelTransformer final : public simulation::ITransformer {
 public:
  static constexpr std::string_view kTypeName = "hampel";

  std::string_view type_name() const override { return kTypeName; }
  void apply(devices::ScanFrame& frame) override;

  std::int32_t window() const { return window_; }
  float n_sigma() const { return n_sigma_; }
  // Limited to 3..21, then an even value is raised by 1.
  void set_window(std::int32_t value);
  // Limited to 1..10.
  void set_n_sigma(float value);

 private:
  std::int32_t window_ = 7;
  float n_sigma_ = 3.0f;
  std::vector<std::uint16_t> input_;
};

}  // namespace kv::transformers
