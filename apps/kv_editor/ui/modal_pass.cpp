/*
 * A per-thread pointer names the innermost open pass; constructor and destructor push and pop it
 * like a stack, so passes must end in reverse order of creation. draw_in_modal_pass queues on that
 * pass and run drains the queue.
 */
#include "ui/modal_pass.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <utility>

namespace kv::editor::ui {

namespace {

thread_local ModalPass* open_pass = nullptr;

}  // namespace

void draw_in_modal_pass(std::function<void()> draw) {
  if (!draw) return;
  if (open_pass == nullptr) {
    draw();
    return;
  }
  // The scope the caller's popup identifiers were made in; OpenPopup hashes its name in it.
  const ImGuiWindow* window = ImGui::GetCurrentWindowRead();
  const ImGuiID scope = window != nullptr && !window->IDStack.empty() ? window->IDStack.back() : 0;
  open_pass->handed_.push_back({scope, std::move(draw)});
}

ModalPass::ModalPass() : outer_(open_pass) { open_pass = this; }

ModalPass::~ModalPass() { open_pass = outer_; }

void ModalPass::run() {
  std::vector<Handed> handed;
  // Swapping empties the queue first, so a second run does not draw the same modals again.
  handed.swap(handed_);
  ModalPass* const self = open_pass;
  open_pass = nullptr;
  for (Handed& h : handed) {
    ImGui::PushOverrideID(h.id_scope);
    h.draw();
    ImGui::PopID();
  }
  open_pass = self;
}

}  // namespace kv::editor::ui
