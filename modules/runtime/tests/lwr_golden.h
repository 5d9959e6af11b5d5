#pragma once

// A whole recording file of two frames of three steps in the distance-and-intensity mode, as
// the recorder writes it for the scanner and scans made by make_golden_* below.

#include <cstdint>
#include <string_view>

#include "kv/devices/builtin_profiles.h"
#include "kv/devices/device_profile.h"
#include "kv/devices/scan_frame.h"

namespace kv::replay::testing {

inline constexpr std::string_view kGoldenLwr =
    "[appName]\n"
    "kavora\n"
    "[appVersion]\n"
    "1.0.1\n"
    "[firmwareVersion]\n"
    "1.0.0\n"
    "[model]\n"
    "MSR-1A\n"
    "[serialNumber]\n"
    "KVX1A000001\n"
    "[startStep]\n"
    "0\n"
    "[endStep]\n"
    "2\n"
    "[frontStep]\n"
    "1\n"
    "[totalSteps]\n"
    "1440\n"
    "[minDistance]\n"
    "20\n"
    "[maxDistance]\n"
    "10000\n"
    "[motorSpeed]\n"
    "2400\n"
    "[scanMsec]\n"
    "25\n"
    "[grouping]\n"
    "1\n"
    "[captureMode]\n"
    "GE_Capture_mode\n"
    "[timestamp]\n"
    "0\n"
    "[logtime]\n"
    "2025-03-07 14:05:09.042\n"
    "[scan]\n"
    "1523|812;262140|0;1530|799;\n"
    "[inputs]\n"
    "262143\n"
    "[outputs]\n"
    "262143\n"
    "[timestamp]\n"
    "25\n"
    "[logtime]\n"
    "2025-03-07 14:05:09.067\n"
    "[scan]\n"
    "1524|815;262140|0;1529|801;\n"
    "[inputs]\n"
    "262143\n"
    "[outputs]\n"
    "262143\n";

// The scanner of the golden file: the first built-in model cut to three steps, 20..10000 mm.
inline kv::devices::DeviceProfile make_golden_profile() {
  kv::devices::DeviceProfile p = kv::devices::profile::builtin_msr1a();
  p.geometry.first_step = 0;
  p.geometry.last_step = 2;
  p.geometry.front_step = 1;
  p.geometry.angular_resolution_deg = 0.25f;
  p.range.min_mm = 20;
  p.range.max_mm = 10000;
  return p;
}

// Frame k (0 or 1) of the golden file as a scan captured at `timestamp_ns`.
inline kv::devices::ScanResult make_golden_scan(int k, std::int64_t timestamp_ns) {
  kv::devices::ScanResult s;
  if (k == 0) {
    s.distances = {1523, 0, 1530};
    s.intensities = {812, 0, 799};
  } else {
    s.distances = {1524, 0, 1529};
    s.intensities = {815, 0, 801};
  }
  s.timestamp_ns = timestamp_ns;
  return s;
}

}  // namespace kv::replay::testing
