#pragma once
// Recording files for the replay and recording tests, written with the recording format's own
// header and record writers: a small three-step scanner, one record per time stamp.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kv/devices/builtin_profiles.h"
#include "kv/replay/lwr_format.h"

namespace kv::editor::testing {

// The built-in profile cut to three steps, so that recordings stay small.
inline kv::devices::DeviceProfile three_step_profile() {
  auto profile = kv::devices::profile::builtin_msr1a();
  profile.geometry.first_step = 0;
  profile.geometry.last_step = 2;
  profile.geometry.front_step = 1;
  return profile;
}

// One record per stamp (milliseconds from the start); every step returns `distance_mm` plus
// the frame index, with intensity 500.
inline std::string lwr_text(const std::vector<std::uint32_t>& stamps_ms,
                            std::uint16_t distance_mm = 1500,
                            const kv::devices::DeviceProfile& profile = three_step_profile()) {
  const auto mode = kv::replay::CaptureMode::DistanceIntensity;
  std::string text = kv::replay::format_header(profile, std::nullopt, mode);
  for (std::size_t i = 0; i < stamps_ms.size(); ++i) {
    kv::devices::ScanResult scan;
    const auto d = static_cast<std::uint16_t>(distance_mm + i);
    scan.distances.assign(profile.step_count(), d);
    scan.intensities.assign(profile.step_count(), 500);
    scan.timestamp_ns = static_cast<std::int64_t>(stamps_ms[i]) * 1'000'000;
    kv::replay::append_record(text, scan, mode, 0, kv::replay::kNoIoWord64,
                              "2025-03-07 14:05:09.042", profile.step_count());
  }
  return text;
}

// `frames` records `gap_ms` apart from 0.
inline std::vector<std::uint32_t> even_stamps(std::size_t frames, std::uint32_t gap_ms) {
  std::vector<std::uint32_t> stamps;
  for (std::size_t i = 0; i < frames; ++i) stamps.push_back(static_cast<std::uint32_t>(i) * gap_ms);
  return stamps;
}

inline std::filesystem::path write_text_file(const std::filesystem::path& path,
                                             const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

inline std::filesystem::path write_lwr(const std::filesystem::path& path, std::size_t frames,
                                       std::uint32_t gap_ms = 25) {
  return write_text_file(path, lwr_text(even_stamps(frames, gap_ms)));
}

}  // namespace kv::editor::testing
