#pragma once

// The proxy's two records of relayed traffic: ProxyLog keeps structured entries in a bounded
// ring (and can write each new one as a text line to a file); ProxyRawRecorder writes the bytes
// verbatim behind direction markers and keeps the last lines for a live tail.
//
// Threads: append and record come from the network thread; the readers and the start/stop
// operations from the UI thread. Each object guards itself with one mutex and calls nothing
// outside while holding it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kv/core/rate_limited_log.h"
#include "kv/core/result.h"

namespace kv::proxy {

enum class ProxyLogKind : std::uint8_t {
  rx = 0,      // scanner to client
  tx = 1,      // client to scanner
  system = 2,  // status lines and the relay's injected replies
};

struct ProxyLogEntry {
  std::int64_t time = 0;  // steady clock, nanoseconds
  ProxyLogKind kind = ProxyLogKind::system;
  std::vector<char> payload;
  std::string text;
  std::uint64_t sequence = 0;  // assigned by the log
};

struct ProxyLogSlice {
  std::vector<ProxyLogEntry> entries;  // oldest first
  std::uint64_t last_sequence = 0;
  std::uint64_t missed = 0;
};

// Longest file line or raw chunk that is written; longer ones are counted as dropped.
inline constexpr std::size_t kMaxRecordedBytes = 1'048'576;

// The text form of one entry, as the log file carries it: the time since `origin_ns` in whole
// microseconds, the direction ("RX", "TX", "--"), the payload, and the text when there is one.
std::string format_log_line(const ProxyLogEntry& entry, std::int64_t origin_ns);
// A payload between double quotes with tab, LF and CR escaped, or "hex:" and lower-case hex
// digits when it holds any other control or non-ASCII byte.
std::string render_payload(const std::vector<char>& payload);

class ProxyLog {
 public:
  ProxyLog(std::size_t max_entries, std::size_t max_payload_bytes);
  ~ProxyLog();
  ProxyLog(const ProxyLog&) = delete;
  ProxyLog& operator=(const ProxyLog&) = delete;

  void append(ProxyLogEntry entry);
  std::vector<ProxyLogEntry> tail(std::size_t n) const;
  ProxyLogSlice entries_since(std::uint64_t sequence, std::size_t n) const;

  kv::core::Result<void> start_recording(const std::string& path);
  void stop_recording();

  bool recording() const;
  std::string path() const;
  // Lines that did not reach the file: too long, or the write failed.
  std::uint64_t dropped_lines() const noexcept { return dropped_lines_.load(); }
  std::uint64_t bytes_written() const noexcept { return bytes_written_.load(); }

 private:
  void write_line_locked_(const ProxyLogEntry& entry);

  std::size_t max_entries_;
  std::size_t max_payload_bytes_;
  mutable std::mutex mutex_;
  std::deque<ProxyLogEntry> entries_;
  std::size_t payload_total_ = 0;
  std::uint64_t next_sequence_ = 1;
  std::string path_;
  std::ofstream file_;
  std::int64_t origin_ns_ = 0;
  bool origin_set_ = false;
  std::atomic<std::uint64_t> bytes_written_{0};
  std::atomic<std::uint64_t> dropped_lines_{0};
  kv::core::RateLimitedLog failure_log_{"suppressed {} similar proxy log write failures", 5};
};

class ProxyRawRecorder {
 public:
  explicit ProxyRawRecorder(std::size_t ring_capacity);
  ~ProxyRawRecorder();
  ProxyRawRecorder(const ProxyRawRecorder&) = delete;
  ProxyRawRecorder& operator=(const ProxyRawRecorder&) = delete;

  // `direction` is tx (marker ">>") or rx ("<<").
  void record(ProxyLogKind direction, std::string_view bytes);
  kv::core::Result<void> start_recording(const std::string& path);
  void stop_recording();
  std::vector<std::string> tail(std::size_t n) const;

  bool active() const noexcept { return active_.load(); }
  std::string path() const;
  std::uint64_t bytes_written() const noexcept { return bytes_written_.load(); }
  // Chunks that did not reach the file: too long, or the write failed.
  std::uint64_t dropped_chunks() const noexcept { return dropped_chunks_.load(); }

 private:
  std::size_t ring_capacity_;
  mutable std::mutex mutex_;
  std::string path_;
  std::ofstream file_;
  std::atomic<bool> active_{false};
  std::atomic<std::uint64_t> bytes_written_{0};
  std::atomic<std::uint64_t> dropped_chunks_{0};
  std::deque<std::string> ring_;
  kv::core::RateLimitedLog failure_log_{"suppressed {} similar raw recording write failures", 5};
};

struct ScanRequest {
  std::int32_t start_step = 0;
  std::int32_t end_step = 0;
  std::int32_t cluster_count = 0;
};

// The description of a client frame: its two-letter command, with the step range and cluster
// count for a scan request; empty for anything else.
std::string summarize_frame(std::string_view frame);
std::optional<ScanRequest> parse_scan_request(std::string_view frame);

}  // namespace kv::proxy
