#pragma once

// Scans recorded as the provider served them, and their comparison within what another processor
// may change.
//
// The ray tracer picks its kernels by processor and the maths library its builds, so the
// distance of a hit can differ in its last bits from one machine to another. A reported distance
// (whole millimetres, truncated) then moves by one, an intensity by a count, the ground truth's
// distance by thousandths of a millimetre; a ray that meets two walls at their shared corner may
// name the other wall. A real change of a scan does more than that, or does it to more steps:
// the comparison allows the first and reports the second (see Tolerance).
//
// A recording is a small binary file: the text line "kv recorded scan 1", then unsigned LEB128
// numbers, signed ones zigzag-coded: flags (1 multi-echo, 2 ground truth), rounds, steps; per
// round, per step: with multi-echo the echo count, then per reported echo (one slot without
// multi-echo) its distance and intensity; then, with ground truth, per step its distance
// (hundredths of a millimetre), segment and incidence (1e-4 rad); then the mean position of
// every reported echo and the rain drops' count and mean position (micrometres).
// Per-step values are stored as the difference from the same value of the step before, which
// keeps the files small.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "kv/devices/scan_frame.h"
#include "kv/simulation/raycast_scan_provider.h"

namespace kv::simulation::testing {

// What another processor may change in a scan, and what tells a real change.
struct Tolerance {
  // A step moves when its echo count, a reported distance or intensity, or its ground truth
  // differs by more than this.
  static constexpr int kDistanceMm = 2;
  static constexpr int kIntensity = 2;
  static constexpr double kTruthDistanceMm = 0.05;
  static constexpr double kTruthIncidenceRad = 3e-4;
  // So many steps of a round may move: a corner or grazing hit that lands on the other side of
  // an edge, or an echo that crosses a threshold.
  static constexpr double kMovedShare = 0.01;
  // Over the steps that did not move, the mean signed difference of the reported distances and
  // intensities: last-bit differences go either way, a real change (one millimetre more
  // everywhere) one way.
  static constexpr double kDistanceBiasMm = 0.1;
  static constexpr double kIntensityBias = 0.1;
  // The mean position of every reported echo, and the rain drops' count and mean position.
  static constexpr double kEchoMeanMm = 1.0;
  static constexpr double kRainDropsShare = 0.005;
  static constexpr double kRainMeanMm = 5.0;
};

struct RecordedStep {
  std::uint8_t slots = 0;  // the echo count; 1 without multi-echo
  std::array<std::uint16_t, 3> distance{};
  std::array<std::uint16_t, 3> intensity{};
};

struct RecordedTruth {
  std::int64_t distance = 0;  // hundredths of a millimetre
  std::int64_t segment = -1;
  std::int64_t incidence = 0;  // 1e-4 rad
};

struct RecordedRound {
  std::vector<RecordedStep> steps;
  std::vector<RecordedTruth> truth;  // empty without ground truth
  std::int64_t echo_mean_x = 0;      // micrometres, over every reported echo (multi-echo)
  std::int64_t echo_mean_y = 0;
  std::int64_t rain_drops = 0;
  std::int64_t rain_mean_x = 0;  // micrometres
  std::int64_t rain_mean_y = 0;
};

struct Recording {
  bool multiecho = false;
  bool truth = false;
  std::size_t step_count = 0;
  std::vector<RecordedRound> rounds;
};

inline std::int64_t micrometres(double metres) { return std::llround(metres * 1e6); }

// Scans `rounds` times and records what the provider reported, checking on the way what must
// hold on any machine: with multi-echo a step's distance and intensity are its first echo's, and
// the slots past the count repeat the last echo.
inline Recording record_scans(RaycastScanProvider& provider, const std::vector<float>& angles,
                              int rounds, bool multiecho, bool truth) {
  Recording out;
  out.multiecho = multiecho;
  out.truth = truth;
  out.step_count = angles.size();
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    kv::devices::ScanResult scan;
    provider.next_scan(scan, StepWindow{}, angles);
    RecordedRound r;
    const std::size_t n = angles.size();
    EXPECT_EQ(scan.distances.size(), n);
    EXPECT_EQ(scan.intensities.size(), n);
    EXPECT_EQ(scan.echoes.size(), multiecho ? n : 0U);
    double echo_x = 0.0;
    double echo_y = 0.0;
    std::size_t echoes = 0;
    for (std::size_t i = 0; i < n && i < scan.distances.size() && i < scan.intensities.size();
         ++i) {
      RecordedStep step;
      if (!multiecho) {
        step.slots = 1;
        step.distance[0] = scan.distances[i];
        step.intensity[0] = scan.intensities[i];
      } else if (i < scan.echoes.size()) {
        const kv::devices::EchoRecord& e = scan.echoes[i];
        step.slots = std::min<std::uint8_t>(e.count, 3);
        for (std::size_t s = 0; s < step.slots; ++s) {
          step.distance[s] = e.distance[s];
          step.intensity[s] = e.intensity[s];
          echo_x += e.position[s].first;
          echo_y += e.position[s].second;
          ++echoes;
        }
        EXPECT_EQ(scan.distances[i], e.distance[0]) << "step " << i;
        EXPECT_EQ(scan.intensities[i], e.intensity[0]) << "step " << i;
        for (std::size_t s = std::max<std::size_t>(step.slots, 1); s < 3; ++s) {
          const std::size_t last = step.slots == 0 ? 0 : step.slots - 1U;
          EXPECT_EQ(e.distance[s], e.distance[last]) << "step " << i;
          EXPECT_EQ(e.intensity[s], e.intensity[last]) << "step " << i;
          EXPECT_EQ(e.position[s], e.position[last]) << "step " << i;
        }
      }
      r.steps.push_back(step);
    }
    if (echoes > 0) {
      r.echo_mean_x = micrometres(echo_x / static_cast<double>(echoes));
      r.echo_mean_y = micrometres(echo_y / static_cast<double>(echoes));
    }
    if (const auto rain = provider.take_ground_truth()) {
      double x = 0.0;
      double y = 0.0;
      for (const auto& p : rain->points) {
        x += p.x;
        y += p.y;
      }
      const auto drops = static_cast<double>(rain->points.size());
      r.rain_drops = static_cast<std::int64_t>(rain->points.size());
      if (drops > 0) {
        r.rain_mean_x = micrometres(x / drops);
        r.rain_mean_y = micrometres(y / drops);
      }
    }
    if (truth) {
      const auto points = provider.latest_ground_truth();
      EXPECT_NE(points, nullptr);
      for (std::size_t i = 0; points && i < points->points.size(); ++i) {
        const GroundTruthPoint& p = points->points[i];
        r.truth.push_back({std::llround(static_cast<double>(p.distance_mm) * 100.0), p.segment,
                           std::llround(static_cast<double>(p.incidence_rad) * 1e4)});
      }
      EXPECT_EQ(r.truth.size(), n);
    }
    out.rounds.push_back(std::move(r));
  }
  return out;
}

