/*
 * Turns device settings and scans into the text of a recording: bracketed keys, each with its
 * value on the next line. format_header writes the device and capture settings; append_record adds
 * one scan, its steps on a single [scan] line. format_record is the self-contained form: it reads
 * the system clock, makes the logtime with format_logtime and hands it to append_record. The
 * capture mode decides whether intensities and several echoes are written, so records have to be
 * given the mode their header names.
 */
#include "kv/replay/lwr_format.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace kv::replay {
namespace {

template <class T>
void append_number(std::string& out, T value) {
  // An integer of up to 64 bits takes at most 20 characters, sign included, so to_chars has room
  // and its error code is not looked at.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

void append_field(std::string& out, std::string_view key, std::string_view value) {
  out += '[';
  out += key;
  out += "]\n";
  out += value;
  out += '\n';
}

template <class T>
void append_number_field(std::string& out, std::string_view key, T value) {
  out += '[';
  out += key;
  out += "]\n";
  append_number(out, value);
  out += '\n';
}

// A zero distance means "no return" in a scan; the file says so with its own value.
void append_distance(std::string& out, std::uint32_t distance) {
  append_number(out, distance == 0 ? kNoReturnDistance : distance);
}

void append_no_return(std::string& out, bool with_intensity) {
  append_number(out, kNoReturnDistance);
  if (with_intensity) out += "|0";
}

}  // namespace

CaptureMode capture_mode_from_scan_mode(const kv::devices::ScanMode& mode) {
  // with_io outranks multi_echo: with_io 1, multi_echo 1 and intensity 1 give DistanceIntensity.
  // Only an intensity of exactly 1 selects an intensity mode.
  if (mode.with_io == 0 && mode.multi_echo != 0)
    return mode.intensity == 1 ? CaptureMode::MultiEchoIntensity : CaptureMode::MultiEcho;
  return mode.intensity == 1 ? CaptureMode::DistanceIntensity : CaptureMode::Distance;
}

std::uint32_t total_steps_for_resolution(float angular_resolution_deg) {
  // Written as a negation so that NaN gives 0 steps too, like zero and negative resolutions. A
  // resolution of 0.25 degrees gives 360 / 0.25 = 1440.
  if (!(angular_resolution_deg > 0.0f)) return 0;
  const float steps = 360.0f / angular_resolution_deg;
  // A tiny resolution can make the quotient huge or infinite, so it is capped before lround and
  // the narrowing cast.
  if (!(steps < 2147483647.0f)) return 2147483647u;
  return static_cast<std::uint32_t>(std::lround(steps));
}

// A gateway identity, when present, replaces the profile's firmware, model and serial number;
// geometry, range and timing come from the profile either way.
std::string format_header(const kv::devices::DeviceProfile& profile,
                          const std::optional<kv::devices::GatewayIdentity>& identity,
                          CaptureMode mode) {
  std::string out;
  out.reserve(384);
  append_field(out, "appName", "kavora");
  append_field(out, "appVersion", "1.0.1");
  append_field(out, "firmwareVersion", identity ? identity->firmware : profile.identity.firmware);
  append_field(out, "model", identity ? identity->product : profile.identity.model);
  append_field(out, "serialNumber", identity ? identity->serial : profile.identity.serial);
  append_number_field(out, "startStep", profile.geometry.first_step);
  append_number_field(out, "endStep", profile.geometry.last_step);
  append_number_field(out, "frontStep", profile.geometry.front_step);
  append_number_field(out, "totalSteps",
                      total_steps_for_resolution(profile.geometry.angular_resolution_deg));
  append_number_field(out, "minDistance", profile.range.min_mm);
  append_number_field(out, "maxDistance", profile.range.max_mm);
  append_number_field(out, "motorSpeed", profile.timing.scan_rpm);
  append_number_field(out, "scanMsec",
                      static_cast<std::int64_t>(profile.timing.scan_cycle.count()));
  append_number_field(out, "grouping", 1);
  const std::string_view name = capture_mode_name(mode);
  append_field(out, "captureMode", name.empty() ? std::string_view("GD_Capture_mode") : name);
  return out;
}

WallClock system_wall_clock() {
  WallClock clock;
  // Ticks are units of 100 ns, the scale format_logtime divides by.
  clock.now_ticks = [] {
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
    return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  clock.to_local = [](std::int64_t seconds, std::tm& out) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    return ::localtime_r(&t, &out) != nullptr;
  };
  return clock;
}

std::string format_logtime(std::int64_t ticks, const WallClock& clock) {
  // Floor division, so a time before 1970 still gives milliseconds 0..999.
  std::int64_t seconds = ticks / 10'000'000;
  if (ticks % 10'000'000 < 0) --seconds;
  // The division truncates towards zero, so ticks of -5'000'000 give -500 + 1000 = 500, but ticks
  // of -1 give 0 + 1000 = 1000; the clamp below turns that into 999.
  const long long millis = ticks / 10'000 - seconds * 1000;
  std::tm tm{};
  // Without a usable local time the text falls back to UTC, and if that fails too, to a zeroed tm,
  // which prints as 1900-01-00 00:00:00.
  if (!clock.to_local || !clock.to_local(seconds, tm)) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    if (::gmtime_r(&t, &tm) == nullptr) tm = std::tm{};
  }
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03lld",
                              tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                              tm.tm_sec, std::clamp(millis, 0LL, 999LL));
  // snprintf returns the length it wanted, or a negative number on error; the clamp keeps the copy
  // inside the 63 characters buf can hold.
  return std::string(buf, static_cast<std::size_t>(std::clamp(n, 0, 63)));
}

