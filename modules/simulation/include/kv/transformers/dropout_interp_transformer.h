#pragma once

#include <cstdint>
#include <string_view>

#include "kv/simulation/transformer.h"

namespace kv::transformers {

// Fills runs of at most `max_gap` zero steps that have valid steps on both sides with the
// straight line between those two steps.
class DropoutInterpTransformer final : public simulation::ITransformer {
 public:
  static constexpr std::string_view kTypeName = "dropout_interp";

  std::string_view type_name() const override { return kTypeName; }
  void apply(devices::ScanFrame& frame) override;

  std::int32_t max_gap() const { return max_gap_; }
  // Limited to 1..20.
  void set_max_gap(std::int32_t value);

 private:
  std::int32_t max_gap_ = 3;
};

}  // namespace kv::transformers