// ---- the file ----

class RecordingWriter {
 public:
  void put(std::uint64_t v) {
    while (v >= 0x80U) {
      bytes_.push_back(static_cast<char>((v & 0x7FU) | 0x80U));
      v >>= 7U;
    }
    bytes_.push_back(static_cast<char>(v));
  }
  void put_signed(std::int64_t v) {
    put((static_cast<std::uint64_t>(v) << 1U) ^ static_cast<std::uint64_t>(v >> 63));
  }
  // A per-step value as its difference from the previous step's value in the same column.
  void put_step(std::size_t column, std::int64_t v) {
    put_signed(v - last_.at(column));
    last_.at(column) = v;
  }
  void new_round() { last_.fill(0); }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  std::array<std::int64_t, 10> last_{};
};

class RecordingReader {
 public:
  // Reads `bytes`, which must outlive the reader.
  explicit RecordingReader(std::string_view bytes) : bytes_(bytes) {}
  bool ok() const { return ok_; }
  bool at_end() const { return at_ == bytes_.size(); }
  std::uint64_t get() {
    std::uint64_t v = 0;
    for (unsigned shift = 0; shift < 64; shift += 7) {
      if (at_ >= bytes_.size()) break;
      const auto byte = static_cast<unsigned char>(bytes_[at_++]);
      v |= static_cast<std::uint64_t>(byte & 0x7FU) << shift;
      if ((byte & 0x80U) == 0) return v;
    }
    ok_ = false;
    return 0;
  }
  std::int64_t get_signed() {
    const std::uint64_t v = get();
    return static_cast<std::int64_t>(v >> 1U) ^ -static_cast<std::int64_t>(v & 1U);
  }
  std::int64_t get_step(std::size_t column) {
    last_.at(column) += get_signed();
    return last_.at(column);
  }
  void new_round() { last_.fill(0); }
  void need(bool condition) { ok_ = ok_ && condition; }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
  std::array<std::int64_t, 10> last_{};
};

