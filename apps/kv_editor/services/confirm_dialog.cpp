/*
 * Moves the callback out before the reset destroys the request holding it, then calls it.
 */
#include "services/confirm_dialog.h"

#include <utility>

namespace kv::editor {

void ConfirmDialog::resolve(bool accepted) {
  if (!request) return;
  auto callback = std::move(request->on_result);
  request.reset();
  open = false;
  if (callback) callback(accepted);
}

}  // namespace kv::editor
