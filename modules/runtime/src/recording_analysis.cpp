/*
 * Walks a decoded recording once to fill per-frame figures and whole-recording statistics, then
 * runs a series of checks over those results and stores what they find as issues. Issues sit in
 * two forms behind one index: single entries with their own text, and runs, which keep a set of
 * frames under shared attributes and format their text only when read. Segments map an index to
 * either form in insertion order. The checks depend on the figures, so they come after the frame
 * pass. Separate helpers parse log times and bin a single frame into histograms.
 */
#include "kv/replay/recording_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <stdexcept>

namespace kv::replay {
namespace {

// A first echo this close to the range limit counts as near maximum. With a limit of 10000 mm,
// 9950 counts and 9949 does not.
constexpr std::uint32_t kNearMaxMm = 50;

std::string percent_text(double p) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%f", p);
  return buf;
}

// Takes frame j against its predecessor, so j must be at least 1. The product is also reduced
// modulo 2^32: a stamp that goes back by 1 ms yields 4294966296 us.
std::uint32_t frame_gap_us(const LwrRecording& r, std::size_t j) {
  // Unsigned 32-bit on purpose: a decreasing stamp shows as a huge gap.
  return (r.frames.timestamp_ms(j) - r.frames.timestamp_ms(j - 1)) * 1000u;
}

// Both divisions truncate: 260000 us against a nominal 100 ms reads as 260 ms and ~2x. A nominal
// period of 0 gives ratio 0 instead of a division by zero.
std::string frame_gap_message(std::uint32_t gap_us, std::uint32_t nominal_ms) {
  const std::uint32_t g = gap_us / 1000;
  const std::uint32_t ratio = nominal_ms == 0 ? 0 : g / nominal_ms;
  return "\xce\x94t " + std::to_string(g) + " ms (~" + std::to_string(ratio) + "x nominal " +
         std::to_string(nominal_ms) + " ms)";
}

// Reads 0 past the end of the list, so a run's message can still be formed when no figures are
// attached.
template <class T>
std::uint64_t figure_at(const std::vector<T>& list, std::uint64_t frame) {
  return frame < list.size() ? list[frame] : 0;
}

using Severity = RecordingIssue::Severity;

}  // namespace

// Goes through push_back so that the segments and the total count are built along with the
// entries.
RecordingIssues::RecordingIssues(std::initializer_list<RecordingIssue> issues) {
  for (const auto& issue : issues) push_back(issue);
}

// Clearing first makes the new entries start at index 0. The link to the figures is left as it
// was, since clear() does not touch it.
RecordingIssues& RecordingIssues::operator=(std::initializer_list<RecordingIssue> issues) {
  clear();
  for (const auto& issue : issues) push_back(issue);
  return *this;
}

// Neighbouring single issues share one segment because they are also neighbours in listed_; a new
// segment starts only at the beginning or after a run. Three pushes, a run of 5 frames and one
// more push give segments starting at 0, 3 and 8, the last pointing at listed_[3].
void RecordingIssues::push_back(RecordingIssue issue) {
  listed_.push_back(std::move(issue));
  if (segments_.empty() || segments_.back().run)
    segments_.push_back({size_, listed_.size() - 1, false});
  // Raised only after the segment is stored, because a segment's start is the index of its first
  // issue.
  ++size_;
}

// The four members describe one another and must be emptied together; a leftover segment would
// point into an empty vector.
void RecordingIssues::clear() noexcept {
  segments_.clear();
  listed_.clear();
  runs_.clear();
  size_ = 0;
}

// Opens a run that the caller fills with frames and then closes with end_run_. The reference
// points into runs_, so it must not be used after another run is added. Runs cannot nest, as
// end_run_ closes whichever is last. Until then the frames have no index and are not counted in
// size_.
RecordingIssues::Run& RecordingIssues::begin_run_(RecordingIssue::Kind kind,
                                                  RecordingIssue::Kind other_kind,
                                                  RecordingIssue::Severity severity,
                                                  std::uint64_t frames) {
  Run& run = runs_.emplace_back();
  run.kind = kind;
  run.other_kind = other_kind;
  run.severity = severity;
  run.frames = FrameSet(frames);
  run.other = FrameSet(frames);
  return run;
}

