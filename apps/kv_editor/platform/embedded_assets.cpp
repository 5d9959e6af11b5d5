/*
 * Keeps one process-wide map from asset name to bytes; the three functions below each hold its
 * mutex for a single map operation, while a look-up returns a pointer that is read after the lock
 * is gone.
 */
#include "platform/embedded_assets.h"

#include <map>
#include <mutex>
#include <utility>

namespace kv::editor {
namespace {

struct AssetTable {
  std::mutex mutex;
  // Node-based, so a returned pointer survives other registrations.
  std::map<std::string, std::vector<std::uint8_t>, std::less<>> assets;
};

AssetTable& table() {
  // Built on first use, so static initialisers in other files can already register.
  static AssetTable instance;
  return instance;
}

}  // namespace

const std::vector<std::uint8_t>* find_embedded_asset(std::string_view name) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  const auto it = t.assets.find(name);
  return it == t.assets.end() ? nullptr : &it->second;
}

void register_embedded_asset(std::string name, std::vector<std::uint8_t> bytes) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  t.assets[std::move(name)] = std::move(bytes);
}

void unregister_embedded_asset(std::string_view name) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  if (const auto it = t.assets.find(name); it != t.assets.end()) t.assets.erase(it);
}

}  // namespace kv::editor
