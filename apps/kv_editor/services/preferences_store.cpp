/*
 * Keeps the preferences as one JSON object in memory, filled by load and written back by save.
 * Getters go through find_, which never adds a key, and report a value of the wrong type as
 * absent; setters compare with the stored value first and go through slot_ only on a real change.
 * The dirty flag links the two sides: a change sets it, and only a successful write clears it.
 */
#include "services/preferences_store.h"

#include <utility>

#include "kv/core/logging.h"
#include "settings/settings_json.h"

namespace kv::editor {

using nlohmann::json;

void PreferencesStoreImpl::load() {
  // Reset first, so each early return below leaves an empty object, not the contents of an earlier
  // load.
  root_ = json::object();
  auto read =
      settings_json::read_file(refused_, path_, "shell preferences malformed, using defaults: ");
  if (read.state != settings_json::ReadState::parsed) return;
  if (!read.root.is_object()) {
    kv::core::logger()->warn("shell preferences are not a JSON object, using defaults");
    // The text was valid JSON, so the wrong shape is recorded here; save passes the same record to
    // the writer.
    refused_.mark(path_);
    return;
  }
  root_ = std::move(read.root);
}

const json* PreferencesStoreImpl::find_(std::string_view key) const {
  // Before load the root is a default-constructed JSON null, which holds no keys.
  if (!root_.is_object()) return nullptr;
  const auto it = root_.find(key);
  return it == root_.end() ? nullptr : &*it;
}

json& PreferencesStoreImpl::slot_(std::string_view key) {
  if (!root_.is_object()) root_ = json::object();
  // Indexing inserts a null under a missing key, so callers must assign to the result at once.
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
  // An absent or mistyped value reads as nullopt, which equals no integer, so it is overwritten.
  if (get_int(key) == value) return;
  slot_(key) = value;
  dirty_ = true;
}

void PreferencesStoreImpl::set_double(std::string_view key, double value) {
  // Integers also read as doubles here: setting 2.0 over a stored 2 changes nothing and the
  // integer stays.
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
  // The conditional yields a temporary copy, which the const reference keeps alive to the end of
  // the function.
  const json& value = root_.is_object() ? root_ : json::object();
  // The writer creates the folders, replaces the file atomically and logs its failures.
  if (settings_json::write_file(refused_, path_, value, "shell preferences")) dirty_ = false;
}

}  // namespace kv::editor
