/*
 * Draws the About dialog and the update banner with ImGui, afresh on each frame from state the
 * caller owns. Button presses go out through the callbacks in AboutUpdateInfo and
 * UpdateBannerState, and an unset callback makes its button do nothing. For the banner,
 * update_banner_state_from first turns the update module's model into a plain state,
 * update_banner_text words it, and draw_update_banner lays out the row for its kind. The text
 * builders touch no GUI and can be called without a frame.
 */
#include "panels/about_dialog.h"

#include <imgui.h>

#include <algorithm>

#include "kv_editor_build_info.h"

namespace kv::editor {

namespace {

// Used both as the button's size and to work out its right-aligned position, so the two stay in
// step.
constexpr float kCloseWidth = 96.0F;

void section_gap() {
  ImGui::Spacing();
  ImGui::Separator();
  ImGui::Spacing();
}

// Passes both ends because a view need not end in a zero byte. The text is not read as a format
// string, so a percent sign in release notes is harmless.
void text_view(std::string_view text) {
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
}

}  // namespace

std::string about_version_line() {
  return std::string("Version ") + KV_EDITOR_VERSION + " (" + KV_EDITOR_CHANNEL + ")";
}

std::string about_build_line() {
  // The dirty mark follows the commit with no separator, so it has to bring its own, as in
  // "-dirty", or be empty.
  return std::string("Build ") + KV_EDITOR_COMMIT + KV_EDITOR_DIRTY + " (" + KV_EDITOR_BUILD_TIME +
         ")";
}

void draw_about_version_block() {
  text_view(about_version_line());
  ImGui::TextUnformatted("Stable release coming soon.");
  text_view(about_build_line());
}

std::string about_update_state_line(const AboutUpdateInfo& info) {
  switch (info.kind) {
    case AboutUpdateKind::disabled:
      return "Update checks disabled";
    case AboutUpdateKind::checking:
      return "Checking...";
    case AboutUpdateKind::up_to_date:
      return "Up to date";
    case AboutUpdateKind::available:
      // The version may be missing even when an update is known; the line then drops the colon and
      // the number.
      return info.latest_version.empty() ? "Update available"
                                         : "Update available: " + info.latest_version;
    case AboutUpdateKind::failed:
      return "Last check failed";
    default:
      // The caller skips an empty line, so an unknown kind leaves no blank row.
      return {};
  }
}

void draw_about_update_section(const AboutUpdateInfo& info) {
  ImGui::TextDisabled("%s", "Updates");
  if (const std::string line = about_update_state_line(info); !line.empty()) text_view(line);
  // A check can start again once the last one has finished, whatever its outcome.
  const bool can_check = info.kind != AboutUpdateKind::disabled &&
                         info.kind != AboutUpdateKind::checking &&
                         static_cast<bool>(info.check_now);
  // can_check is settled before the button is drawn, so BeginDisabled and EndDisabled stay paired
  // even if check_now changes the state in between.
  if (!can_check) ImGui::BeginDisabled();
  if (ImGui::Button("Check now") && can_check) info.check_now();
  if (!can_check) ImGui::EndDisabled();
  // The rest concerns the release notes, which are offered only for an available update.
  if (info.kind != AboutUpdateKind::available) return;
  if (!info.release_notes_summary.empty()) {
    const std::string header = "What's new in " + info.latest_version;
    if (ImGui::CollapsingHeader(header.c_str())) {
      // Zero wraps at the right edge of the window, so the summary follows when the user resizes
      // the dialog.
      ImGui::PushTextWrapPos(0.0F);
      text_view(info.release_notes_summary);
      ImGui::PopTextWrapPos();
      // The order of the tests matters: without an address no button is drawn, but without a
      // callback it is drawn and a press has no effect.
      if (!info.release_notes_url.empty() && ImGui::SmallButton("Full changelog") &&
          info.open_url) {
        info.open_url(info.release_notes_url);
      }
    }
  } else if (!info.release_notes_url.empty() && ImGui::SmallButton("Full changelog") &&
             info.open_url) {
    // With no summary there is no header to open, so the link stands directly in the section.
    info.open_url(info.release_notes_url);
  }
}

void draw_about_dialog(bool& open, const EditorAppIdentity& identity, AboutUpdateInfo& info) {
  // The caller owns the flag. Several places below may clear it during the frame, but the window
  // is still drawn to its end and is gone from the next frame on.
  if (open) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // Centred by the pivot of one half, and only when the window appears; a condition on each
    // frame would undo the user's moving and resizing.
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5F, 0.5F));
    ImGui::SetNextWindowSize(ImVec2(520.0F, 520.0F), ImGuiCond_Appearing);
    ImGui::SetNextWindowSizeConstraints(ImVec2(380.0F, 320.0F), ImVec2(FLT_MAX, FLT_MAX));
    const std::string title(identity.about_title);
    if (ImGui::Begin(title.c_str(), &open,
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
      draw_about_version_block();
      section_gap();
      if (!identity.tagline.empty()) text_view(identity.tagline);
      if (!identity.description.empty()) {
        ImGui::PushTextWrapPos(0.0F);
        text_view(identity.description);
        ImGui::PopTextWrapPos();
      }
      section_gap();
      // The %s conversions below need text that ends in a zero byte, hence the copies.
      const std::string company(identity.company);
      const std::string developer(identity.developer_name);
      const std::string contact(identity.developer_contact);
      ImGui::Text("Publisher: %s", company.c_str());
      ImGui::Text("Developer: %s", developer.c_str());
      ImGui::Text("Contact: %s", contact.c_str());
      ImGui::SameLine();
      // The part after ## is not shown; it only gives the button its own id.
      if (ImGui::SmallButton("Email##about_contact") && info.open_url) {
        info.open_url("mailto:" + contact);
      }
      section_gap();
      draw_about_update_section(info);
      section_gap();
      const float available = ImGui::GetContentRegionAvail().x;
      // Moves the button to the right edge: with 500 pixels left, the cursor advances by 404. In a
      // narrower space it stays at the left, since the shift would be negative.
      if (available > kCloseWidth) {
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + available - kCloseWidth);
      }
      if (ImGui::Button("Close", ImVec2(kCloseWidth, 0.0F))) open = false;
      if (ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows)) {
        // The canvas takes Escape too; while this dialog has the focus, the keys are ours.
        ImGui::CaptureKeyboardFromApp(true);
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), true)) open = false;
      }
    }
    // ImGui wants End for each Begin, even when Begin returns false, so this stands outside the
    // inner block.
    ImGui::End();
  }
  // Also runs on frames where the dialog was closed from the start. A caller must therefore turn
  // an open request into `open` before calling, or the request is lost here.
  if (!open) info.open_request = false;
}

