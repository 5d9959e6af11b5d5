#pragma once
// What the panel tests ask of the texts a frame drew. One definition for every test file, so
// that files compiled in one batch do not each bring their own.

#include <string>

namespace kv::editor::testing {

// Whether `text` holds `part`.
inline bool shows(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace kv::editor::testing