std::string format_record(const kv::devices::ScanResult& scan, CaptureMode mode,
                          std::int64_t start_ns, std::uint64_t io) {
  static const WallClock clock = system_wall_clock();
  std::string out;
  append_record(out, scan, mode, start_ns, io, format_logtime(clock.now_ticks(), clock),
                scan.distances.size());
  return out;
}

// Adds to `out` without clearing it. `steps` fixes the length of the scan line: a shorter scan is
// padded with no-returns, a longer one is cut.
void append_record(std::string& out, const kv::devices::ScanResult& scan, CaptureMode mode,
                   std::int64_t start_ns, std::uint64_t io, std::string_view logtime,
                   std::size_t steps) {
  // The reader takes only unsigned 32-bit stamps: an earlier scan counts as the start itself.
  const std::uint64_t since_ns =
      scan.timestamp_ns > start_ns
          ? static_cast<std::uint64_t>(scan.timestamp_ns) - static_cast<std::uint64_t>(start_ns)
          : 0;
  // Whole milliseconds, rounded down: 1'999'999 ns gives 1. The cast keeps the low 32 bits, so the
  // stamp starts again from 0 after about 49.7 days.
  append_number_field(out, "timestamp", static_cast<std::uint32_t>(since_ns / 1'000'000));
  append_field(out, "logtime", logtime);

  const bool with_intensity = capture_mode_has_intensity(mode);
  // In a multi-echo mode, a scan that carries no echo records is written from its plain distances,
  // one per step.
  const bool echo_records = capture_mode_is_multi_echo(mode) && !scan.echoes.empty();
  out += "[scan]\n";
  out.reserve(out.size() + steps * (with_intensity ? 10 : 6) + 64);
  for (std::size_t i = 0; i < steps; ++i) {
    if (i >= scan.distances.size()) {
      append_no_return(out, with_intensity);
    } else if (echo_records) {
      if (i >= scan.echoes.size() || scan.echoes[i].count == 0) {
        append_no_return(out, with_intensity);
      } else {
        const kv::devices::EchoRecord& record = scan.echoes[i];
        // The record's own count is capped by its array, so a larger count reads nothing past the
        // end. Two echoes with intensities come out as 1200|300&1500|80;
        const std::size_t count = std::min<std::size_t>(record.count, record.distance.size());
        for (std::size_t e = 0; e < count; ++e) {
          if (e > 0) out += '&';
          append_distance(out, record.distance[e]);
          if (with_intensity) {
            out += '|';
            append_number(out, record.intensity[e]);
          }
        }
      }
    } else {
      append_distance(out, scan.distances[i]);
      if (with_intensity) {
        out += '|';
        append_number(out, i < scan.intensities.size() ? scan.intensities[i] : 0);
      }
    }
    out += ';';
  }
  out += '\n';
  // The low half of `io` is the inputs, the high half the outputs: 0x0000000200000001 gives inputs
  // 1 and outputs 2.
  append_number_field(out, "inputs", static_cast<std::uint32_t>(io & 0xFFFFFFFFu));
  append_number_field(out, "outputs", static_cast<std::uint32_t>(io >> 32));
}

}  // namespace kv::replay
