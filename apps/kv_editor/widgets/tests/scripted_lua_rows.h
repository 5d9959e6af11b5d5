#pragma once
// A Lua row context whose rows also take the button presses a test queues: a press counts as a
// click on that button (or box, or "template: " / "snippet: " and a title in an open picker) of
// the row of its stage index when that row is next drawn.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "widgets/lua_row.h"

namespace kv::editor::testing {

class ScriptedLuaRows : public LuaRowContext {
 public:
  void press(std::uint64_t stage_index, std::string label) {
    presses_.emplace_back(stage_index, std::move(label));
  }

  bool take_scripted_press(std::uint64_t stage_index, std::string_view label) override {
    const auto it = std::find_if(presses_.begin(), presses_.end(), [&](const auto& p) {
      return p.first == stage_index && p.second == label;
    });
    if (it == presses_.end()) return false;
    presses_.erase(it);
    return true;
  }

  bool has_scripted_press(std::uint64_t stage_index) const override {
    return std::any_of(presses_.begin(), presses_.end(),
                       [&](const auto& p) { return p.first == stage_index; });
  }

 private:
  std::vector<std::pair<std::uint64_t, std::string>> presses_;
};

}  // namespace kv::editor::testing
