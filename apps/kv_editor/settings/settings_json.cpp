/*
 * Reads settings files into JSON, takes numbers out of them without wrapping, and writes files
 * back without losing one the editor could not use. A reader calls read_file, looks keys up with
 * member and passes the values through the as_ functions, which give nothing when a value does not
 * fit. RefusedFiles carries the memory between reading and writing: a path marked on load makes
 * write_file rename the old file before the new one is written.
 */
#include "settings/settings_json.h"

#include <cmath>
#include <exception>
#include <limits>
#include <string>
#include <system_error>

#include "kv/core/json_file.h"
#include "kv/core/json_text.h"
#include "kv/core/logging.h"
#include "kv/core/strings.h"
#include "kv/platform/file_read.h"

namespace kv::editor::settings_json {

using nlohmann::json;

FileRead read_file(const std::filesystem::path& path, std::string_view malformed_prefix,
                   std::size_t max_bytes) {
  FileRead out;
  const auto file = kv::platform::read_regular_file(path, max_bytes);
  if (!file.ok()) {
    std::error_code ec;
    // Missing (a dangling link included) is the first start, not a fault.
    if (file.error == kv::platform::FileReadError::cannot_open &&
        !std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
      return out;
    }
    kv::core::logger()->warn("{}{}", malformed_prefix,
                             kv::platform::refusal_reason(file.error, max_bytes));
    out.state = ReadState::malformed;
    return out;
  }
  try {
    out.root = kv::core::parse_json_text(file.bytes);
    out.state = ReadState::parsed;
  } catch (const std::exception& e) {
    // Not only parse errors: a number beyond a double's range throws out_of_range, and nesting
    // past the bound is refused before it can overflow a later copy or save.
    kv::core::logger()->warn("{}{}", malformed_prefix,
                             kv::core::escape_for_log(kv::core::clip_for_message(e.what())));
    out.root = json();
    out.state = ReadState::malformed;
  }
  return out;
}

FileRead read_file(RefusedFiles& refused, const std::filesystem::path& path,
                   std::string_view malformed_prefix, std::size_t max_bytes) {
  FileRead out = read_file(path, malformed_prefix, max_bytes);
  // Only malformed is marked; a version or shape that the caller rejects after parsing has to be
  // marked by the caller.
  if (out.state == ReadState::malformed) refused.mark(path);
  return out;
}

void RefusedFiles::mark(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  paths_.insert(path);
}

bool RefusedFiles::contains(const std::filesystem::path& path) const {
  std::lock_guard lock(mutex_);
  return paths_.count(path) != 0;
}

bool write_file(RefusedFiles& refused, const std::filesystem::path& path,
                const nlohmann::json& value, std::string_view description) {
  // The lock covers the check, the rename and the erase together. Otherwise two saves could both
  // see the mark, and the second could move the newly written file over the kept one. The set is
  // used directly because contains would lock the same non-recursive mutex again.
  std::unique_lock lock(refused.mutex_);
  if (refused.paths_.count(path) != 0) {
    std::filesystem::path kept = path;
    // Appends to the full name, so layout.json becomes layout.json.bak.
    kept += ".bak";
    std::error_code ec;
    std::filesystem::rename(path, kept, ec);
    // A refused file that has since disappeared leaves nothing to keep, so saving goes on. On any
    // other error the mark stays, and the next save tries the rename again.
    if (ec && ec != std::errc::no_such_file_or_directory) {
      kv::core::logger()->warn("{} not saved: could not keep the refused file as '{}': {}",
                               description, kv::core::escape_for_log(kept.string()), ec.message());
      return false;
    }
    if (!ec) {
      kv::core::logger()->info("kept the {} file the editor refused as '{}'", description,
                               kv::core::escape_for_log(kept.string()));
    }
    // Without this the next save would move the editor's own file over the kept one.
    refused.paths_.erase(path);
  }
  // The file is written outside the lock, so marking or checking other paths does not wait for the
  // disk.
  lock.unlock();
  return kv::core::write_json_file(path, value, description);
}

const json* member(const json& root, std::string_view key) {
  if (!root.is_object()) return nullptr;
  const auto it = root.find(key);
  // The pointer refers into root, so it must not outlive it.
  return it == root.end() ? nullptr : &*it;
}

std::optional<std::int64_t> as_int64(const json& value) {
  // Has to come first, because is_number_integer is also true for unsigned values.
  // 9223372036854775808 would otherwise wrap to a negative number instead of giving none.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::int32_t> as_int32(const json& value) {
  const auto v = as_int64(value);
  if (!v || *v < std::numeric_limits<std::int32_t>::min() ||
      *v > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(*v);
}

std::optional<std::int32_t> as_version(const json& value) {
  if (value.is_number_float()) {
    const double t = std::trunc(value.get<double>());
    // Checked before the cast, since converting an out-of-range double to an integer is undefined.
    // 2.9 gives 2, and 1e20 gives none.
    if (!std::isfinite(t) || t < std::numeric_limits<std::int32_t>::min() ||
        t > std::numeric_limits<std::int32_t>::max()) {
      return std::nullopt;
    }
    return static_cast<std::int32_t>(t);
  }
  return as_int32(value);
}

std::optional<float> as_float(const json& value) {
  if (!value.is_number()) return std::nullopt;
  const double d = value.get<double>();
  // Compared as a double, before narrowing: 1e39 is finite here but beyond the largest float.
  if (!std::isfinite(d) || std::fabs(d) > std::numeric_limits<float>::max()) return std::nullopt;
  return static_cast<float>(d);
}

bool is_utf8(std::string_view text) {
  try {
    (void)json(std::string(text)).dump();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::string shown_number(const json& value) {
  // Shows the truncated number that version checks compare, so 3.7 appears as "3"; what does not
  // fit is shown as its JSON text.
  if (const auto v = as_version(value)) return std::to_string(*v);
  return value.dump();
}

}  // namespace kv::editor::settings_json