UpdateBannerState update_banner_state_from(const kv::update::UpdateBannerModel& model,
                                           const std::string& verified_installer) {
  // open_url is not filled from the model, so the caller has to set it for the release notes
  // button to work.
  UpdateBannerState state;
  state.visible = model.visible;
  using kv::update::UpdateBannerKind;
  // A downloaded file counts as being verified until the caller passes a verified installer. Kinds
  // other than these two fall back to available.
  state.kind = model.kind == UpdateBannerKind::downloading  ? UpdateBannerState::Kind::downloading
               : model.kind == UpdateBannerKind::downloaded ? UpdateBannerState::Kind::verifying
                                                            : UpdateBannerState::Kind::available;
  state.version = model.version_text;
  state.release_notes_summary = model.summary;
  state.release_notes_url = model.release_notes_url;
  state.progress = model.fraction;
  // Wrapped only when set: a wrapper around an empty function would itself count as set, and the
  // banner would call it. The callback is captured by copy, so the state does not depend on the
  // model's lifetime.
  if (model.on_dismiss) {
    state.on_dismiss = [dismiss = model.on_dismiss](std::string version) { dismiss(version); };
  }
  state.on_download = model.on_install;
  // Comes last because it overrides the model: a verified installer shows the ready row even when
  // the model says the banner is hidden.
  if (!verified_installer.empty()) {
    state.visible = true;
    state.kind = UpdateBannerState::Kind::ready;
    state.installer_path = verified_installer;
  }
  return state;
}

