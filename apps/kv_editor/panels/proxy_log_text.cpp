/*
 * Turns payload bytes into one line of bounded length for the log, and steps a numbered file name
 * on until it is free.
 */
#include "panels/proxy_log_text.h"

#include <system_error>

#include "services/sequential_path.h"

namespace kv::editor {

// With the limit at 96, 94 plain characters fit with both quotes; 95 lose the closing quote and
// gain "...". In hex, 46 bytes fill it exactly (4 + 2 * 46). Empty input gives an empty string,
// without quotes.
std::string format_log_payload(std::span<const char> bytes) {
  if (bytes.empty()) return {};
  bool printable = true;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (!((b >= 0x20 && b <= 0x7E) || b == 0x0D || b == 0x0A)) {
      printable = false;
      break;
    }
  }
  // One character more than is shown tells whether the text was cut.
  constexpr std::size_t kLimit = kLogPayloadMaxChars + 1;
  std::string out;
  out.reserve(kLimit + 3);
  if (printable) {
    out.push_back('"');
    for (const char c : bytes) {
      if (out.size() >= kLimit) break;
      if (c == '\r') {
        out += "\\r";
      } else if (c == '\n') {
        out += "\\n";
      } else {
        out.push_back(c);
      }
    }
    if (out.size() < kLimit) out.push_back('"');
  } else {
    static constexpr char kDigits[] = "0123456789abcdef";
    out = "hex:";
    for (const char c : bytes) {
      if (out.size() >= kLimit) break;
      const auto b = static_cast<unsigned char>(c);
      out.push_back(kDigits[b >> 4]);
      out.push_back(kDigits[b & 0x0F]);
    }
  }
  if (out.size() > kLogPayloadMaxChars) {
    out.resize(kLogPayloadMaxChars);
    out += "...";
  }
  return out;
}

// `path` itself is not tested: the result is at least one step past it.
std::filesystem::path next_unused_sequential_path(
    const std::filesystem::path& path,
    const std::function<bool(const std::filesystem::path&)>& exists) {
  std::filesystem::path next = next_sequential_path(path);
  for (int i = 0; i < 10000 && exists(next); ++i) next = next_sequential_path(next);
  return next;
}

}  // namespace kv::editor