inline constexpr char kRecordingMagic[] = "kv recorded scan 1\n";
enum Column : std::size_t { kCount = 0, kDistance = 1, kIntensity = 4, kTruth = 7 };

inline std::string encode(const Recording& rec) {
  RecordingWriter w;
  w.put((rec.multiecho ? 1U : 0U) | (rec.truth ? 2U : 0U));
  w.put(rec.rounds.size());
  w.put(rec.step_count);
  for (std::size_t round = 0; round < rec.rounds.size(); ++round) {
    const RecordedRound& r = rec.rounds[round];
    w.new_round();
    for (std::size_t i = 0; i < rec.step_count; ++i) {
      const RecordedStep step = i < r.steps.size() ? r.steps[i] : RecordedStep{};
      if (rec.multiecho) w.put_step(kCount, step.slots);
      const std::size_t slots = rec.multiecho ? step.slots : 1U;
      for (std::size_t s = 0; s < slots; ++s) {
        w.put_step(kDistance + s, step.distance[s]);
        w.put_step(kIntensity + s, step.intensity[s]);
      }
    }
    if (rec.truth) {
      for (std::size_t i = 0; i < rec.step_count; ++i) {
        const RecordedTruth t = i < r.truth.size() ? r.truth[i] : RecordedTruth{};
        w.put_step(kTruth, t.distance);
        w.put_step(kTruth + 1, t.segment);
        w.put_step(kTruth + 2, t.incidence);
      }
    }
    for (const std::int64_t v :
         {r.echo_mean_x, r.echo_mean_y, r.rain_drops, r.rain_mean_x, r.rain_mean_y}) {
      w.put_signed(v);
    }
  }
  return kRecordingMagic + w.bytes();
}

// Nothing when the bytes are not a whole recording.
inline std::optional<Recording> decode(const std::string& bytes) {
  const std::string magic = kRecordingMagic;
  if (bytes.compare(0, magic.size(), magic) != 0) return std::nullopt;
  RecordingReader in(std::string_view(bytes).substr(magic.size()));
  Recording rec;
  const std::uint64_t flags = in.get();
  rec.multiecho = (flags & 1U) != 0;
  rec.truth = (flags & 2U) != 0;
  const std::uint64_t rounds = in.get();
  rec.step_count = in.get();
  in.need(flags < 4 && rounds <= 16 && rec.step_count <= 100000);
  for (std::uint64_t round = 0; in.ok() && round < rounds; ++round) {
    RecordedRound r;
    in.new_round();
    for (std::size_t i = 0; in.ok() && i < rec.step_count; ++i) {
      RecordedStep step;
      const std::int64_t slots = rec.multiecho ? in.get_step(kCount) : 1;
      in.need(slots >= 0 && slots <= 3);
      step.slots = static_cast<std::uint8_t>(std::clamp<std::int64_t>(slots, 0, 3));
      for (std::size_t s = 0; s < step.slots; ++s) {
        const std::int64_t d = in.get_step(kDistance + s);
        const std::int64_t v = in.get_step(kIntensity + s);
        in.need(d >= 0 && d <= 65535 && v >= 0 && v <= 65535);
        step.distance[s] = static_cast<std::uint16_t>(std::clamp<std::int64_t>(d, 0, 65535));
        step.intensity[s] = static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, 65535));
      }
      r.steps.push_back(step);
    }
    if (rec.truth) {
      for (std::size_t i = 0; in.ok() && i < rec.step_count; ++i) {
        RecordedTruth t;
        t.distance = in.get_step(kTruth);
        t.segment = in.get_step(kTruth + 1);
        t.incidence = in.get_step(kTruth + 2);
        r.truth.push_back(t);
      }
    }
    r.echo_mean_x = in.get_signed();
    r.echo_mean_y = in.get_signed();
    r.rain_drops = in.get_signed();
    r.rain_mean_x = in.get_signed();
    r.rain_mean_y = in.get_signed();
    rec.rounds.push_back(std::move(r));
  }
  if (!in.ok() || !in.at_end()) return std::nullopt;
  return rec;
}

