#pragma once
// Helpers shared by the built-in filters.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kv/devices/scan_frame.h"
#include "kv/simulation/transformer.h"

namespace kv::transformers::detail {

// Rounds halves away from zero and stores the value as a 16-bit distance.
inline std::uint16_t round_to_u16(double value, double low = 0.0) {
  const double clamped = std::clamp(value, low, 65535.0);
  return static_cast<std::uint16_t>(std::round(clamped));
}

// The beam direction of every step. A negative step count gives empty tables.
inline void fill_direction_tables(const simulation::SensorGeometry& geometry,
                                  std::vector<float>& cos_table, std::vector<float>& sin_table) {
  const auto count = static_cast<std::size_t>(std::max(geometry.step_count, 0));
  cos_table.resize(count);
  sin_table.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const float theta = geometry.angle_min_rad + static_cast<float>(i) * geometry.step_angle_rad;
    cos_table[i] = std::cos(theta);
    sin_table[i] = std::sin(theta);
  }
}

// Clears the echo records of the steps that have no distance, when the scan carries one
// record a step.
inline void empty_echoes_of_zero_steps(devices::ScanResult& result) {
  const std::size_t n = result.distances.size();
  if (n == 0 || result.echoes.size() != n) {
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (result.distances[i] == 0 && result.echoes[i].count != 0) {
      result.echoes[i] = devices::EchoRecord{};
    }
  }
}

// The step range [i - half, i + half] cut to the list.
struct Neighbourhood {
  std::size_t first;
  std::size_t last;
};
inline Neighbourhood neighbourhood(std::size_t i, std::int64_t half, std::size_t n) {
  const auto index = static_cast<std::int64_t>(i);
  const auto count = static_cast<std::int64_t>(n);
  const std::int64_t first = std::max<std::int64_t>(0, index - half);
  const std::int64_t last = std::min<std::int64_t>(count - 1, index + half);
  return {static_cast<std::size_t>(first), static_cast<std::size_t>(last)};
}

// The non-zero values of a window of steps, kept in ascending order while the window slides
// along the list: each step costs two shifts of at most kCapacity values instead of a
// selection over the whole window. Callers keep their windows at kCapacity steps or fewer.
template <class T>
class SortedWindow {
 public:
  static constexpr std::size_t kCapacity = 21;

  std::size_t size() const { return count_; }
  const T* begin() const { return values_.data(); }
  const T* end() const { return values_.data() + count_; }
  T operator[](std::size_t index) const { return values_[index]; }

  // Calls visit(i) for every step of s with the window holding the non-zero values of the
  // steps [i - half, i + half], cut to the list.
  template <class Visit>
  void slide(const std::vector<std::uint16_t>& s, std::size_t half, Visit visit) {
    count_ = 0;
    const std::size_t n = s.size();
    for (std::size_t k = 0; k < n && k <= half; ++k) {
      insert_(s[k]);
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (i > half) {
        erase_(s[i - half - 1]);
      }
      if (i > 0 && i + half < n) {
        insert_(s[i + half]);
      }
      visit(i);
    }
  }

 private:
  void insert_(std::uint16_t raw) {
    if (raw == 0 || count_ == kCapacity) {
      return;
    }
    const T value = static_cast<T>(raw);
    T* first = values_.data();
    T* at = std::upper_bound(first, first + count_, value);
    std::copy_backward(at, first + count_, first + count_ + 1);
    *at = value;
    ++count_;
  }

  void erase_(std::uint16_t raw) {
    if (raw == 0) {
      return;
    }
    const T value = static_cast<T>(raw);
    T* first = values_.data();
    T* at = std::lower_bound(first, first + count_, value);
    if (at == first + count_ || *at != value) {
      return;
    }
    std::copy(at + 1, first + count_, at);
    --count_;
  }

  std::array<T, kCapacity> values_{};
  std::size_t count_ = 0;
};

}  // namespace kv::transformers::detail
