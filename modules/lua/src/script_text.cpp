/*
 * Cleans up script text and moves it between memory and disk. Reading turns CRLF into LF and
 * refuses content with NUL bytes, while writing hands the text over unchanged. Failures return
 * nullopt or false, plus a message when the caller gave an error pointer.
 */
#include "kv/lua/script_text.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "kv/platform/atomic_file.h"

namespace kv::lua {

std::string normalize_line_endings(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Drops just the CR directly before an LF: a lone CR stays, and "\r\r\n" becomes "\r\n".
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

std::string normalize_script_text(std::string_view text) {
  const std::string lines = normalize_line_endings(text);
  std::string out;
  out.reserve(lines.size());
  std::size_t start = 0;
  while (start <= lines.size()) {
    std::size_t end = lines.find('\n', start);
    const bool last = end == std::string::npos;
    if (last) end = lines.size();
    std::size_t trimmed = end;
    // Stopping at start keeps a line of blanks from eating into the previous line.
    while (trimmed > start && (lines[trimmed - 1] == ' ' || lines[trimmed - 1] == '\t')) {
      --trimmed;
    }
    out.append(lines, start, trimmed - start);
    // Leaving before the append keeps the newline count: "a \nb" gives "a\nb", with no newline
    // added.
    if (last) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

std::optional<std::string> read_script_file(const std::filesystem::path& path, std::string* error) {
  // Binary mode prevents platform newline translation.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error != nullptr) *error = "could not open file for reading: " + path.string();
    return std::nullopt;
  }
  std::ostringstream content;
  content << in.rdbuf();
  const std::string text = content.str();
  if (text.find('\0') != std::string::npos) {
    if (error != nullptr) *error = "file contains NUL bytes (binary file?)";
    return std::nullopt;
  }
  return normalize_line_endings(text);
}

bool write_script_file(const std::filesystem::path& path, std::string_view text,
                       std::string* error) {
  // (A link stays a link: the writer replaces the file it names.)
  std::string reason;
  if (!kv::platform::atomic_write_file(path, text, &reason)) {
    if (error != nullptr) *error = "could not open file for writing: " + path.string();
    return false;
  }
  return true;
}

}  // namespace kv::lua
