/*
 * Builds the emulated server's start-up settings by laying the valid keys of a JSON file over
 * built-in defaults. The file as a whole is checked first (parsed, an object, a supported
 * version), and a failure there returns the untouched defaults. After that each key stands alone:
 * a missing or unusable value leaves that key's default and does not disturb the others.
 */
#include "settings/zeva_server_settings_file.h"

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "kv/core/app_data.h"
#include "kv/core/logging.h"
#include "settings/settings_json.h"

namespace kv::editor {
namespace {

using nlohmann::json;

// A non-negative JSON integer; a fraction or a negative number is not taken.
bool read_size(const json& root, const char* key, std::uint64_t& out) {
  // On false, out is left as it was, so the caller can ignore the result and keep its default.
  // Zero is accepted.
  const auto it = root.find(key);
  if (it == root.end()) return false;
  if (it->is_number_unsigned()) {
    out = it->get<std::uint64_t>();
    return true;
  }
  // A non-negative number may also be held in signed form; the sign is checked before the cast,
  // which would turn -1 into a huge size.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    out = static_cast<std::uint64_t>(it->get<std::int64_t>());
    return true;
  }
  return false;
}

}  // namespace

kv::runtime::ZevaServerSettings load_zeva_server_settings() {
  kv::runtime::ZevaServerSettings defaults;
  defaults.host = "127.0.0.1";
  defaults.port = 10940;
  defaults.max_frame_bytes = 8192;
  defaults.max_write_queue_bytes = 1048576;
  defaults.wire_trace = false;
  defaults.port_fallback_count = 0;

  const auto read = settings_json::read_file(kv::core::app_data_path("zeva_server.json"),
                                             "zeva server settings malformed, using defaults: ");
  if (read.state != settings_json::ReadState::parsed) return defaults;
  const json& root = read.root;
  if (!root.is_object()) return defaults;

  // Checked only when it is a number: a file without a version is read like version 1, and 1.7
  // counts as 1.
  if (const auto* v = settings_json::member(root, "version"); v && v->is_number()) {
    // A fraction is cut off; a value beyond 32 bits is never 1.
    if (settings_json::as_version(*v) != 1) {
      kv::core::logger()->warn("zeva server settings version {} unsupported, using defaults",
                               settings_json::shown_number(*v));
      return defaults;
    }
  }

  auto settings = defaults;
  if (const auto it = root.find("host"); it != root.end() && it->is_string()) {
    settings.host = it->get<std::string>();
  }
  // The range is tested in the number's own signedness before it is narrowed. 70000 cast straight
  // to 16 bits would become 4464; here it fails the test and the port stays 10940.
  if (const auto it = root.find("port"); it != root.end() && it->is_number_integer()) {
    const bool in_range = it->is_number_unsigned()
                              ? it->get<std::uint64_t>() >= 1 && it->get<std::uint64_t>() <= 65535
                              : it->get<std::int64_t>() >= 1 && it->get<std::int64_t>() <= 65535;
    if (in_range) settings.port = static_cast<std::uint16_t>(it->get<std::int64_t>());
  }
  read_size(root, "max_frame_bytes", settings.max_frame_bytes);
  read_size(root, "max_write_queue_bytes", settings.max_write_queue_bytes);
  if (const auto it = root.find("wire_trace"); it != root.end() && it->is_boolean()) {
    settings.wire_trace = it->get<bool>();
  }
  return settings;
}

}  // namespace kv::editor