// ---- comparison ----

// How far a scan is from its recording: the largest of each measure over the rounds.
struct Deviation {
  std::string shape;  // what differs in the shape (flags, rounds, steps); empty when alike
  std::size_t moved = 0;
  std::size_t steps = 0;  // per round
  int distance_mm = 0;    // over the steps that did not move
  int intensity = 0;
  double distance_bias_mm = 0.0;
  double intensity_bias = 0.0;
  double truth_distance_mm = 0.0;
  double truth_incidence_rad = 0.0;
  double echo_mean_mm = 0.0;
  double rain_drops_share = 0.0;
  double rain_mean_mm = 0.0;

  bool within_tolerance() const {
    return shape.empty() &&
           static_cast<double>(moved) <= Tolerance::kMovedShare * static_cast<double>(steps) &&
           std::fabs(distance_bias_mm) <= Tolerance::kDistanceBiasMm &&
           std::fabs(intensity_bias) <= Tolerance::kIntensityBias &&
           echo_mean_mm <= Tolerance::kEchoMeanMm &&
           rain_drops_share <= Tolerance::kRainDropsShare && rain_mean_mm <= Tolerance::kRainMeanMm;
  }

  std::string describe() const {
    std::ostringstream s;
    if (!shape.empty()) s << shape << "; ";
    s << moved << " of " << steps << " steps moved (at most "
      << static_cast<std::size_t>(Tolerance::kMovedShare * static_cast<double>(steps))
      << "); elsewhere distances within " << distance_mm << " mm (bias " << distance_bias_mm
      << " mm), intensities within " << intensity << " (bias " << intensity_bias
      << "), ground truth within " << truth_distance_mm << " mm and " << truth_incidence_rad
      << " rad; mean echo position " << echo_mean_mm << " mm off; rain drops "
      << rain_drops_share * 100.0 << " % and " << rain_mean_mm << " mm off";
    return s.str();
  }
};

inline double millimetres_between(std::int64_t ax, std::int64_t ay, std::int64_t bx,
                                  std::int64_t by) {
  return std::hypot(static_cast<double>(ax - bx), static_cast<double>(ay - by)) / 1000.0;
}

