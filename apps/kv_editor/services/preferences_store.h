#pragma once
// shell_prefs.json: the small key/value store of user preferences (theme, density, GUI scale,
// grid switch, instance nicknames). UI thread only.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kv::editor::settings_json {
class RefusedFiles;
}  // namespace kv::editor::settings_json

namespace kv::editor {

class IPreferencesStore {
 public:
  virtual ~IPreferencesStore() = default;
  virtual std::optional<std::string> get_string(std::string_view key) const = 0;
  // JSON integers only; a floating value reads as absent.
  virtual std::optional<std::int64_t> get_int(std::string_view key) const = 0;
  virtual std::optional<double> get_double(std::string_view key) const = 0;
  virtual std::optional<bool> get_bool(std::string_view key) const = 0;
  // Each setter marks the store changed only when the stored value differs.
  virtual void set_string(std::string_view key, std::string value) = 0;
  virtual void set_int(std::string_view key, std::int64_t value) = 0;
  virtual void set_double(std::string_view key, double value) = 0;
  virtual void set_bool(std::string_view key, bool value) = 0;
  virtual void erase(std::string_view key) = 0;
  // Writes the file only when something changed; a failed write keeps the changes pending.
  virtual void save() = 0;
};

class PreferencesStoreImpl final : public IPreferencesStore {
 public:
  // `refused` outlives the store.
  PreferencesStoreImpl(settings_json::RefusedFiles& refused, std::filesystem::path path)
      : refused_(refused), path_(std::move(path)) {}

  // The file's object; a missing, unreadable, non-JSON or non-object file leaves it empty.
  void load();

  std::optional<std::string> get_string(std::string_view key) const override;
  std::optional<std::int64_t> get_int(std::string_view key) const override;
  std::optional<double> get_double(std::string_view key) const override;
  std::optional<bool> get_bool(std::string_view key) const override;
  void set_string(std::string_view key, std::string value) override;
  void set_int(std::string_view key, std::int64_t value) override;
  void set_double(std::string_view key, double value) override;
  void set_bool(std::string_view key, bool value) override;
  void erase(std::string_view key) override;
  // Written through a temporary file and renamed into place, so a crash or a full disk never
  // leaves half a file; the store counts as saved only after the whole file is in place.
  void save() override;

  bool dirty() const { return dirty_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  const nlohmann::json* find_(std::string_view key) const;
  nlohmann::json& slot_(std::string_view key);

  settings_json::RefusedFiles& refused_;
  std::filesystem::path path_;
  nlohmann::json root_;
  bool dirty_ = false;
};

}  // namespace kv::editor