// Closes the last run and gives its frames a block of consecutive indices, starting at the current
// size_.
void RecordingIssues::end_run_() {
  Run& run = runs_.back();
  // A run without frames is dropped. Its segment would have no length and would share its start
  // with the next one, which breaks the rule that each index belongs to one segment.
  if (run.frames.empty()) {
    runs_.pop_back();
    return;
  }
  run.frames.seal();
  run.other.seal();
  run.wide_step_counts.shrink_to_fit();
  segments_.push_back({size_, runs_.size() - 1, true});
  // One issue per frame in the set. Frames in the second set are part of the first, so they are
  // not added again.
  size_ += static_cast<std::size_t>(run.frames.size());
}

// Composes the text of one frame's issue from the per-frame figures, so a run with thousands of
// frames holds no strings. The run itself supplies only what those lists lack: the expected step
// count and counts too large for them.
std::string RecordingIssues::run_message_(const Run& run, RecordingIssue::Kind kind,
                                          std::uint64_t frame) const {
  using Kind = RecordingIssue::Kind;
  // Stands in when no figures are attached, so the lookups below need no null checks.
  static const RecordingFigures kNone;
  const RecordingFigures& f = figures_ != nullptr ? *figures_ : kNone;
  switch (kind) {
    case Kind::FrameGap:
      return frame_gap_message(static_cast<std::uint32_t>(figure_at(f.gap_us, frame)),
                               f.nominal_scan_ms);
    case Kind::UptimeDecreased:
      return "sensor_uptime_ms decreased";
    case Kind::DuplicateUptime:
      return "two neighbours share sensor_uptime_ms";
    case Kind::StepCountMismatch: {
      std::uint64_t steps = figure_at(f.step_count, frame);
      // The list is ordered by frame, and pairing the frame with count 0 finds its first entry. A
      // frame with 70000 steps has 65535 in the figures and its true count here, which then
      // replaces the capped one.
      const auto wide = std::lower_bound(run.wide_step_counts.begin(), run.wide_step_counts.end(),
                                         std::make_pair(frame, std::uint64_t{0}));
      if (wide != run.wide_step_counts.end() && wide->first == frame) steps = wide->second;
      return "frame has " + std::to_string(steps) + " steps, expected " +
             std::to_string(run.expected_steps);
    }
    case Kind::ExcessiveNoReturns:
      // The figure is in hundredths of a percent: 7512 becomes 75.12 and prints as 75.120000%.
      return percent_text(static_cast<double>(figure_at(f.no_return_bp, frame)) / 100.0) +
             "% no-return points in frame";
    // The remaining kinds are stored singly with their own text, so there is nothing to compose
    // for them.
    default:
      return {};
  }
}

// Resolves an index in logarithmic time over the segments. It requires k below size_; with no
// segments there would be nothing in front of the search result to step back to.
RecordingIssue RecordingIssues::issue_(std::size_t k, bool with_message) const {
  // Finds the first segment that starts after k; the one before it holds k. With starts 0, 3 and
  // 8, k = 5 lands in the segment at 3 with offset 2, the third frame of that run.
  const auto after = std::upper_bound(segments_.begin(), segments_.end(), k,
                                      [](std::size_t i, const Segment& s) { return i < s.first; });
  const Segment& segment = *(after - 1);
  const std::size_t offset = k - segment.first;
  if (!segment.run) {
    const RecordingIssue& listed = listed_[segment.index + offset];
    if (with_message) return listed;
    // Rebuilds the entry with an empty message, which avoids copying the stored string.
    return {listed.kind, listed.severity, listed.frame, listed.whole_recording, {}};
  }
  const Run& run = runs_[segment.index];
  const std::uint64_t frame = run.frames.select(offset);
  // The second set marks the frames that carry the run's alternative kind. This lets two kinds
  // share one run and stay interleaved by frame.
  const auto kind = run.other.contains(frame) ? run.other_kind : run.kind;
  return {kind, run.severity, frame, false,
          with_message ? run_message_(run, kind, frame) : std::string()};
}

