/*
 * Converts proxy settings to and from JSON and backs the store that keeps them in memory. Loading
 * starts from the defaults and replaces a field only when its key holds a usable value, so one bad
 * entry does not cost the others. A file that was read but not understood is marked in the shared
 * RefusedFiles, and the next save then sets it aside before writing. The store reads once on
 * construction; set changes memory only, and save writes the current values out.
 */
#include "settings/proxy_settings_store.h"

#include <algorithm>
#include <limits>
#include <string>

#include "kv/core/app_data.h"
#include "kv/core/logging.h"
#include "settings/settings_json.h"

namespace kv::editor {
namespace {

using nlohmann::json;

// Load and save both resolve the path here, so the path marked as refused is the very one
// write_file looks up.
std::filesystem::path file_path(const std::filesystem::path& path) {
  return path.empty() ? kv::core::app_data_path("proxy.json") : path;
}

}  // namespace

namespace {

// A "version" this editor cannot read (absent counts as readable).
bool version_unsupported(const json& root) {
  const auto* v = settings_json::member(root, "version");
  // A version that is not a number, such as the text "3", counts as readable. A number too large
  // for as_version gives no value, which differs from 2 and so is unsupported.
  return v != nullptr && v->is_number() && settings_json::as_version(*v) != 2;
}

}  // namespace

kv::proxy::ProxySettings proxy_settings_from_json(const json& root) {
  using settings_json::member;
  kv::proxy::ProxySettings s;
  if (version_unsupported(root)) {
    // The member can be dereferenced because version_unsupported is true only when it found one.
    kv::core::logger()->warn("proxy settings version {} unsupported, using defaults",
                             settings_json::shown_number(*member(root, "version")));
    return kv::proxy::ProxySettings{};
  }
  if (const auto* v = member(root, "transport"); v && v->is_string()) {
    const auto& word = v->get_ref<const std::string&>();
    // Any other word leaves the default transport in place, including the "unknown" that
    // proxy_settings_to_json can write.
    if (word == "tcp") s.transport = kv::network::TransportKind::Tcp;
    if (word == "serial") s.transport = kv::network::TransportKind::Serial;
  }
  if (const auto* v = member(root, "host"); v && v->is_string()) s.host = v->get<std::string>();
  if (const auto* v = member(root, "port")) {
    // The range is checked on the wide value, before the cast: 75936 cut to 16 bits would pass as
    // port 10400.
    if (const auto i = settings_json::as_int64(*v); i && *i >= 1 && *i <= 65535) {
      s.port = static_cast<std::uint16_t>(*i);
    }
  }
  if (const auto* v = member(root, "serial_port"); v && v->is_string()) {
    s.serial_port = v->get<std::string>();
  }
  // The 32-bit keys take only values that are 32-bit integers: nothing is cut to fit.
  if (const auto* v = member(root, "baud_rate")) {
    // Zero is refused here, while the timeout and the attempt budget below accept it. A number
    // written with a fraction, such as 115200.0, is no JSON integer and leaves the default.
    if (const auto i = settings_json::as_int32(*v); i && *i > 0) {
      s.baud_rate = *i;
    }
  }
  if (const auto* v = member(root, "connect_timeout_ms")) {
    if (const auto i = settings_json::as_int32(*v); i && *i >= 0) s.connect_timeout_ms = *i;
  }
  if (const auto* v = member(root, "attempt_budget")) {
    if (const auto i = settings_json::as_int32(*v); i && *i >= 0) s.attempt_budget = *i;
  }
  if (const auto* v = member(root, "auto_reconnect"); v && v->is_boolean()) {
    s.auto_reconnect = v->get<bool>();
  }
  return s;
}

json proxy_settings_to_json(const kv::proxy::ProxySettings& s) {
  const char* transport = "unknown";
  if (s.transport == kv::network::TransportKind::Tcp) transport = "tcp";
  if (s.transport == kv::network::TransportKind::Serial) transport = "serial";
  // Clamped rather than cut to its low 32 bits, which could turn a long timeout negative.
  const auto timeout = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(s.connect_timeout_ms, std::numeric_limits<std::int32_t>::min(),
                               std::numeric_limits<std::int32_t>::max()));
  json out = json::object();
  out["version"] = 2;
  out["transport"] = transport;
  out["host"] = s.host;
  out["port"] = static_cast<std::uint64_t>(s.port);
  out["serial_port"] = s.serial_port;
  out["baud_rate"] = s.baud_rate;
  out["connect_timeout_ms"] = timeout;
  out["attempt_budget"] = s.attempt_budget;
  out["auto_reconnect"] = s.auto_reconnect;
  return out;
}

kv::proxy::ProxySettings load_proxy_settings(settings_json::RefusedFiles& refused,
                                             const std::filesystem::path& path) {
  const auto file = file_path(path);
  const auto read =
      settings_json::read_file(refused, file, "proxy settings malformed, using defaults: ");
  // A missing file is not marked, so the first save writes directly; a malformed one has already
  // been marked by read_file.
  if (read.state != settings_json::ReadState::parsed) return {};
  // Such a file parses but yields only defaults, so without the mark a save would replace its
  // content with no copy kept.
  if (!read.root.is_object() || version_unsupported(read.root)) refused.mark(file);
  return proxy_settings_from_json(read.root);
}

void save_proxy_settings(settings_json::RefusedFiles& refused, const std::filesystem::path& path,
                         const kv::proxy::ProxySettings& s) {
  settings_json::write_file(refused, file_path(path), proxy_settings_to_json(s), "proxy settings");
}

// The members are initialised in declaration order, so refused_ and path_ are ready when the load
// uses them. It has to read path_, as the parameter has been moved from by then.
ProxySettingsStoreImpl::ProxySettingsStoreImpl(settings_json::RefusedFiles& refused,
                                               std::filesystem::path path)
    : refused_(refused), path_(std::move(path)), current_(load_proxy_settings(refused_, path_)) {}

}  // namespace kv::editor
