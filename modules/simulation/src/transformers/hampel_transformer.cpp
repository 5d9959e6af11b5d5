#include "kv/transformers/hampel_transformer.h"

#include <algorithm>
#include <cmath>

#include "filter_support.h"

namespace kv::transformers {

void HampelTransformer::set_window(std::int32_t value) {
  window_ = std::clamp(value, 3, 21);
  if (window_ % 2 == 0) {
    ++window_;
  }
}

void HampelTransformer::set_n_sigma(float value) { n_sigma_ = std::clamp(value, 1.0f, 10.0f); }

namespace {

// The median and the median absolute deviation of a window's values, in order. The
// deviations grow outward from the median, so the middle ones are found by merging the two
// sides for half the window.
struct Spread {
  float median;
  float mad;
};

Spread spread_of(const detail::SortedWindow<float>& v) {
  const std::size_t count = v.size();
  const std::size_t half = count / 2;
  const float median = count % 2 == 1 ? v[half] : (v[half - 1] + v[half]) / 2.0f;
  const auto* first_not_below = std::lower_bound(v.begin(), v.end(), median);
  std::size_t right = static_cast<std::size_t>(first_not_below - v.begin());
  std::size_t left = right;  // v[left - 1] is the next value below the median
  float previous = 0.0f;
  float current = 0.0f;
  for (std::size_t rank = 0; rank <= half; ++rank) {
    previous = current;
    if (right == count || (left > 0 && median - v[left - 1] <= v[right] - median)) {
      current = median - v[left - 1];
      --left;
    } else {
      current = v[right] - median;
      ++right;
    }
  }
  const float mad = count % 2 == 1 ? current : (previous + current) / 2.0f;
  return {median, mad};
}

}  // namespace

void HampelTransformer::apply(devices::ScanFrame& frame) {
  auto& d = frame.result.distances;
  if (d.empty()) {
    return;
  }
  input_.assign(d.begin(), d.end());
  const auto& s = input_;
  detail::SortedWindow<float> window_values;
  window_values.slide(s, static_cast<std::size_t>(window_ / 2), [&](std::size_t i) {
    if (s[i] == 0 || window_values.size() < 3) {
      return;
    }
    const Spread spread = spread_of(window_values);
    if (std::fabs(static_cast<float>(s[i]) - spread.median) > spread.mad * 1.4826f * n_sigma_) {
      const float replaced = std::clamp(spread.median + 0.5f, 0.0f, 65535.0f);
      d[i] = static_cast<std::uint16_t>(replaced);
    }
  });
}

}  // namespace kv::transformers
