/*
 * Converts the gateway connection and scan settings to and from a versioned JSON object. Reading
 * starts from defaults; a number outside its limits is ignored, not clamped, and an unsupported
 * version gives the defaults as a whole. The acquisition mode is spread over two keys, a word for
 * echo and intensity and a flag for IO, and the flag is applied last because it can overrule the
 * word. Loading marks a file it cannot interpret in the RefusedFiles object that saving passes on
 * to the writer.
 */
#include "settings/gateway_settings_file.h"

#include "kv/core/app_data.h"
#include "kv/core/logging.h"
#include "settings/settings_json.h"

namespace kv::editor {
namespace {

using nlohmann::json;

const json* member(const json& root, const char* key) { return settings_json::member(root, key); }

// An integer within [low, high], checked before it is narrowed.
template <class T>
void read_bounded(const json& root, const char* key, std::int64_t low, std::int64_t high, T& out) {
  const auto* v = member(root, key);
  if (v == nullptr) return;
  const auto i = settings_json::as_int64(*v);
  // A port of 70000 keeps the default port instead of becoming 65535 or the low bits 4464. The
  // limits passed in must themselves fit T for the cast to keep the value.
  if (i && *i >= low && *i <= high) out = static_cast<T>(*i);
}

void read_flag(const json& root, const char* key, bool& out) {
  if (const auto* v = member(root, key); v && v->is_boolean()) out = v->get<bool>();
}

void read_text(const json& root, const char* key, std::string& out) {
  if (const auto* v = member(root, key); v && v->is_string()) out = v->get<std::string>();
}

// Any 32-bit integer is accepted, negative ones included; no step range is checked here.
void read_step(const json& root, const char* key, std::int32_t& out) {
  if (const auto* v = member(root, key)) {
    if (const auto i = settings_json::as_int32(*v)) out = *i;
  }
}

// A "version" this editor cannot read (absent counts as readable).
bool version_unsupported(const json& root) {
  const auto* v = member(root, "version");
  // Floating numbers go on to as_version, while a version given as text is treated like an absent
  // one.
  if (v == nullptr || !v->is_number()) return false;
  const auto version = settings_json::as_version(*v);
  return !version || *version < 1 || *version > 5;
}

}  // namespace

GatewaySettings gateway_settings_from_json(const json& root) {
  GatewaySettings s;
  if (version_unsupported(root)) {
    // member cannot be null here, since version_unsupported returns true only when the key is
    // present.
    kv::core::logger()->warn("gateway settings version {} unsupported, using defaults",
                             settings_json::shown_number(*member(root, "version")));
    return GatewaySettings{};
  }
  read_text(root, "host", s.host);
  read_bounded(root, "port", 1, 65535, s.port);
  if (const auto* v = member(root, "mode"); v && v->is_string()) {
    const auto& name = v->get_ref<const std::string&>();
    // The assignments below replace the whole mode, IO flag included, so the flag is put aside and
    // restored afterwards. An unknown name matches none of them and leaves the default mode.
    const bool io = s.mode.with_io != 0;
    if (name == "distance") s.mode = {1, 0, 0, 0};
    if (name == "distance_intensity") s.mode = {1, 0, 1, 0};
    if (name == "multi_echo") s.mode = {1, 1, 0, 0};
    if (name == "multi_echo_intensity") s.mode = {1, 1, 1, 0};
    s.mode.with_io = io ? 1 : 0;
  }
  if (const auto* v = member(root, "transport"); v && v->is_string()) {
    // Any text other than "serial" selects TCP; a value that is not text keeps the default.
    s.transport = v->get_ref<const std::string&>() == "serial" ? kv::network::TransportKind::Serial
                                                               : kv::network::TransportKind::Tcp;
  }
  read_text(root, "serial_port", s.serial_port);
  read_bounded(root, "baud_rate", 1, 4000000, s.baud_rate);
  read_flag(root, "serial_baud_auto", s.serial_baud_auto);
  read_bounded(root, "last_serial_baud", 1, 4000000, s.last_serial_baud);
  read_step(root, "scan_start_step", s.scan_start_step);
  read_step(root, "scan_end_step", s.scan_end_step);
  read_step(root, "scan_cluster", s.scan_cluster);
  read_step(root, "scan_skip", s.scan_skip);
  read_flag(root, "prelude_qt", s.prelude_qt);
  read_flag(root, "prelude_zeva2", s.prelude_zeva2);
  read_flag(root, "prelude_probe", s.prelude_probe);
  // Has to follow the "mode" key. With "multi_echo_intensity" and this flag true the result is
  // distance with intensity plus IO; in the other order the word would switch multi-echo on again.
  if (const auto* v = member(root, "io_acquisition"); v && v->is_boolean()) {
    s.mode.with_io = v->get<bool>() ? 1 : 0;
    // The IO-carrying scan commands have no multi-echo form.
    if (s.mode.with_io != 0) s.mode.multi_echo = 0;
  }
  return s;
}

json gateway_settings_to_json(const GatewaySettings& s) {
  // The word covers only echo and intensity, giving four combinations. IO is left out of it and
  // written as "io_acquisition", which the reader combines again.
  const char* mode = nullptr;
  if (s.mode.intensity != 0) {
    mode = s.mode.multi_echo != 0 ? "multi_echo_intensity" : "distance_intensity";
  } else {
    mode = s.mode.multi_echo != 0 ? "multi_echo" : "distance";
  }
  json out = json::object();
  // This is also the highest version the reader accepts, so raising it means raising the limit in
  // version_unsupported too, or the editor would reject its own files.
  out["version"] = 5;
  out["transport"] = s.transport == kv::network::TransportKind::Serial ? "serial" : "tcp";
  out["host"] = s.host;
  out["port"] = static_cast<std::uint64_t>(s.port);
  out["mode"] = mode;
  out["serial_port"] = s.serial_port;
  out["baud_rate"] = static_cast<std::uint64_t>(s.baud_rate);
  out["serial_baud_auto"] = s.serial_baud_auto;
  out["last_serial_baud"] = static_cast<std::uint64_t>(s.last_serial_baud);
  out["scan_start_step"] = s.scan_start_step;
  out["scan_end_step"] = s.scan_end_step;
  out["scan_cluster"] = s.scan_cluster;
  out["scan_skip"] = s.scan_skip;
  out["prelude_qt"] = s.prelude_qt;
  out["prelude_zeva2"] = s.prelude_zeva2;
  out["prelude_probe"] = s.prelude_probe;
  out["io_acquisition"] = s.mode.with_io != 0;
  return out;
}

GatewaySettings load_gateway_settings(settings_json::RefusedFiles& refused) {
  const auto path = kv::core::app_data_path("gateway.json");
  const auto read =
      settings_json::read_file(refused, path, "gateway settings malformed, using defaults: ");
  if (read.state != settings_json::ReadState::parsed) return {};
  // The conversion returns a record either way, so this is where a wrong shape or version is
  // recorded for the later save.
  if (!read.root.is_object() || version_unsupported(read.root)) refused.mark(path);
  return gateway_settings_from_json(read.root);
}

void save_gateway_settings(settings_json::RefusedFiles& refused, const GatewaySettings& settings) {
  settings_json::write_file(refused, kv::core::app_data_path("gateway.json"),
                            gateway_settings_to_json(settings), "gateway settings");
}

}  // namespace kv::editor
