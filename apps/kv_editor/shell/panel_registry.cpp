/*
 * Keeps panels in a map by id, beside a separate list of ids that holds their order.
 */
#include "shell/panel_registry.h"

#include <utility>

namespace kv::editor {

std::unique_ptr<ui::IPanel> PanelRegistry::add(std::unique_ptr<ui::IPanel> panel) {
  if (!panel) return nullptr;
  std::string id(panel->id());
  if (auto it = panels_.find(id); it != panels_.end()) {
    // After the swap `panel` holds the old one. order_ is untouched, so the id keeps its place and
    // is not listed twice.
    std::swap(it->second, panel);
    return panel;
  }
  order_.push_back(id);
  panels_.emplace(std::move(id), std::move(panel));
  return nullptr;
}

ui::IPanel* PanelRegistry::find(std::string_view id) const {
  const auto it = panels_.find(std::string(id));
  return it != panels_.end() ? it->second.get() : nullptr;
}

}  // namespace kv::editor
