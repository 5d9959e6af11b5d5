/*
 * Test doubles for a session sink, a time source and a rotor, with builders for checksummed reply
 * text. A test can drive the doubles from one thread while another uses them, since their state
 * sits behind a mutex or in an atomic. The builders stack up: number encoding and the checksum
 * character feed single lines, lines feed the distance block, and scan_reply joins it all into one
 * reply.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kv/core/time_source.h"
#include "kv/devices/rotor.h"
#include "kv/network/session_sink.h"

namespace kv::devices::testing {

// Collects everything a session is sent, one string per send.
class FakeSink final : public kv::network::ISessionSink {
 public:
  void send(std::vector<char> bytes) override {
    // An empty send is not recorded, so it neither counts towards wait_for nor wakes it.
    if (bytes.empty()) return;
    {
      std::lock_guard lock(mutex_);
      sends_.emplace_back(bytes.begin(), bytes.end());
    }
    cv_.notify_all();
  }
  void close() override { closed = true; }

  std::vector<std::string> sends() const {
    std::lock_guard lock(mutex_);
    return sends_;
  }
  std::string all() const {
    std::string out;
    // sends() hands back a copy, so the joining runs without holding the lock.
    for (const auto& s : sends()) out += s;
    return out;
  }
  // Waits (bounded) until at least n sends arrived.
  bool wait_for(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    // The predicate is tested before sleeping, so sends that came in before the call count too;
    // the result is false if the limit passes first.
    return cv_.wait_for(lock, limit, [&] { return sends_.size() >= n; });
  }

  std::atomic<bool> closed{false};

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> sends_;
};

class FakeClock final : public kv::core::TimeSource {
 public:
  std::int64_t now() const override { return now_ns.load(); }
  void advance_ms(std::int64_t ms) { now_ns += ms * 1'000'000; }
  std::atomic<std::int64_t> now_ns{1'000'000'000};
};

class FakeRotor final : public IRotor {
 public:
  RotorSample sample() const override {
    std::lock_guard lock(mutex);
    return value;
  }
  void set(bool external, float rpm, float angle) {
    std::lock_guard lock(mutex);
    // Starting from a fresh sample puts any member not assigned below back to its default.
    value = RotorSample{};
    value.external = external;
    value.rpm = rpm;
    value.angle_rad = angle;
  }
  mutable std::mutex mutex;
  RotorSample value;
};

// The checksum character of a text: (sum of bytes & 0x3F) + 0x30.
inline char cs(std::string_view text) {
  unsigned sum = 0;
  // Summing as unsigned char keeps bytes from 0x80 up from counting as negative. For "00" the sum
  // is 96, the low six bits give 32, and adding 0x30 gives 'P'.
  for (const unsigned char c : text) sum += c;
  return static_cast<char>((sum & 0x3F) + 0x30);
}

// text + checksum + LF.
inline std::string line(std::string_view text) { return std::string(text) + cs(text) + "\n"; }

// An info field line: text ";" checksum-of-text LF.
inline std::string field(std::string_view text) {
  return std::string(text) + ";" + cs(text) + "\n";
}

inline std::string str(const std::vector<char>& bytes) { return {bytes.begin(), bytes.end()}; }

inline std::string enc3(std::uint32_t v) {
  // Six bits go into each character, highest first, and bits above the lowest 18 are lost. 1080
  // splits into 0, 16 and 56, which gives "0@h".
  return {static_cast<char>(((v >> 12) & 0x3F) + 0x30), static_cast<char>(((v >> 6) & 0x3F) + 0x30),
          static_cast<char>((v & 0x3F) + 0x30)};
}
inline std::string enc4(std::uint32_t v) {
  return static_cast<char>(((v >> 18) & 0x3F) + 0x30) + enc3(v);
}

// Distance block: whole values, a line closed once it holds 64 or more characters.
inline std::string distance_block(const std::vector<std::uint16_t>& distances,
                                  const std::vector<std::uint16_t>* intensities = nullptr) {
  std::string out;
  std::string pending;
  for (std::size_t i = 0; i < distances.size(); ++i) {
    pending += enc3(distances[i]);
    // Indexed without a check, so intensities must be at least as long as distances.
    if (intensities) pending += enc3((*intensities)[i]);
    // A line closes at 66 characters: after 22 distances, or after 11 pairs with intensities.
    if (pending.size() >= 64) {
      out += line(pending);
      pending.clear();
    }
  }
  if (!pending.empty()) out += line(pending);
  return out;
}

// A whole streamed or single-scan reply of distances.
inline std::string scan_reply(std::string_view echo, std::string_view status, std::uint32_t ms,
                              const std::vector<std::uint16_t>& distances,
                              const std::vector<std::uint16_t>* intensities = nullptr,
                              std::string_view io_line = {}) {
  // io_line goes in unchanged, so it must bring its own checksum and LF. The last LF forms the
  // empty line that ends the reply.
  return std::string(echo) + "\n" + line(status) + std::string(io_line) +
         line(enc4(ms & 0xFFFFFF)) + distance_block(distances, intensities) + "\n";
}

}  // namespace kv::devices::testing
