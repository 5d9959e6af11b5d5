// Any bytes as each of the editor's settings files, read by the stores the editor reads them
// with: the preferences, the gateway, proxy, server and event-recorder settings, the panel
// layout and the key/value preferences. Whatever the bytes, a store ends with values it can use.
// What it then saves, it reads back to the same values without refusing its own file; and a file it
// refused is kept beside the new one, byte for byte, before anything is written over it.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

#include "kv/core/app_data.h"
#include "kv/core/logging.h"
#include "services/preferences_store.h"
#include "settings/editor_prefs.h"
#include "settings/event_recorder_settings.h"
#include "settings/gateway_settings_file.h"
#include "settings/panel_layout.h"
#include "settings/proxy_settings_store.h"
#include "settings/settings_json.h"
#include "settings/zeva_server_settings_file.h"

namespace {

namespace fs = std::filesystem;
using namespace kv::editor;
using settings_json::RefusedFiles;

void check(bool condition) {
  if (!condition) std::abort();
}

fs::path& folder() {
  static fs::path path;
  return path;
}

void spill(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One store's whole life over the bytes: read, write back, read again. `load` and `save`
// take the refusal record; `same` compares two loaded values.
template <typename Load, typename Save, typename Same>
void round_trip(const char* name, std::string_view bytes, Load load, Save save, Same same) {
  const fs::path path = folder() / name;
  fs::path kept = path;
  kept += ".bak";
  std::error_code ec;
  fs::remove(kept, ec);
  spill(path, bytes);

  RefusedFiles refused;
  const auto first = load(refused);
  const bool was_refused = refused.contains(path);
  save(refused, first);
  // A refused file is never lost to the write.
  if (was_refused) check(slurp(kept) == bytes);

  RefusedFiles again;
  const auto second = load(again);
  check(!again.contains(path));
  check(same(first, second));
}

template <typename T>
bool equal(const T& a, const T& b) {
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kv::core::logger()->set_level(spdlog::level::off);
  std::error_code ec;
  fs::path root = fs::exists("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
  root /= "kv_fuzz_settings_" + std::to_string(::getpid());
  fs::create_directories(root, ec);
  folder() = root;
  kv::core::set_app_data_folder(root);
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(folder(), ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  round_trip(
      "editor_prefs.json", bytes, [](RefusedFiles& r) { return load_editor_prefs(r); },
      [](RefusedFiles& r, const EditorPrefs& p) { save_editor_prefs(r, p); },
      [](const EditorPrefs& a, const EditorPrefs& b) {
        return editor_prefs_to_json(a) == editor_prefs_to_json(b);
      });
  round_trip(
      "gateway.json", bytes, [](RefusedFiles& r) { return load_gateway_settings(r); },
      [](RefusedFiles& r, const GatewaySettings& s) { save_gateway_settings(r, s); },
      equal<GatewaySettings>);
  round_trip(
      "proxy.json", bytes, [](RefusedFiles& r) { return ProxySettingsStoreImpl(r, {}).settings(); },
      [](RefusedFiles& r, const kv::proxy::ProxySettings& s) {
        ProxySettingsStoreImpl store(r, {});
        store.set(s);
        store.save();
      },
      equal<kv::proxy::ProxySettings>);
  round_trip(
      "event_recorder.json", bytes, [](RefusedFiles& r) { return load_event_recorder_settings(r); },
      [](RefusedFiles& r, const EventRecorderSettings& s) { save_event_recorder_settings(r, s); },
      equal<EventRecorderSettings>);
  round_trip(
      "layout.json", bytes, [](RefusedFiles& r) { return load_panel_layout(r); },
      [](RefusedFiles& r, const SplitSizes& s) { save_panel_layout(r, s); }, equal<SplitSizes>);
  round_trip(
      "shell_prefs.json", bytes,
      [](RefusedFiles& r) {
        PreferencesStoreImpl store(r, folder() / "shell_prefs.json");
        store.load();
        return store.get_string("theme").value_or("") + "|" +
               store.get_string("ui_density").value_or("") + "|" +
               std::to_string(store.get_bool("show_grid").value_or(true));
      },
      [](RefusedFiles& r, const std::string&) {
        PreferencesStoreImpl store(r, folder() / "shell_prefs.json");
        store.load();
        store.set_string("fuzz", "set");  // a change, so that the store writes
        store.save();
      },
      equal<std::string>);
  // The editor only reads the server's file.
  spill(folder() / "zeva_server.json", bytes);
  const auto server = load_zeva_server_settings();
  check(server.port != 0);
  return 0;
}
