#pragma once
// The panels the layout draws, owned by id, in registration order. UI thread only.

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ui/panel.h"

namespace kv::editor {

class PanelRegistry {
 public:
  // Null in, null out. A panel whose id is registered takes the old one's place (and its
  // position in the order); the old panel is handed back for the caller to destroy.
  std::unique_ptr<ui::IPanel> add(std::unique_ptr<ui::IPanel> panel);
  ui::IPanel* find(std::string_view id) const;
  const std::vector<std::string>& order() const { return order_; }

 private:
  std::unordered_map<std::string, std::unique_ptr<ui::IPanel>> panels_;
  std::vector<std::string> order_;
};

}  // namespace kv::editor
