#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "kv/simulation/transformer.h"

namespace kv::transformers {

// Temporal mean of each step over the last `window` scans, optionally limited to the older
// values that lie within `threshold_mm` of the current one. A zero step stays zero.
class AverageTransformer final : public simulation::ITransformer {
 public:
  static constexpr std::string_view kTypeName = "average";
  // The history holds this many scans at most; a larger window would let a configuration
  // file make the worker hold (and average over) an unbounded number of scans.
  static constexpr std::int32_t kMaxWindow = 100;

  std::string_view type_name() const override { return kTypeName; }
  void apply(devices::ScanFrame& frame) override;

  std::int32_t window() const { return window_; }
  std::uint16_t threshold_mm() const { return threshold_mm_; }
  // Limits the window to 1..kMaxWindow and drops the oldest scans beyond it at once.
  void set_window(std::int32_t window);
  // 0 means every older non-zero value takes part in the mean.
  void set_threshold_mm(std::uint16_t threshold_mm) { threshold_mm_ = threshold_mm; }

  // Number of scans currently remembered, the current one included after an apply.
  std::size_t history_size() const { return size_; }

 private:
  void push_history_(const std::vector<std::uint16_t>& distances);
  void trim_history_();
  const std::vector<std::uint16_t>& history_at_(std::size_t age_index) const;

  std::int32_t window_ = 5;
  std::uint16_t threshold_mm_ = 0;
  // A ring of distance lists, oldest at head_, so that a full history recycles the storage
  // of the scan it forgets instead of allocating for the new one.
  std::vector<std::vector<std::uint16_t>> ring_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace kv::transformers
