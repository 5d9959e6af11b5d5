#include "kv/lua/spdlog_log_sink.h"

#include <memory>

#include <fmt/format.h>

#include "kv/core/logging.h"
#include "kv/core/rate_limited_log.h"

namespace kv::lua {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// The length of the well-formed UTF-8 sequence that starts at `i`, or 0 when there is none
// (a stray continuation byte, a truncated sequence, an overlong form, a surrogate or a code
// point past U+10FFFF).
std::size_t utf8_sequence_at(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  std::size_t length = 0;
  unsigned char low = 0x80;  // the range the second byte must lie in
  unsigned char high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) low = 0xA0;   // overlong
    if (b0 == 0xED) high = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) low = 0x90;   // overlong
    if (b0 == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  return length;
}

void append_hex_byte(std::string& out, unsigned char c) {
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0x0F]);
}

}  // namespace

std::string script_text_for_log(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
        out += "\\x";
        append_hex_byte(out, c);
      } else {
        out.push_back(static_cast<char>(c));
      }
      ++i;
      continue;
    }
    const std::size_t length = utf8_sequence_at(text, i);
    if (length == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      ++i;
      continue;
    }
    const auto second = static_cast<unsigned char>(text[i + 1]);
    if (c == 0xC2 && second < 0xA0) {
      // U+0080..U+009F: terminals that honour C1 controls take U+009B as an escape sequence.
      out += "\\u00";
      append_hex_byte(out, second);
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

std::function<void(const LogEntry&)> make_spdlog_log_sink(std::uint64_t chain_index) {
  // Shared by every copy of the sink, so the stage keeps one pace across recompilations.
  auto pace = std::make_shared<kv::core::RateLimitedLog>(
      fmt::format("lua[chain {}]: suppressed {{}} script log lines", chain_index),
      kScriptLogLinesPerSecond);
  return [chain_index, pace](const LogEntry& entry) {
    spdlog::level::level_enum level = spdlog::level::info;
    switch (entry.level) {
      case 0:
        level = spdlog::level::info;
        break;
      case 1:
        level = spdlog::level::warn;
        break;
      case 2:
        level = spdlog::level::err;
        break;
      default:
        return;
    }
    if (!kv::core::logger()->should_log(level) || !pace->admit()) return;
    std::string_view text = entry.text;
    std::string cut;
    if (text.size() > kMaxLogEntryBytes) {
      cut.assign(text.substr(0, kMaxLogEntryBytes + 4));
      cut_to_log_entry(cut);
      text = cut;
    }
    kv::core::logger()->log(level, "lua[chain {}]: {}", chain_index, script_text_for_log(text));
  };
}

}  // namespace kv::lua
