#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "kv/simulation/transformer.h"

namespace kv::transformers {

// Rolling median of the valid steps in a window; a zero step with enough valid neighbours
// is filled, a valid step never becomes zero.
class MedianTransformer final : public simulation::ITransformer {
 public:
  static constexpr std::string_view kTypeName = "median";

  std::string_view type_name() const override { return kTypeName; }
  void apply(devices::ScanFrame& frame) override;

  std::int32_t window() const { return window_; }
  // Limited to 1..21, then an even value is raised by 1.
  void set_window(std::int32_t value);

 private:
  std::int32_t window_ = 5;
  std::vector<std::uint16_t> input_;
};

}  // namespace kv::transformers