std::string update_banner_text(const UpdateBannerState& state) {
  switch (state.kind) {
    case UpdateBannerState::Kind::available:
      return "Lumaro Studio " + state.version + " is available.";
    case UpdateBannerState::Kind::downloading:
      return "Downloading Lumaro Studio " + state.version + "...";
    case UpdateBannerState::Kind::verifying:
      return "Verifying Lumaro Studio " + state.version + "...";
    case UpdateBannerState::Kind::ready:
      return "Lumaro Studio " + state.version +
             " is downloaded and verified: " + state.installer_path;
    default:
      return {};
  }
}

void draw_update_banner(const UpdateBannerState& state, float visibility) {
  // A state that is no longer visible is still drawn while visibility is above 0.01, which lets
  // the banner slide out instead of vanishing.
  if (visibility <= 0.01F || (!state.visible && visibility <= 0.0F)) return;
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // Visibility scales the height here and the opacity below; at 0.5 the strip has half its height
  // and half its opacity.
  const float height = ImGui::GetFrameHeightWithSpacing() * visibility;
  // Leaves one frame height free at the top of the viewport, so the strip starts below it.
  ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x, viewport->Pos.y + ImGui::GetFrameHeight()));
  ImGui::SetNextWindowSize(ImVec2(viewport->Size.x, height));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(255, 177, 59, 64));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0F);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0F);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8.0F, 2.0F));
  // The strip is thinner than the GUI's smallest window while it slides.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(0.0F, 0.0F));
  // Pushing the alpha replaces the one in force (the chrome's fade), so the two are combined.
  ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * visibility);
  // The banner must not come to the front when clicked, or it would cover windows that overlap it.
  constexpr ImGuiWindowFlags kFlags =
      ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
      ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
  if (ImGui::Begin("##kv_update_banner", nullptr, kFlags)) {
    // Centres one line of text in the current height, so the row moves along with the slide.
    ImGui::SetCursorPosY((ImGui::GetWindowHeight() - ImGui::GetFontSize()) / 2.0F);
    const std::string text = update_banner_text(state);
    switch (state.kind) {
      case UpdateBannerState::Kind::available:
        text_view(text);
        ImGui::SameLine();
        // The button is drawn even without an address or a callback; a press is then ignored.
        if (ImGui::SmallButton("View release notes") && !state.release_notes_url.empty() &&
            state.open_url) {
          state.open_url(state.release_notes_url);
        }
        ImGui::SameLine();
        if (ImGui::SmallButton("Download") && state.on_download) state.on_download();
        ImGui::SameLine();
        if (ImGui::SmallButton("x##kv_update_dismiss") && state.on_dismiss) {
          state.on_dismiss(state.version);
        }
        break;
      case UpdateBannerState::Kind::downloading:
        text_view(text);
        ImGui::SameLine();
        // Leaves 16 pixels at the right but never shrinks below 120. The empty overlay text
        // replaces the percentage ImGui would print on the bar.
        ImGui::ProgressBar(state.progress,
                           ImVec2(std::max(ImGui::GetContentRegionAvail().x - 16.0F, 120.0F), 0.0F),
                           "");
        break;
      case UpdateBannerState::Kind::verifying:
        text_view(text);
        break;
      case UpdateBannerState::Kind::ready:
        text_view(text);
        ImGui::SameLine();
        // Dismisses the same version as the x of the available row, under an id of its own.
        if (ImGui::SmallButton("Dismiss##kv_update_ready_dismiss") && state.on_dismiss) {
          state.on_dismiss(state.version);
        }
        break;
      default:
        break;
    }
  }
  ImGui::End();
  // Matches the five style variables pushed above. Adding or removing a push means changing this
  // number, or the style leaks into the windows drawn after it.
  ImGui::PopStyleVar(5);
  ImGui::PopStyleColor();
}

}  // namespace kv::editor
