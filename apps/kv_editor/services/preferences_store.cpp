#include "services/preferences_store.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "kv/core/json_file.h"
#include "settings/settings_json.h"

namespace kv::editor {

using nlohmann::json;

void PreferencesStoreImpl::load() {
  root_ = json::object();
  std::error_code ec;
  if (!std::filesystem::exists(path_, ec)) return;
  std::ifstream in(path_, std::ios::binary);
  if (!in) return;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  json parsed = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_object()) root_ = std::move(parsed);
}

const json* PreferencesStoreImpl::find_(std::string_view key) const {
  if (!root_.is_object()) return nullptr;
  const auto it = root_.find(key);
  return it == root_.end() ? nullptr : &*it;
}

json& PreferencesStoreImpl::slot_(std::string_view key) {
  if (!root_.is_object()) root_ = json::object();
  return root_[std::string(key)];
}

std::optional<std::string> PreferencesStoreImpl::get_string(std::string_view key) const {
  const auto* v = find_(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<std::int64_t> PreferencesStoreImpl::get_int(std::string_view key) const {
  const auto* v = find_(key);
  if (v == nullptr) return std::nullopt;
  // An unsigned value above the signed range has no signed 64-bit form: absent, not wrapped.
  return settings_json::as_int64(*v);
}

std::optional<double> PreferencesStoreImpl::get_double(std::string_view key) const {
  const auto* v = find_(key);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

std::optional<bool> PreferencesStoreImpl::get_bool(std::string_view key) const {
  const auto* v = find_(key);
  if (v == nullptr || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

void PreferencesStoreImpl::set_string(std::string_view key, std::string value) {
  if (const auto* v = find_(key);
      v && v->is_string() && v->get_ref<const std::string&>() == value) {
    return;
  }
  slot_(key) = std::move(value);
  dirty_ = true;
}

void PreferencesStoreImpl::set_int(std::string_view key, std::int64_t value) {
  if (get_int(key) == value) return;
  slot_(key) = value;
  dirty_ = true;
}

void PreferencesStoreImpl::set_double(std::string_view key, double value) {
  if (const auto stored = get_double(key); stored && *stored == value) return;
  slot_(key) = value;
  dirty_ = true;
}

void PreferencesStoreImpl::set_bool(std::string_view key, bool value) {
  if (get_bool(key) == value) return;
  slot_(key) = value;
  dirty_ = true;
}

void PreferencesStoreImpl::erase(std::string_view key) {
  if (!root_.is_object()) return;
  const auto it = root_.find(key);
  if (it == root_.end()) return;
  root_.erase(it);
  dirty_ = true;
}

void PreferencesStoreImpl::save() {
  if (!dirty_) return;
  const json& value = root_.is_object() ? root_ : json::object();
  // The writer creates the folders, replaces the file atomically and logs its failures.
  if (kv::core::write_json_file(path_, value, "shell preferences")) dirty_ = false;
}

}  // namespace kv::editor
