#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "kv/simulation/transformer.h"

namespace kv::transformers {

// Least-squares polynomial smoothing over a centred window of steps; windows that contain a
// zero step, and the steps within half a window of either end, are left as they are.
class SavitzkyGolayTransformer final : public simulation::ITransformer {
 public:
  static constexpr std::string_view kTypeName = "savitzky_golay";

  std::string_view type_name() const override { return kTypeName; }
  void apply(devices::ScanFrame& frame) override;

  std::int32_t window() const { return window_; }
  std::int32_t poly_order() const { return poly_order_; }
  // The window is limited to 5..31 and made odd; the order then to 1..min(window - 1, 4).
  void set_params(std::int32_t window, std::int32_t poly_order);

  // The smoothing weights in use; computed by the first apply after a parameter change.
  const std::vector<float>& coefficients() const { return coefficients_; }

 private:
  void compute_coefficients_();

  std::int32_t window_ = 9;
  std::int32_t poly_order_ = 2;
  std::int32_t cached_window_ = 0;
  std::int32_t cached_order_ = 0;
  std::vector<float> coefficients_;
  std::vector<std::uint16_t> input_;
};

}  // namespace kv::transformers
