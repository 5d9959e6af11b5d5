/*
 * Draws the recorder's controls in one of two forms, chosen each frame by whether the service is
 * recording, and below them the live tail in both. Stop moves the view model's save path on to the
 * next free name, which the idle form then shows and Start hands to the service.
 */
#include "panels/proxy_raw_recorder_panel.h"

#include <imgui.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "panels/panel_formatters.h"
#include "panels/panel_readouts.h"
#include "panels/proxy_log_text.h"
#include "ui/theme_palette.h"
#include "widgets/editor_widgets.h"
#include "widgets/time_series_plot.h"

namespace kv::editor {
namespace {

constexpr std::size_t kTailLines = 200;
constexpr std::uint64_t kErrorToastMs = 5000;

ImVec4 palette_vec4(std::uint32_t rgb) { return ImGui::ColorConvertU32ToFloat4(ui::pack_rgb(rgb)); }

// The error_code overload keeps a file system error from throwing in the middle of a frame; such
// an error counts as "does not exist".
bool path_exists(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::exists(p, ec);
}

}  // namespace

// A path without a separator is returned whole; "a/b\c.raw" gives "c.raw", and a path that ends in
// a separator gives an empty text.
std::string raw_recording_file_label(const std::string& path) {
  const auto cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

void draw_proxy_raw_recorder(ProxyViewModel& vm, IProxyService& service, IToastBus* toasts) {
  const ui::ThemePalette& pal = *ui::active_palette;
  if (service.raw_recording_active()) {
    if (ImGui::Button("\xee\x97\x8d  Stop", ImVec2(-FLT_MIN, 0.0F))) {
      // Read before the stop, so that the next name does not depend on what the service keeps
      // afterwards.
      const std::string path = service.raw_recording_path();
      service.stop_raw_recording();
      // The next name of the series that is not an earlier capture a start would truncate.
      if (!path.empty()) vm.raw_save_path = next_unused_sequential_path(path, path_exists);
    }
    ImGui::Spacing();
    ImGui::TextDisabled("File");
    ImGui::SameLine();
    ImGui::TextWrapped("%s", raw_recording_file_label(service.raw_recording_path()).c_str());
    ImGui::Separator();
    ui::label_value_row("Size", "%s", format_byte_size(service.raw_bytes_written()).c_str());
    if (const std::uint64_t dropped = service.raw_dropped(); dropped > 0) {
      ImGui::PushStyleColor(ImGuiCol_Text, palette_vec4(pal.warning));
      ui::label_value_row("Dropped", "%llu", static_cast<unsigned long long>(dropped));
      ImGui::PopStyleColor();
    }
  } else {
    if (ui::button_fitted("\xee\xab\xb3  Browse...")) vm.request_pick_raw_save_path();
    const std::string shown = vm.raw_save_path.string();
    ui::text_after_disabled(shown.empty() ? "(no path selected)" : shown.c_str());
    // BeginDisabled and EndDisabled must stay paired on each path, so a failed start is handled
    // without leaving early.
    ImGui::BeginDisabled(vm.raw_save_path.empty());
    if (ui::button_fitted("\xee\xa0\xb6  Start recording", ImVec2(-FLT_MIN, 0.0F)) &&
        !vm.raw_save_path.empty()) {
      const auto started = service.start_raw_recording(vm.raw_save_path);
      if (!started.ok() && toasts != nullptr) {
        toasts->push("Couldn't start raw recording: " + started.error().message, ToastLevel::error,
                     kErrorToastMs);
      }
    }
    ImGui::EndDisabled();
    ui::text_wrapped_disabled("Bytes are captured verbatim with \">>\" / \"<<\" markers.");
  }

  ImGui::Separator();
  ImGui::TextDisabled("Live tail");
  (void)ui::same_line_if_fits(ui::checkbox_width("Autoscroll##raw"));
  ui::outlined_checkbox("Autoscroll##raw", &vm.raw_autoscroll);
  const std::vector<std::string> lines = service.raw_tail(kTailLines);
  ImGui::BeginChild(
      "##proxy_raw_tail", ImVec2(0.0F, ImGui::GetContentRegionAvail().y), true,
      ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_AlwaysVerticalScrollbar);
  // Only the rows in view are drawn. The clipper takes all rows to be equally high, so the lines
  // must not wrap; long ones scroll sideways.
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(lines.size()));
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const std::string& line = lines[static_cast<std::size_t>(i)];
      // A line that holds just a marker takes a colour of its own, a different one for each
      // direction; other lines keep the default.
      if (line == ">>" || line == "<<") {
        ImGui::PushStyleColor(ImGuiCol_Text,
                              palette_vec4(line == ">>" ? pal.mode_simulation : pal.mode_gateway));
        ImGui::TextUnformatted(line.c_str());
        ImGui::PopStyleColor();
      } else {
        ImGui::TextUnformatted(line.c_str());
      }
    }
  }
  // Follow the tail while the view sits at its end.
  if (vm.raw_autoscroll && ImGui::GetScrollY() >= ImGui::GetScrollMaxY()) {
    // The cursor stands below the last line here, so this brings the end of the text to the bottom
    // edge. It has to run before EndChild to act on the tail's window. Scrolling up stops the
    // following until the view is back at the end.
    ImGui::SetScrollHereY(1.0F);
  }
  ImGui::EndChild();
}

}  // namespace kv::editor