// Returned by value, as a run's issue exists only while being read. The index is not checked here;
// at() does that.
RecordingIssue RecordingIssues::operator[](std::size_t k) const { return issue_(k, true); }

// For callers that need kind, severity or frame of many issues: the message stays empty and no
// text is formatted.
RecordingIssue RecordingIssues::peek(std::size_t k) const { return issue_(k, false); }

// The issue is a temporary, so its string can be moved out instead of copied.
std::string RecordingIssues::message(std::size_t k) const {
  return std::move(issue_(k, true).message);
}

RecordingIssue RecordingIssues::at(std::size_t k) const {
  if (k >= size_) throw std::out_of_range("recording issue index out of range");
  return (*this)[k];
}

// Expands the runs into one full entry per frame, messages included, so memory grows with the
// number of issues and not with the number of runs.
std::vector<RecordingIssue> RecordingIssues::to_vector() const {
  std::vector<RecordingIssue> all;
  all.reserve(size_);
  for (std::size_t k = 0; k < size_; ++k) all.push_back((*this)[k]);
  return all;
}

// Each run offers its own nearest frame and each single issue its frame; the closest candidate
// wins. Issues about the whole recording are skipped, even those that name a frame. The result is
// empty when nothing lies on that side.
std::optional<std::uint64_t> RecordingIssues::nearest_frame_(std::uint64_t frame,
                                                             bool before) const {
  std::optional<std::uint64_t> best;
  const auto consider = [&best, before](std::uint64_t f) {
    if (!best || (before ? f > *best : f < *best)) best = f;
  };
  for (const Run& run : runs_)
    if (const auto f = before ? run.frames.previous(frame) : run.frames.next(frame)) consider(*f);
  for (const RecordingIssue& issue : listed_) {
    // Backwards is strict, forwards includes the frame itself: with issues at 4 and 9, frame 9
    // gives 4 before and 9 after.
    if (!issue.whole_recording && (before ? issue.frame < frame : issue.frame >= frame))
      consider(issue.frame);
  }
  return best;
}

std::optional<std::uint64_t> RecordingIssues::previous_frame(std::uint64_t frame) const {
  return nearest_frame_(frame, true);
}

std::optional<std::uint64_t> RecordingIssues::next_frame(std::uint64_t frame) const {
  return nearest_frame_(frame, false);
}

// Gathers the frames to mark for each severity. The sets are filled independently, so a frame with
// an error and a warning appears in both, while two warnings on one frame leave a single mark.
RecordingIssues::LocatedFrames RecordingIssues::located_frames(std::uint64_t frame_count) const {
  LocatedFrames located{FrameSet(frame_count), FrameSet(frame_count), FrameSet(frame_count)};
  const auto set_of = [&located](Severity severity) -> FrameSet& {
    switch (severity) {
      case Severity::Error:
        return located.error;
      case Severity::Warning:
        return located.warning;
      // Severities other than error and warning land in the info set.
      default:
        return located.info;
    }
  };
  for (const Run& run : runs_) set_of(run.severity).merge(run.frames);
  for (const RecordingIssue& issue : listed_)
    if (!issue.whole_recording) set_of(issue.severity).insert(issue.frame);
  for (FrameSet* set : {&located.info, &located.warning, &located.error}) set->seal();
  return located;
}

// Counts capacities instead of sizes, because reserved but unused room is allocated too.
std::uint64_t RecordingIssues::held_bytes() const noexcept {
  std::uint64_t bytes = segments_.capacity() * sizeof(Segment) +
                        listed_.capacity() * sizeof(RecordingIssue) +
                        runs_.capacity() * sizeof(Run);
  // A string no larger than an empty one's capacity lives inside the object and is already covered
  // by sizeof. Beyond that, the extra byte is the terminator.
  for (const RecordingIssue& issue : listed_)
    if (issue.message.capacity() > std::string().capacity()) bytes += issue.message.capacity() + 1;
  for (const Run& run : runs_) {
    bytes += run.frames.held_bytes() + run.other.held_bytes() +
             run.wide_step_counts.capacity() * sizeof(run.wide_step_counts[0]);
  }
  return bytes;
}

