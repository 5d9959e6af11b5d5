#include "settings/settings_json.h"

#include <cmath>
#include <exception>
#include <fstream>
#include <iterator>
#include <limits>

#include "kv/core/logging.h"
#include "kv/core/strings.h"

namespace kv::editor::settings_json {

using nlohmann::json;

FileRead read_file(const std::filesystem::path& path, std::string_view malformed_prefix) {
  FileRead out;
  std::ifstream in(path, std::ios::binary);
  if (!in) return out;
  try {
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    out.root = json::parse(text);
    out.state = ReadState::parsed;
  } catch (const std::exception& e) {
    // Not only parse errors: a number beyond a double's range throws out_of_range.
    kv::core::logger()->warn("{}{}", malformed_prefix, kv::core::escape_for_log(e.what()));
    out.root = json();
    out.state = ReadState::malformed;
  }
  return out;
}

const json* member(const json& root, std::string_view key) {
  if (!root.is_object()) return nullptr;
  const auto it = root.find(key);
  return it == root.end() ? nullptr : &*it;
}

std::optional<std::int64_t> as_int64(const json& value) {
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
  if (const auto v = as_version(value)) return std::to_string(*v);
  return value.dump();
}

}  // namespace kv::editor::settings_json