inline Deviation compare(const Recording& want, const Recording& got) {
  Deviation dev;
  dev.steps = want.step_count;
  if (want.multiecho != got.multiecho || want.truth != got.truth ||
      want.step_count != got.step_count || want.rounds.size() != got.rounds.size()) {
    std::ostringstream s;
    s << "recorded " << want.rounds.size() << " rounds of " << want.step_count
      << " steps (multi-echo " << want.multiecho << ", ground truth " << want.truth << "), scanned "
      << got.rounds.size() << " of " << got.step_count << " (" << got.multiecho << ", " << got.truth
      << ")";
    dev.shape = s.str();
    return dev;
  }
  for (std::size_t round = 0; round < want.rounds.size(); ++round) {
    const RecordedRound& w = want.rounds[round];
    const RecordedRound& g = got.rounds[round];
    std::size_t moved = 0;
    double distance_sum = 0.0;
    double intensity_sum = 0.0;
    std::size_t distances = 0;
    std::size_t intensities = 0;
    for (std::size_t i = 0; i < want.step_count; ++i) {
      const RecordedStep& a = w.steps.at(i);
      const RecordedStep& b = g.steps.at(i);
      bool step_moved = a.slots != b.slots;
      int distance = 0;
      int intensity = 0;
      double distance_step = 0.0;
      double intensity_step = 0.0;
      std::size_t reported = 0;  // distances reported in either scan (0 = none, or too far)
      for (std::size_t s = 0; !step_moved && s < a.slots; ++s) {
        const int dd = b.distance[s] - a.distance[s];
        const int di = b.intensity[s] - a.intensity[s];
        distance = std::max(distance, std::abs(dd));
        intensity = std::max(intensity, std::abs(di));
        distance_step += dd;
        intensity_step += di;
        if (a.distance[s] != 0 || b.distance[s] != 0) ++reported;
      }
      step_moved =
          step_moved || distance > Tolerance::kDistanceMm || intensity > Tolerance::kIntensity;
      if (want.truth) {
        const RecordedTruth& ta = w.truth.at(i);
        const RecordedTruth& tb = g.truth.at(i);
        const double td = static_cast<double>(std::llabs(tb.distance - ta.distance)) / 100.0;
        const double ti = static_cast<double>(std::llabs(tb.incidence - ta.incidence)) / 1e4;
        if (ta.segment != tb.segment || td > Tolerance::kTruthDistanceMm ||
            ti > Tolerance::kTruthIncidenceRad) {
          step_moved = true;
        } else {
          dev.truth_distance_mm = std::max(dev.truth_distance_mm, td);
          dev.truth_incidence_rad = std::max(dev.truth_incidence_rad, ti);
        }
      }
      if (step_moved) {
        ++moved;
        continue;
      }
      dev.distance_mm = std::max(dev.distance_mm, distance);
      dev.intensity = std::max(dev.intensity, intensity);
      distance_sum += distance_step;
      intensity_sum += intensity_step;
      distances += reported;
      intensities += a.slots;
    }
    dev.moved = std::max(dev.moved, moved);
    const auto mean = [](double sum, std::size_t n) {
      return n == 0 ? 0.0 : sum / static_cast<double>(n);
    };
    const auto larger = [](double kept, double now) {
      return std::fabs(now) > std::fabs(kept) ? now : kept;
    };
    dev.distance_bias_mm = larger(dev.distance_bias_mm, mean(distance_sum, distances));
    dev.intensity_bias = larger(dev.intensity_bias, mean(intensity_sum, intensities));
    dev.echo_mean_mm =
        std::max(dev.echo_mean_mm,
                 millimetres_between(w.echo_mean_x, w.echo_mean_y, g.echo_mean_x, g.echo_mean_y));
    const double drops = static_cast<double>(std::max<std::int64_t>(w.rain_drops, 1));
    dev.rain_drops_share = std::max(
        dev.rain_drops_share, static_cast<double>(std::llabs(g.rain_drops - w.rain_drops)) / drops);
    dev.rain_mean_mm =
        std::max(dev.rain_mean_mm,
                 millimetres_between(w.rain_mean_x, w.rain_mean_y, g.rain_mean_x, g.rain_mean_y));
  }
  return dev;
}

// ---- where the recordings live ----

inline std::filesystem::path recording_path(const std::string& name) {
  return std::filesystem::path(KV_RECORDED_SCANS_DIR) / (name + ".scan");
}

// KV_RECORD_SCANS=1 makes the recorded-scan tests write what they scan into the checkout instead
// of comparing it: the way to take a deliberate change of the scans, by hand, as
//   KV_RECORD_SCANS=1 build/bin/kv_simulation_tests --gtest_filter='RaycastProvider.*AsRecorded'
// and committing the files it rewrote. Nothing else sets it; CI never does.
inline bool recording_scans() {
  const char* v = std::getenv("KV_RECORD_SCANS");
  return v != nullptr && std::string(v) == "1";
}

inline std::optional<Recording> read_recording(const std::string& name) {
  std::ifstream in(recording_path(name), std::ios::binary);
  if (!in) return std::nullopt;
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return decode(bytes);
}

inline void write_recording(const std::string& name, const Recording& rec) {
  std::filesystem::create_directories(recording_path(name).parent_path());
  std::ofstream out(recording_path(name), std::ios::binary | std::ios::trunc);
  const std::string bytes = encode(rec);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << recording_path(name);
}

// Compares `got` with the recording `name` (or records it, see recording_scans).
inline void expect_as_recorded(const std::string& name, const Recording& got) {
  if (recording_scans()) {
    write_recording(name, got);
    const auto back = read_recording(name);
    ASSERT_TRUE(back.has_value()) << recording_path(name);
    EXPECT_TRUE(compare(*back, got).within_tolerance());
    return;
  }
  const auto want = read_recording(name);
  ASSERT_TRUE(want.has_value()) << "no readable recording " << recording_path(name);
  const Deviation dev = compare(*want, got);
  EXPECT_TRUE(dev.within_tolerance()) << name << ": " << dev.describe();
}

}  // namespace kv::simulation::testing