// Indexing builds run messages on the spot, so a compressed list can be compared with a plain one
// entry by entry. The size check comes first because a[k] does not check its index.
bool operator==(const RecordingIssues& a, const std::vector<RecordingIssue>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < b.size(); ++k)
    if (a[k] != b[k]) return false;
  return true;
}

// Stores distances in units of 8 mm, rounded down, to fit 16 bits: 1003 mm becomes 125, which
// stands for 1000 mm. From 524280 mm upwards the value stays at 65535.
std::uint16_t pack_distance_8mm(std::uint32_t mm) {
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(mm >> 3, 65535));
}

// A full turn is 3600 tenths of a degree. Steps 0 to 1080 at 1440 per turn give 1080 * 3600 / 1440
// = 2700, or 270.0 degrees. The subtraction is widened first so that extreme header values cannot
// overflow it.
std::int64_t fov_tenths_deg(const LwrRecording& r) {
  if (r.total_steps <= 0) return 0;
  return (static_cast<std::int64_t>(r.end_step) - r.start_step) * 3600 / r.total_steps;
}

// Turns a local date and time into milliseconds since the epoch. 0 doubles as the failure result,
// so callers must treat it as no time known.
std::int64_t parse_logtime_ms(std::string_view logtime) {
  // Date, separator and time to the second, as in 2024-01-02T03:04:05, take 19 characters; shorter
  // text cannot be complete.
  if (logtime.size() <= 18) return 0;
  // sscanf needs a terminated string, which a string_view does not promise.
  const std::string text(logtime);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char d1 = 0, d2 = 0, sep = 0, c1 = 0, c2 = 0;
  int consumed = 0;
  // The %n stores how far the scan got and is not counted in the return value, hence 11 for twelve
  // conversions. The character between date and time may be anything, as sep is not checked
  // afterwards.
  if (std::sscanf(text.c_str(), "%d%c%d%c%d%c%d%c%d%c%d%n", &year, &d1, &month, &d2, &day, &sep,
                  &hour, &c1, &minute, &c2, &second, &consumed) != 11)
    return 0;
  if (d1 != '-' || d2 != '-' || c1 != ':' || c2 != ':') return 0;
  long long millis = 0;
  // The digits after the dot are read as a count of milliseconds, so .250 adds 250. An absent or
  // unreadable fraction adds nothing.
  if (static_cast<std::size_t>(consumed) < text.size() && text[consumed] == '.') {
    if (std::sscanf(text.c_str() + consumed + 1, "%lld", &millis) != 1) millis = 0;
  }
  // Any field may be the most negative int: held there rather than overflowing.
  const auto less = [](int value, int k) {
    return value < std::numeric_limits<int>::min() + k ? std::numeric_limits<int>::min()
                                                       : value - k;
  };
  // tm counts years from 1900 and months from 0, so January 2024 is stored as 124 and 0.
  std::tm tm{};
  tm.tm_year = less(year, 1900);
  tm.tm_mon = less(month, 1);
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // Declares the fields to be standard time, so mktime does not decide on daylight saving by
  // itself.
  tm.tm_isdst = 0;
  const std::time_t t = std::mktime(&tm);
  // mktime reports failure as -1, so the second just before the epoch also ends up as 0.
  if (t == static_cast<std::time_t>(-1)) return 0;
  // A file may carry any year and any count of milliseconds: saturate rather than overflow.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t ms = 0;
  // The product overflows in the direction of t, so its sign picks the limit to return.
  if (__builtin_mul_overflow(static_cast<std::int64_t>(t), std::int64_t{1000}, &ms))
    return t < 0 ? kMin : kMax;
  std::int64_t total = 0;
  // Only a milliseconds term pointing outwards can overflow the sum, so here the sign of millis
  // decides.
  if (__builtin_add_overflow(ms, static_cast<std::int64_t>(millis), &total))
    return millis < 0 ? kMin : kMax;
  return total;
}

