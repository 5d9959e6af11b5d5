/*
 * Smooths distances by fitting a polynomial to each window of steps by least squares and taking
 * its value at the centre. For a given window and order the fit comes down to fixed weights, so
 * apply recomputes them only after a parameter change and otherwise just sums weights times
 * distances. It reads from a copy, so smoothed values do not feed later windows. Steps whose
 * window is cut by an end of the list or holds a zero keep their distance.
 */
#include "kv/transformers/savitzky_golay_transformer.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "filter_support.h"

namespace kv::transformers {
namespace {

// x^p with 0^0 = 1, for the small integer powers of the normal equations.
double power(double x, std::int32_t p) {
  double result = 1.0;
  for (std::int32_t k = 0; k < p; ++k) {
    result *= x;
  }
  return result;
}

}  // namespace

void SavitzkyGolayTransformer::set_params(std::int32_t window, std::int32_t poly_order) {
  window_ = std::clamp(window, 5, 31);
  // The upper limit is odd, so rounding an even window up cannot pass it.
  if (window_ % 2 == 0) {
    ++window_;
  }
  // An order below the window size leaves no more unknowns than samples, which the fit needs to
  // have one solution.
  poly_order_ = std::clamp(poly_order, 1, std::min(window_ - 1, 4));
}

void SavitzkyGolayTransformer::compute_coefficients_() {
  const std::int32_t c = window_ / 2;
  const std::int32_t m = poly_order_ + 1;
  const auto size = static_cast<std::size_t>(m);
  // The normal equations of the least-squares fit; the first row of their inverse gives
  // the value of the fitted polynomial at the window's centre.
  std::vector<std::vector<double>> a(size, std::vector<double>(size, 0.0));
  for (std::int32_t j = 0; j < m; ++j) {
    for (std::int32_t k = 0; k < m; ++k) {
      double sum = 0.0;
      for (std::int32_t l = 0; l < window_; ++l) {
        sum += power(static_cast<double>(l - c), j + k);
      }
      a[static_cast<std::size_t>(j)][static_cast<std::size_t>(k)] = sum;
    }
  }
  std::vector<double> rhs(size, 0.0);
  // The matrix is symmetric, so solving against the first unit vector gives the first row of its
  // inverse without inverting the whole.
  rhs[0] = 1.0;

  bool singular = false;
  for (std::size_t j = 0; j < size && !singular; ++j) {
    // The largest entry left in the column becomes the pivot, which limits rounding errors among
    // sums of very different size.
    std::size_t pivot = j;
    for (std::size_t r = j + 1; r < size; ++r) {
      if (std::fabs(a[r][j]) > std::fabs(a[pivot][j])) {
        pivot = r;
      }
    }
    if (std::fabs(a[pivot][j]) < 1e-18) {
      singular = true;
      break;
    }
    std::swap(a[pivot], a[j]);
    std::swap(rhs[pivot], rhs[j]);
    for (std::size_t r = j + 1; r < size; ++r) {
      const double factor = a[r][j] / a[j][j];
      for (std::size_t k = j; k < size; ++k) {
        a[r][k] -= factor * a[j][k];
      }
      rhs[r] -= factor * rhs[j];
    }
  }

  coefficients_.assign(static_cast<std::size_t>(window_), 0.0f);
  // Without a usable pivot, a single one at the centre makes the filter return each distance
  // unchanged.
  if (singular) {
    coefficients_[static_cast<std::size_t>(c)] = 1.0f;
  } else {
    std::vector<double> x(size, 0.0);
    for (std::size_t j = size; j-- > 0;) {
      double sum = rhs[j];
      for (std::size_t k = j + 1; k < size; ++k) {
        sum -= a[j][k] * x[k];
      }
      x[j] = sum / a[j][j];
    }
    // Each weight is the solved polynomial evaluated at the sample's offset from the centre.
    // Window 5 with order 2 gives -3, 12, 17, 12 and -3, each over 35.
    for (std::int32_t l = 0; l < window_; ++l) {
      double value = 0.0;
      for (std::int32_t k = 0; k < m; ++k) {
        value += x[static_cast<std::size_t>(k)] * power(static_cast<double>(l - c), k);
      }
      coefficients_[static_cast<std::size_t>(l)] = static_cast<float>(value);
    }
  }
  cached_window_ = window_;
  cached_order_ = poly_order_;
}

void SavitzkyGolayTransformer::apply(devices::ScanFrame& frame) {
  auto& d = frame.result.distances;
  const std::size_t n = d.size();
  const auto window = static_cast<std::size_t>(window_);
  if (n < window) {
    return;
  }
  if (window_ != cached_window_ || poly_order_ != cached_order_ || coefficients_.empty()) {
    compute_coefficients_();
  }
  input_.assign(d.begin(), d.end());
  const auto& s = input_;
  const std::size_t c = window / 2;
  // A run of zero-free steps ends where the next zero is; windows reaching it stay as they are.
  std::size_t next_zero = 0;
  while (next_zero < n && s[next_zero] != 0) {
    ++next_zero;
  }
  for (std::size_t i = c; i + c < n; ++i) {
    const std::size_t first = i - c;
    // The search restarts only once the window has moved past the last zero found, so the scan is
    // searched about once in total.
    if (next_zero < first) {
      next_zero = first;
      while (next_zero < n && s[next_zero] != 0) {
        ++next_zero;
      }
    }
    if (next_zero <= i + c) {
      continue;
    }
    double sum = 0.0;
    for (std::size_t l = 0; l < window; ++l) {
      sum += static_cast<double>(coefficients_[l]) * static_cast<double>(s[first + l]);
    }
    // Some weights can be negative and take the sum out of range; the helper clamps it to 16 bits.
    d[i] = detail::round_to_u16(sum);
  }
}

}  // namespace kv::transformers
