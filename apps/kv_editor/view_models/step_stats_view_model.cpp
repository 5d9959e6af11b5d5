/*
 * Collects one sample per tracked step from each new scan frame and turns the stored windows into
 * figures. take appends to the histories and trims them to the window; stats summarises one step
 * on demand, while compute_step_stats_rows rebuilds the whole table, row by row, then widens the
 * column extremes. The row code shares the table's buffers, so each row overwrites the working
 * values of the one before. Histories and references live in separate maps, and a reference can
 * exist for a step that is not tracked.
 */
#include "view_models/step_stats_view_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

namespace kv::editor {

void StepStatsViewModel::set_window_size(std::size_t samples) {
  // A size of 0 becomes 1, so a tracked step can hold its latest sample. Trimming here makes a
  // smaller window take effect at once, without waiting for the next frame.
  window_ = std::clamp<std::size_t>(samples, 1, kMaxWindow);
  for (auto& [step, history] : tracked_) trim_(history);
}

void StepStatsViewModel::set_window_from_edit(std::int64_t typed) {
  // The clamp happens while the value is still signed: a negative number cast to size_t first
  // would become huge and end at the upper limit. Typing -5 gives 10, and 50000 gives 10000.
  const std::int64_t clamped =
      std::clamp<std::int64_t>(std::max<std::int64_t>(typed, 0), kEditWindowMin, kEditWindowMax);
  set_window_size(static_cast<std::size_t>(clamped));
}

void StepStatsViewModel::trim_(History& history) const {
  while (history.size() > window_) history.pop_front();
}

void StepStatsViewModel::track(std::uint16_t step) { tracked_.try_emplace(step); }

void StepStatsViewModel::track_range(std::int64_t first, std::int64_t last) {
  constexpr std::int64_t kTop = std::numeric_limits<std::uint16_t>::max();
  // Ordering the ends comes before the clamp, so 70000 and 65530 give the six steps 65530 to
  // 65535.
  const std::int64_t lo = std::clamp<std::int64_t>(std::min(first, last), 0, kTop);
  const std::int64_t hi = std::clamp<std::int64_t>(std::max(first, last), 0, kTop);
  // A wide counter: one of 16 bits would wrap at the top index and never end.
  for (std::int64_t index = lo; index <= hi; ++index) track(static_cast<std::uint16_t>(index));
}

// The reference stays, so tracking the step again finds it; remove_step drops both.
void StepStatsViewModel::untrack(std::uint16_t step) { tracked_.erase(step); }

void StepStatsViewModel::remove_step(std::uint16_t step) {
  tracked_.erase(step);
  references_.erase(step);
}

std::vector<std::uint16_t> StepStatsViewModel::tracked_steps() const {
  std::vector<std::uint16_t> steps;
  steps.reserve(tracked_.size());
  for (const auto& entry : tracked_) steps.push_back(entry.first);
  // The map has no order of its own, and the table relies on ascending steps.
  std::sort(steps.begin(), steps.end());
  return steps;
}

const StepStatsViewModel::History* StepStatsViewModel::history(std::uint16_t step) const {
  const auto it = tracked_.find(step);
  // The pointer survives the tracking of further steps, since a rehash does not move the map's
  // elements, but not the untracking of this one.
  return it != tracked_.end() ? &it->second : nullptr;
}

void StepStatsViewModel::clear_histories() {
  for (auto& entry : tracked_) entry.second.clear();
}

bool StepStatsViewModel::take(const kv::devices::ScanFrame& frame) {
  // Only equality with the last sequence counts as a repeat, so a lower number, as after a
  // restarted count, is still accepted. Clearing the histories does not reset it, so the same
  // frame is not taken twice.
  if (frame.frame_sequence != 0 && frame.frame_sequence == last_sequence_) return false;
  last_sequence_ = frame.frame_sequence;
  const auto& result = frame.result;
  const std::size_t steps = result.distances.size();
  // Intensities and echoes are read by the distance index, so they are used only when their lists
  // are exactly as long; otherwise those sample fields stay 0.
  const bool with_intensity = result.intensities.size() == steps;
  const bool multi_echo = !result.echoes.empty() && result.echoes.size() == steps;
  for (auto& [step, history] : tracked_) {
    if (step >= steps) continue;
    StepSample sample;
    sample.distance = result.distances[step];
    sample.intensity = with_intensity ? result.intensities[step] : 0;
    if (multi_echo) {
      const auto& echo = result.echoes[step];
      sample.echo_distances = echo.distance;
      sample.echo_intensities = echo.intensity;
      sample.echo_count = echo.count;
    }
    sample.sequence = frame.frame_sequence;
    history.push_back(sample);
    trim_(history);
  }
  return true;
}

// Distances 0, 100 and 300 give three samples, one dropout, mean 200 and deviation 100: the mean
// square 50000 less the squared mean 40000 leaves 10000.
StepStats StepStatsViewModel::stats(std::uint16_t step) const {
  StepStats out;
  const auto* samples = history(step);
  if (samples == nullptr) return out;
  out.samples = samples->size();
  double sum = 0.0;
  double sum_sq = 0.0;
  std::size_t valid = 0;
  for (const StepSample& sample : *samples) {
    const float mm = sample.distance;
    if (sample.distance == 0) {
      ++out.dropouts;
      continue;
    }
    // The first valid sample seeds both extremes; starting from the default 0 would pin the
    // minimum there.
    out.min_mm = valid == 0 ? mm : std::min(out.min_mm, mm);
    out.max_mm = valid == 0 ? mm : std::max(out.max_mm, mm);
    sum += mm;
    sum_sq += static_cast<double>(mm) * mm;
    ++valid;
  }
  if (valid == 0) return out;
  const double mean = sum / static_cast<double>(valid);
  // Rounding can push the difference slightly below zero for nearly equal samples, and its square
  // root would be NaN.
  const double variance = std::max(0.0, sum_sq / static_cast<double>(valid) - mean * mean);
  out.mean_mm = static_cast<float>(mean);
  out.stddev_mm = static_cast<float>(std::sqrt(variance));
  return out;
}

float StepStatsViewModel::reference_mm(std::uint16_t step) const {
  const auto it = references_.find(step);
  return it != references_.end() ? it->second : 0.0F;
}

void StepStatsViewModel::set_reference(std::uint16_t step, float mm) {
  // A reference of 0 (or a value that is no distance at all) is the same as none.
  if (!(mm > 0.0F) || !std::isfinite(mm)) {
    // The negated comparison also brings NaN here, because NaN is not greater than 0.
    references_.erase(step);
    return;
  }
  references_[step] = mm;
}

float quantile_sorted(std::span<const float> sorted, double p) {
  const std::size_t n = sorted.size();
  if (n == 0) return 0.0F;
  if (n == 1) return sorted[0];
  // The rank may fall between two elements: for 10, 20, 30, 40 and p 0.25 it is 0.75, giving 17.5.
  // p has to lie within 0 to 1.
  const double h = static_cast<double>(n - 1) * p;
  const double floor_h = std::floor(h);
  const auto i = static_cast<std::size_t>(floor_h);
  // At p = 1 the index is already the last element, so its neighbour must not run past the end.
  const std::size_t next = std::min(i + 1, n - 1);
  return static_cast<float>(sorted[i] + (sorted[next] - sorted[i]) * (h - floor_h));
}

RobustStats robust_stats(std::span<const float> values, std::vector<float>& scratch) {
  RobustStats out;
  out.count = values.size();
  if (values.empty()) return out;
  scratch.assign(values.begin(), values.end());
  std::sort(scratch.begin(), scratch.end());
  out.median = quantile_sorted(scratch, 0.5);
  out.q1 = quantile_sorted(scratch, 0.25);
  out.q3 = quantile_sorted(scratch, 0.75);
  // The deviations overwrite the sorted values, so the median and quartiles have to be read first.
  // Taking absolute values breaks the order, hence the second sort.
  for (float& value : scratch) value = std::fabs(value - out.median);
  std::sort(scratch.begin(), scratch.end());
  out.mad = quantile_sorted(scratch, 0.5);
  return out;
}

namespace {

// Two 8-bit passes of a least-significant-digit radix sort: distances are 16-bit, and a window
// of ten thousand samples per step every 0.2 s is too many for comparison sorts.
void sort_distances(std::vector<std::uint16_t>& keys, std::vector<std::uint16_t>& scratch) {
  scratch.resize(keys.size());
  for (int shift = 0; shift < 16; shift += 8) {
    // Counts are stored one slot up, so the running sum leaves each bucket's start at its own
    // index. For digits 2, 0, 2, bucket 0 starts at 0 and bucket 2 at 1.
    std::array<std::size_t, 257> offsets{};
    for (const std::uint16_t key : keys) ++offsets[((key >> shift) & 0xFFU) + 1U];
    for (std::size_t bucket = 1; bucket < offsets.size(); ++bucket) {
      offsets[bucket] += offsets[bucket - 1];
    }
    // Reading forwards keeps equal digits in their earlier order; the high-byte pass needs that to
    // preserve the low-byte order. After two swaps the result is back in `keys`.
    for (const std::uint16_t key : keys) scratch[offsets[(key >> shift) & 0xFFU]++] = key;
    keys.swap(scratch);
  }
}

// The same figures as robust_stats over ascending values: the deviations from the median are
// the values below it read backwards and those above it read forwards, two ascending runs
// that a merge puts in order without a second sort.
RobustStats robust_stats_of_sorted(const std::vector<float>& sorted,
                                   std::vector<float>& deviations) {
  RobustStats out;
  out.count = sorted.size();
  if (sorted.empty()) return out;
  out.median = quantile_sorted(sorted, 0.5);
  out.q1 = quantile_sorted(sorted, 0.25);
  out.q3 = quantile_sorted(sorted, 0.75);
  // For 1, 2, 4, 8, 16 the median is 4 and the split is index 2. The runs 2, 3 and 0, 4, 12 merge
  // to 0, 2, 3, 4, 12, so the MAD is 3.
  const auto split = static_cast<std::size_t>(
      std::lower_bound(sorted.begin(), sorted.end(), out.median) - sorted.begin());
  deviations.resize(sorted.size());
  std::size_t below = split;
  std::size_t above = split;
  for (float& slot : deviations) {
    // The two bounds tests let either run finish alone once the other is used up.
    const bool take_below =
        below > 0 && (above == sorted.size() || std::fabs(sorted[below - 1] - out.median) <=
                                                    std::fabs(sorted[above] - out.median));
    slot = take_below ? std::fabs(sorted[--below] - out.median)
                      : std::fabs(sorted[above++] - out.median);
  }
  out.mad = quantile_sorted(deviations, 0.5);
  return out;
}

void widen(StepStatsSummary::Span& span, bool& seen, float value) {
  if (!seen) {
    span = {value, value};
    seen = true;
    return;
  }
  span.min = std::min(span.min, value);
  span.max = std::max(span.max, value);
}

void compute_row(StepStatsRow& row, const StepStatsViewModel::History& history, float reference,
                 StepStatsTable& table) {
  const std::uint16_t step = row.step;
  // The label is moved out before the row is reset and moved back later, so its buffer can be
  // reused.
  std::string label = std::move(row.range_label);
  row = StepStatsRow{};
  row.step = step;
  row.count = history.size();
  label.clear();
  if (history.empty()) {
    row.range_label = std::move(label);
    return;
  }
  const double n = static_cast<double>(history.size());
  double sum = 0.0;
  table.sorted.clear();
  for (const StepSample& sample : history) {
    sum += sample.distance;
    table.sorted.push_back(sample.distance);
  }
  const double mean = sum / n;
  row.mean = static_cast<float>(mean);
  sort_distances(table.sorted, table.sort_scratch);
  table.values.assign(table.sorted.begin(), table.sorted.end());
  row.min = table.values.front();
  row.max = table.values.back();
  // One sample would make the divisor n - 1 zero.
  if (history.size() >= 2) {
    double squares = 0.0;
    for (const StepSample& sample : history) {
      const double delta = static_cast<float>(sample.distance) - row.mean;
      squares += delta * delta;
    }
    row.std = static_cast<float>(std::sqrt(squares / (n - 1.0)));
  }
  row.robust = robust_stats_of_sorted(table.values, table.deviations);
  // reference_mm returns 0 for a step without a reference, which leaves the error figures and
  // their flags unset. Samples 98, 102 and 100 against 99 give an RMS error of about 1.91 and a
  // peak of 3.
  if (reference > 0.0F) {
    double squares = 0.0;
    float peak = 0.0F;
    for (const StepSample& sample : history) {
      const float error = static_cast<float>(sample.distance) - reference;
      squares += static_cast<double>(error) * error;
      peak = std::max(peak, std::fabs(error));
    }
    row.rms_error = static_cast<float>(std::sqrt(squares / n));
    row.max_error = peak;
    row.has_rms_error = true;
    row.has_max_error = true;
  }
  // Equal extremes would divide by zero in the scale, so a constant window has no histogram and an
  // empty label.
  if (history.size() > 1 && row.max > row.min) {
    const double scale = static_cast<double>(kStepHistogramBins) / (row.max - row.min);
    for (const float value : table.values) {
      const double at = std::floor(scale * (value - row.min));
      // The maximum lands one past the last bin and is pulled back. With a range of 100 to 132 the
      // scale is 0.5, so 131 falls in bin 15, and 132 goes from 16 to 15.
      const auto bin = static_cast<std::size_t>(
          std::clamp(at, 0.0, static_cast<double>(kStepHistogramBins - 1)));
      row.bins[bin] += 1.0F;
    }
    row.hist_min = row.min;
    row.hist_max = row.max;
    row.has_histogram = true;
    char text[40];
    std::snprintf(text, sizeof text, "%.0f..%.0f mm  d=%.0f", static_cast<double>(row.min),
                  static_cast<double>(row.max), static_cast<double>(row.max - row.min));
    label.assign(text);
  }
  row.range_label = std::move(label);
}

}  // namespace

void compute_step_stats_rows(StepStatsViewModel& model) {
  StepStatsTable& table = model.table;
  table.order = model.tracked_steps();
  // Resizing keeps the existing rows, and with them their label buffers.
  table.rows.resize(table.order.size());
  table.summary = StepStatsSummary{};
  StepStatsSummary& summary = table.summary;
  bool seen_rms = false;
  bool seen_peak = false;
  for (std::size_t i = 0; i < table.order.size(); ++i) {
    StepStatsRow& row = table.rows[i];
    row.step = table.order[i];
    // The history cannot be null, as the order was just read from the tracked steps.
    compute_row(row, *model.history(row.step), model.reference_mm(row.step), table);
    if (row.count == 0) continue;
    const bool seen = summary.any;
    for (auto [span, value] :
         {std::pair{&summary.mean, row.mean}, std::pair{&summary.min, row.min},
          std::pair{&summary.max, row.max}, std::pair{&summary.median, row.robust.median},
          std::pair{&summary.mad, row.robust.mad},
          std::pair{&summary.iqr, row.robust.q3 - row.robust.q1}}) {
      // Each span gets its own copy of the flag, because widen sets it; a shared one would make
      // the second span merge with its default 0 on the first row.
      bool span_seen = seen;
      widen(*span, span_seen, value);
    }
    summary.any = true;
    // A single sample's deviation is a placeholder 0 and would drag the column minimum down.
    if (row.count > 1) widen(summary.std, summary.any_std, row.std);
    if (row.has_rms_error) widen(summary.rms_error, seen_rms, row.rms_error);
    if (row.has_max_error) widen(summary.max_error, seen_peak, row.max_error);
  }
  summary.any_rms_error = seen_rms;
  summary.any_max_error = seen_peak;
}

}  // namespace kv::editor
