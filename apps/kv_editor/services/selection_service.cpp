/*
 * Keeps the ordered list of selected identifiers and emits the change signal after an edit that
 * altered it; calls that change nothing stay silent.
 */
#include "services/selection_service.h"

#include <algorithm>
#include <utility>

namespace kv::editor {

std::optional<SelectionPose> SelectionServiceImpl::primary_pose() const {
  if (ids_.empty() || !resolver_) return std::nullopt;
  return resolver_(ids_.front());
}

void SelectionServiceImpl::set_selection(std::vector<std::uint64_t> ids) {
  if (ids == ids_) return;
  ids_ = std::move(ids);
  changed_.emit();
}

void SelectionServiceImpl::add(std::uint64_t id) {
  if (std::find(ids_.begin(), ids_.end(), id) != ids_.end()) return;
  ids_.push_back(id);
  changed_.emit();
}

void SelectionServiceImpl::remove(std::uint64_t id) {
  const auto it = std::find(ids_.begin(), ids_.end(), id);
  if (it == ids_.end()) return;
  // Erasing keeps the order of the rest: removing 7 from {7, 3, 9} makes 3 the primary one.
  ids_.erase(it);
  changed_.emit();
}

void SelectionServiceImpl::clear() {
  if (ids_.empty()) return;
  ids_.clear();
  changed_.emit();
}

}  // namespace kv::editor