// Fills the figures and statistics first, then appends issues in the order of the numbered checks
// below. A recording without frames returns the default result with no issues.
RecordingAnalysis analyze_recording(const LwrRecording& r) {
  RecordingAnalysis a;
  const std::size_t n = r.frames.size();
  if (n == 0) return a;

  // A negative period becomes 0, which switches off the frame gap check further down.
  a.nominal_scan_ms = static_cast<std::uint32_t>(std::max(r.scan_msec, 0));
  a.fov_tenths = static_cast<std::uint32_t>(fov_tenths_deg(r));

  if (n >= 2) {
    std::uint32_t lo = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t hi = 0;
    std::uint64_t sum = 0;
    for (std::size_t j = 1; j < n; ++j) {
      const std::uint32_t g = frame_gap_us(r, j);
      lo = std::min(lo, g);
      hi = std::max(hi, g);
      sum += g;
    }
    a.min_gap_us = lo;
    a.max_gap_us = hi;
    // There are n - 1 gaps among n frames. The mean drops its fraction, and the deviations below
    // are taken from that truncated value.
    a.mean_gap_us = static_cast<std::uint32_t>(sum / (n - 1));
    // The spread needs the finished mean, hence a second loop. Dividing by n - 1 is dividing by
    // the number of gaps: 90000 and 110000 us give a mean of 100000 and a deviation of 10000.
    double squares = 0.0;
    for (std::size_t j = 1; j < n; ++j) {
      const double d = static_cast<double>(frame_gap_us(r, j)) - a.mean_gap_us;
      squares += d * d;
    }
    a.gap_stddev_us = std::sqrt(squares / static_cast<double>(n - 1));
  }

  // Every list gets one slot per frame so that the frame number is the index. Frame 0 has no
  // predecessor and keeps a gap of 0.
  a.gap_us.assign(n, 0);
  a.no_return_bp.assign(n, 0);
  a.min_distance_8mm.assign(n, 0);
  a.mean_distance_8mm.assign(n, 0);
  a.max_distance_8mm.assign(n, 0);
  a.step_count.assign(n, 0);
  a.multi_echo_pct.assign(n, 0);

  // Without a positive limit nothing can be near it; 0 turns off the near-maximum count in the
  // loop.
  const std::uint64_t max_mm = static_cast<std::uint64_t>(std::max(r.max_distance, 0));
  // Indexed by echo count, so slot 0 stays unused.
  std::uint64_t echo_class[4] = {0, 0, 0, 0};
  std::uint64_t returns_total = 0;
  std::uint64_t no_returns_total = 0;
  std::uint64_t near_max = 0;
  double intensity_sum = 0.0;
  std::uint64_t intensity_count = 0;

  for (std::size_t j = 0; j < n; ++j) {
    const LwrFrameView frame = r.frames[j];
    const std::size_t steps = frame.step_count();
    if (j >= 1) a.gap_us[j] = frame_gap_us(r, j);
    a.step_count[j] = static_cast<std::uint16_t>(std::min<std::size_t>(steps, 65535));
    std::uint64_t returns = 0;
    std::uint64_t no_returns = 0;
    std::uint64_t multi = 0;
    std::uint64_t distance_sum = 0;
    // Starts at the largest value so the first return replaces it. It is stored only if the frame
    // had a return; otherwise the frame's distances remain 0.
    std::uint32_t dmin = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t dmax = 0;
    for (const LwrStep& step : frame.steps()) {
      // Echo counts are taken before the no-return test, so a step without a return can still
      // contribute to these two tallies.
      if (step.count >= 1 && step.count <= 3) ++echo_class[step.count];
      if (step.count >= 2) ++multi;
      if (!step.has_return()) {
        ++no_returns;
        continue;
      }
      ++returns;
      // The first echo alone stands for the step's distance, whereas intensity below is gathered
      // from each valid echo.
      const std::uint32_t d = step.echoes[0].distance;
      distance_sum += d;
      dmin = std::min(dmin, d);
      dmax = std::max(dmax, d);
      // Widened to 64 bits so that adding the margin cannot wrap for a very large distance.
      if (max_mm != 0 && std::uint64_t{d} + kNearMaxMm >= max_mm) ++near_max;
      // The echo count comes from the data; capping it at the array size keeps the loop inside the
      // echoes.
      const std::size_t slots = std::min<std::size_t>(step.count, step.echoes.size());
      for (std::size_t e = 0; e < slots; ++e) {
        if (step.echoes[e].invalid) continue;
        intensity_sum += step.echoes[e].intensity;
        ++intensity_count;
      }
    }
    if (returns > 0) {
      a.min_distance_8mm[j] = pack_distance_8mm(dmin);
      a.mean_distance_8mm[j] =
          pack_distance_8mm(static_cast<std::uint32_t>(distance_sum / returns));
      a.max_distance_8mm[j] = pack_distance_8mm(dmax);
    }
    if (steps != 0) {
      // Hundredths of a percent: 45 empty steps out of 1081 give 450000 / 1081 = 416, or 4.16%.
      a.no_return_bp[j] =
          static_cast<std::uint16_t>(std::min<std::uint64_t>(no_returns * 10000 / steps, 10000));
      a.multi_echo_pct[j] = static_cast<std::uint8_t>(multi * 100 / steps);
    }
    returns_total += returns;
    no_returns_total += no_returns;
  }

  // Based on step totals, so a frame with more steps weighs more than it would in an average of
  // the per-frame percentages.
  if (returns_total + no_returns_total != 0)
    a.no_return_pct = static_cast<double>(no_returns_total) * 100.0 /
                      static_cast<double>(returns_total + no_returns_total);
  if (returns_total != 0)
    a.near_max_pct = static_cast<double>(near_max) * 100.0 / static_cast<double>(returns_total);
  // The three shares are relative to steps with one to three echoes, not to all steps.
  const std::uint64_t classes = echo_class[1] + echo_class[2] + echo_class[3];
  if (classes != 0) {
    a.one_echo_pct = static_cast<double>(echo_class[1]) * 100.0 / static_cast<double>(classes);
    a.two_echo_pct = static_cast<double>(echo_class[2]) * 100.0 / static_cast<double>(classes);
    a.three_echo_pct = static_cast<double>(echo_class[3]) * 100.0 / static_cast<double>(classes);
  }
  if (intensity_count != 0) a.mean_intensity = intensity_sum / static_cast<double>(intensity_count);

  using Kind = RecordingIssue::Kind;
  RecordingIssues& issues = a.issues;
  auto add = [&issues](Kind kind, Severity severity, std::uint64_t frame, bool whole,
                       std::string message) {
    issues.push_back({kind, severity, frame, whole, std::move(message)});
  };

  // 1. Frame gaps beyond one and a half nominal periods.
  const auto threshold = static_cast<std::uint64_t>(a.nominal_scan_ms * 1000.0 * 1.5);
  // The threshold is in microseconds and must be exceeded: a nominal 25 ms gives 37500, so a 37 ms
  // gap passes and 38 ms is reported. A stamp going slightly backwards is caught too, through its
  // wrapped gap.
  if (threshold != 0 && n >= 2) {
    RecordingIssues::Run& gaps =
        issues.begin_run_(Kind::FrameGap, Kind::FrameGap, Severity::Error, n);
    for (std::size_t j = 1; j < n; ++j)
      if (a.gap_us[j] > threshold) gaps.frames.insert(j);
    issues.end_run_();
  }

  // 2. The sensor's uptime must grow from frame to frame.
  {
    // Both findings share one run, which keeps them in frame order instead of listing one kind
    // after the other.
    RecordingIssues::Run& uptime =
        issues.begin_run_(Kind::UptimeDecreased, Kind::DuplicateUptime, Severity::Warning, n);
    for (std::size_t i = 1; i < n; ++i) {
      const std::uint32_t prev = r.frames.timestamp_ms(i - 1);
      const std::uint32_t cur = r.frames.timestamp_ms(i);
      if (cur < prev) {
        uptime.frames.insert(i);
      } else if (cur == prev) {
        // Entered in both sets: the first makes the frame an issue, the second changes its kind to
        // duplicate.
        uptime.frames.insert(i);
        uptime.other.insert(i);
      }
    }
    issues.end_run_();
  }

  // 3. Wall clock against the sensor's uptime over the whole recording.
  if (n >= 2) {
    const std::int64_t w0 = parse_logtime_ms(r.frames.front().logtime());
    const std::int64_t w1 = parse_logtime_ms(r.frames.back().logtime());
    // Zero means the log time could not be parsed, and a drift against it would be meaningless.
    if (w0 > 0 && w1 > 0) {
      // Unsigned subtraction gives the right span even if the counter wrapped once in between:
      // from 4294967000 to 704 is 1000 ms.
      const std::uint32_t u = r.frames.back().timestamp_ms() - r.frames.front().timestamp_ms();
      // Both are positive, so only the uptime's share can overflow, for a wall clock saturated
      // at either end; such a drift is as large as it can be written.
      std::int64_t signed_drift = 0;
      // The lowest 64-bit value has no positive counterpart for llabs, so it is handled like an
      // overflow.
      const bool overflow =
          __builtin_sub_overflow(w1 - w0, static_cast<std::int64_t>(u), &signed_drift) ||
          signed_drift == std::numeric_limits<std::int64_t>::min();
      const std::int64_t drift =
          overflow ? std::numeric_limits<std::int64_t>::max() : std::llabs(signed_drift);
      // A second of disagreement is tolerated. 60000 ms of wall time against 58500 ms of uptime
      // drifts by 1500 and is reported.
      if (drift > 1000)
        add(Kind::WallClockDrift, Severity::Info, 0, true,
            "wall vs uptime drift " + std::to_string(drift) + " ms");
    }
  }

  // 4. Every frame should hold the header's step range.
  const std::int64_t span = static_cast<std::int64_t>(r.end_step) - r.start_step;
  // Both ends of the range belong to it: steps 0 to 1080 make 1081. An inverted or oversized range
  // yields 0, which skips the check.
  const std::uint64_t expected = span < 0 || span + 1 > std::numeric_limits<std::uint32_t>::max()
                                     ? 0
                                     : static_cast<std::uint64_t>(span + 1);
  if (expected != 0) {
    RecordingIssues::Run& mismatches =
        issues.begin_run_(Kind::StepCountMismatch, Kind::StepCountMismatch, Severity::Warning, n);
    mismatches.expected_steps = expected;
    // Frames must be visited in ascending order, since the message lookup does a binary search on
    // wide_step_counts.
    for (std::size_t j = 0; j < n; ++j) {
      const std::size_t count = r.frames[j].step_count();
      if (count == expected) continue;
      mismatches.frames.insert(j);
      // The per-frame list stops at 65535; the message tells the count itself.
      if (count > 65535) mismatches.wide_step_counts.emplace_back(j, count);
    }
    issues.end_run_();
  }

  // 5. A multi-echo capture that hardly ever sees a second echo.
  if (capture_mode_is_multi_echo(r.capture_mode) && a.two_echo_pct + a.three_echo_pct < 1.0)
    add(Kind::MultiEchoUnderused, Severity::Warning, 0, true,
        "only " + percent_text(a.two_echo_pct + a.three_echo_pct) +
            "% of steps return >=2 echoes (multi-echo capture mode)");

  // 6. Returns piling up at the range limit: the frame with the most of them to jump to.
  if (a.near_max_pct > 5.0) {
    // This walks the steps again, but only for recordings already over the limit, so others do not
    // pay for per-frame counts.
    std::uint64_t best_frame = 0;
    std::uint64_t best = 0;
    for (std::size_t j = 0; j < n; ++j) {
      std::uint64_t near = 0;
      for (const LwrStep& step : r.frames[j].steps())
        if (step.has_return() &&
            static_cast<std::int64_t>(step.echoes[0].distance) + kNearMaxMm >= r.max_distance)
          ++near;
      // The strict comparison keeps the earliest frame when several tie.
      if (near > best) {
        best = near;
        best_frame = j;
      }
    }
    // Marked as concerning the whole recording although it names a frame. That frame is a place to
    // jump to and is left out of the frame searches and severity sets.
    add(Kind::RangeClampAtMax, Severity::Warning, best_frame, true,
        percent_text(a.near_max_pct) + "% of returns within " + std::to_string(kNearMaxMm) +
            " mm of max range");
  }

  // 7. and 8. Frames, and the recording, that mostly see nothing.
  {
    RecordingIssues::Run& empty =
        issues.begin_run_(Kind::ExcessiveNoReturns, Kind::ExcessiveNoReturns, Severity::Warning, n);
    // Exactly half is still accepted: 5000 is not reported, 5001 is.
    for (std::size_t j = 0; j < n; ++j)
      if (a.no_return_bp[j] / 100.0 > 50.0) empty.frames.insert(j);
    issues.end_run_();
  }
  // Judged separately from the frames: a few long empty frames can push the total over half while
  // most frames pass, and the reverse can happen too.
  if (a.no_return_pct > 50.0)
    add(Kind::ExcessiveNoReturns, Severity::Warning, 0, true,
        percent_text(a.no_return_pct) + "% no-return points across recording");

  // 9. An intensity capture whose intensities are all but zero.
  if (capture_mode_has_intensity(r.capture_mode) && a.mean_intensity < 1.0)
    add(Kind::IntensityZero, Severity::Warning, 0, true,
        "mean intensity is ~0 in intensity capture mode");

  return a;
}

