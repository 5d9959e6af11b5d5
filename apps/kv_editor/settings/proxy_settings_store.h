#pragma once
// proxy.json: how the proxy workspace reaches its upstream scanner, and the store that holds
// the current settings for the proxy service. UI thread only.

#include <filesystem>

#include <nlohmann/json.hpp>

#include "kv/proxy/proxy_settings.h"

namespace kv::editor::settings_json {
class RefusedFiles;
}  // namespace kv::editor::settings_json

namespace kv::editor {

// Over the defaults; a "version" other than 2 gives the defaults with the warning
// "proxy settings version {} unsupported, using defaults".
kv::proxy::ProxySettings proxy_settings_from_json(const nlohmann::json& root);
nlohmann::json proxy_settings_to_json(const kv::proxy::ProxySettings& settings);

// An empty path means the application-data path of "proxy.json". Never fails: a missing
// file gives the defaults silently, malformed JSON with the warning
// "proxy settings malformed, using defaults: {}".
kv::proxy::ProxySettings load_proxy_settings(settings_json::RefusedFiles& refused,
                                             const std::filesystem::path& path);
void save_proxy_settings(settings_json::RefusedFiles& refused, const std::filesystem::path& path,
                         const kv::proxy::ProxySettings& settings);

class IProxySettingsStore {
 public:
  virtual ~IProxySettingsStore() = default;
  virtual kv::proxy::ProxySettings settings() const = 0;
  // Replaces the settings in memory only.
  virtual void set(kv::proxy::ProxySettings settings) = 0;
  virtual void save() = 0;
};

class ProxySettingsStoreImpl final : public IProxySettingsStore {
 public:
  // Reads the file at once; `refused` outlives the store.
  ProxySettingsStoreImpl(settings_json::RefusedFiles& refused, std::filesystem::path path);

  kv::proxy::ProxySettings settings() const override { return current_; }
  void set(kv::proxy::ProxySettings settings) override { current_ = std::move(settings); }
  void save() override { save_proxy_settings(refused_, path_, current_); }

 private:
  settings_json::RefusedFiles& refused_;
  std::filesystem::path path_;
  kv::proxy::ProxySettings current_;
};

}  // namespace kv::editor
