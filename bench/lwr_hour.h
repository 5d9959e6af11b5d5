#pragma once
// The scans and the hour of recording the benchmarks that write or open recordings share: an
// MSR-1A at 40 Hz (1081 steps), written by the recorder's own record writer.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "kv/devices/builtin_profiles.h"
#include "kv/replay/lwr_format.h"

namespace kv::bench {

inline constexpr std::size_t kLwrSteps = 1081;
inline constexpr std::size_t kHourFrames = 60 * 60 * 40;

// Scan k of a made-up but plausible stream: distances over the range, a few no-returns,
// second and third echoes on some steps.
inline kv::devices::ScanResult lwr_scan(std::size_t k, std::int64_t timestamp_ns) {
  kv::devices::ScanResult s;
  s.distances.resize(kLwrSteps);
  s.intensities.resize(kLwrSteps);
  s.echoes.resize(kLwrSteps);
  for (std::size_t i = 0; i < kLwrSteps; ++i) {
    const std::size_t v = (i * 37 + k * 11) % 30000;
    const auto d = static_cast<std::uint16_t>(i % 97 == 0 ? 0 : 200 + v);
    const auto in = static_cast<std::uint16_t>((i * 13 + k) % 4000);
    s.distances[i] = d;
    s.intensities[i] = in;
    auto& e = s.echoes[i];
    e.count = d == 0 ? 0 : static_cast<std::uint8_t>(1 + (i + k) % 3);
    for (std::uint8_t j = 0; j < e.count; ++j) {
      e.distance[j] = static_cast<std::uint16_t>(d + j * 450);
      e.intensity[j] = static_cast<std::uint16_t>(in / (j + 1));
    }
  }
  s.timestamp_ns = timestamp_ns;
  return s;
}

// Scan k of the hour: the scans' distances above; for multi-echo, 70 steps in 100 of one
// echo, 22 of two and 8 of three.
inline kv::devices::ScanResult hour_scan(std::size_t k) {
  kv::devices::ScanResult s = lwr_scan(k, static_cast<std::int64_t>(k) * 25'000'000);
  for (std::size_t i = 0; i < kLwrSteps; ++i) {
    auto& e = s.echoes[i];
    const std::size_t share = (i * 7 + k * 3) % 100;
    e.count = s.distances[i] == 0 ? 0 : share < 70 ? 1 : share < 92 ? 2 : 3;
    for (std::uint8_t j = 0; j < e.count; ++j) {
      e.distance[j] = static_cast<std::uint16_t>(s.distances[i] + j * 450);
      e.intensity[j] = static_cast<std::uint16_t>(s.intensities[i] / (j + 1));
    }
  }
  return s;
}

// "2025-03-07 hh:mm:ss.mmm" of a record written ms milliseconds after 14:05:09.042.
inline std::string hour_logtime(std::uint64_t ms) {
  const std::uint64_t t = ms + ((14 * 60 + 5) * 60 + 9) * 1000 + 42;
  char text[32];
  std::snprintf(text, sizeof text, "2025-03-07 %02u:%02u:%02u.%03u",
                static_cast<unsigned>(t / 3'600'000 % 24), static_cast<unsigned>(t / 60'000 % 60),
                static_cast<unsigned>(t / 1000 % 60), static_cast<unsigned>(t % 1000));
  return text;
}

// The header and the first `frames` records of the hour in `mode`.
inline std::string hour_start(kv::replay::CaptureMode mode, std::size_t frames) {
  std::string text =
      kv::replay::format_header(kv::devices::profile::builtin_msr1a(), std::nullopt, mode);
  for (std::size_t k = 0; k < frames; ++k) {
    kv::replay::append_record(text, hour_scan(k), mode, 0, kv::replay::kNoIoWord64,
                              hour_logtime(k * 25), kLwrSteps);
  }
  return text;
}

// About how many bytes the hour's file in `mode` takes, going by its first records.
inline double expected_hour_bytes(kv::replay::CaptureMode mode) {
  return static_cast<double>(hour_start(mode, 64).size()) / 64.0 * kHourFrames;
}

// The hour in `mode` into `path`; false when it could not be written.
inline bool write_hour(const std::filesystem::path& path, kv::replay::CaptureMode mode) {
  std::ofstream out(path, std::ios::binary);
  std::string text =
      kv::replay::format_header(kv::devices::profile::builtin_msr1a(), std::nullopt, mode);
  for (std::size_t k = 0; k < kHourFrames; ++k) {
    kv::replay::append_record(text, hour_scan(k), mode, 0, kv::replay::kNoIoWord64,
                              hour_logtime(k * 25), kLwrSteps);
    if (text.size() > (std::size_t{32} << 20)) {
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
      text.clear();
    }
  }
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return static_cast<bool>(out);
}

}  // namespace kv::bench