// Sorts one frame's first-echo distances and valid echo intensities into 32 bins each. A frame
// number past the end gives an empty result.
FrameHistograms frame_histograms(const LwrRecording& r, std::uint64_t frame) {
  FrameHistograms h;
  if (frame >= r.frames.size()) return h;
  const LwrFrameView view = r.frames[frame];
  // The upper bound is raised to at least one above min_distance, so with a non-negative minimum
  // the bin width below cannot be zero.
  const std::uint32_t lo = static_cast<std::uint32_t>(std::max(r.min_distance, 0));
  const std::uint32_t hi = static_cast<std::uint32_t>(
      std::max<std::int64_t>(r.max_distance, static_cast<std::int64_t>(r.min_distance) + 1));

  // Intensities are scaled to the frame's own maximum, which must be known before the first one is
  // binned.
  for (const LwrStep& step : view.steps()) {
    const std::size_t slots = std::min<std::size_t>(step.count, step.echoes.size());
    for (std::size_t e = 0; e < slots; ++e)
      if (!step.echoes[e].invalid)
        h.max_intensity = std::max(h.max_intensity, step.echoes[e].intensity);
  }
  // Adding one keeps the brightest echo within the last bin: with a maximum of 1000, 1000 * 32 /
  // 1001 is 31. If the maximum is 0, any non-zero divisor puts the zeros into bin 0.
  const std::uint32_t divisor = h.max_intensity == 0 ? 2 : h.max_intensity + 1;

  for (const LwrStep& step : view.steps()) {
    if (!step.has_return()) {
      ++h.no_returns;
      continue;
    }
    ++h.returns;
    // Returns outside the header's range are counted in the edge bins instead of being lost.
    const std::uint32_t d = std::clamp(step.echoes[0].distance, lo, hi);
    // With bounds 100 and 3300, 1700 mm falls into bin 1600 * 32 / 3200 = 16. A distance equal to
    // the upper bound computes to 32 and is held at 31.
    const std::uint32_t bin = (d - lo) * 32u / (hi - lo);
    ++h.distance_bins[std::min<std::uint32_t>(bin, 31)];
    const std::size_t slots = std::min<std::size_t>(step.count, step.echoes.size());
    for (std::size_t e = 0; e < slots; ++e) {
      if (step.echoes[e].invalid) continue;
      const std::uint32_t ibin = step.echoes[e].intensity * 32u / divisor;
      ++h.intensity_bins[std::min<std::uint32_t>(ibin, 31)];
    }
  }
  return h;
}

}  // namespace kv::replay
