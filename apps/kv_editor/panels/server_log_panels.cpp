/*
 * Draws two panes over one ServerViewModel: the server settings with their status, and the log.
 * The server pane takes the service's status and the time once, ticks the view model, lets the
 * fields edit it, and then decides from that same status whether Apply may be pressed. Apply and
 * Revert only call the view model, which holds the edited values between frames. The log pane
 * works on one snapshot of the shared log buffer, reduces it to the indices of matching lines and
 * draws those in view.
 */
#include "panels/server_log_panels.h"

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "kv/core/logging.h"
#include "panels/connection_panel_adapters.h"
#include "view_models/proxy_view_model.h"
#include "view_models/server_view_model.h"
#include "ui/theme.h"
#include "ui/theme_palette.h"
#include "ui/utf8_cut.h"
#include "widgets/editor_widgets.h"

namespace kv::editor {
namespace {

namespace si = panel_adapters;

// status_line subtracts this from phase_deadline_ns, so the two must be on the same steady clock;
// wall time could jump and distort the countdown.
std::int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// "%H:%M:%S" local time of wall ticks (100 ns since 1970); "--:--:--" for none.
std::string local_clock_text(std::int64_t wall_ticks) {
  if (wall_ticks == 0) return "--:--:--";
  // One second is 10,000,000 ticks of 100 ns; the division drops the fraction, so 15,000,000 ticks
  // give second 1.
  const std::time_t seconds = static_cast<std::time_t>(wall_ticks / 10'000'000);
  std::tm local{};
  // localtime_r fills the caller's struct instead of a shared static one, so a conversion
  // elsewhere cannot overwrite the result.
  if (localtime_r(&seconds, &local) == nullptr) return "--:--:--";
  char text[16];
  if (std::strftime(text, sizeof text, "%H:%M:%S", &local) == 0) return "--:--:--";
  return text;
}

// The first reason Apply is refused, or null when it may be pressed.
const char* apply_refusal(const IServerService::Status& status, const ServerViewModel& vm,
                          const kv::runtime::ZevaServerSettings& current) {
  // The order sets which message the user sees: with a reboot under way and clients connected, the
  // reboot is named.
  if (status.phase != kv::runtime::ServerPhase::Running) return "Server is rebooting.";
  if (status.client_count > 0) return "Disconnect all ZEVA clients to change server settings.";
  if (vm.host.empty()) return "Host cannot be empty.";
  // When the view model yields no settings, nothing is refused here and the press goes on to
  // vm.apply().
  const auto edited = vm.edited_settings();
  if (edited && *edited == current) return "Server already running with these settings.";
  return nullptr;
}

void status_line(const IServerService::Status& status, std::int64_t now_ns) {
  if (status.phase == kv::runtime::ServerPhase::Running) {
    if (status.listening) {
      // The endpoint goes whole onto the next line when the rest of this one is too short.
      const ImVec4 color = ui::palette_color_to_float(ui::active_palette->success);
      ImGui::TextColored(color, "\xEE\xA1\xB5  Listening on");
      ui::text_after_colored(color, status.endpoint.c_str());
    } else {
      const ImVec4 color = ui::palette_color_to_float(ui::active_palette->danger);
      const std::string endpoint = "(" + status.endpoint + ")";
      ImGui::TextColored(color, "\xEE\x80\x80  Server offline");
      ui::text_after_colored(color, endpoint.c_str());
    }
    return;
  }
  // Whole milliseconds are left, never below zero, so a deadline already passed reads 0.0s. With
  // 2,500,000,000 ns to go this is 2500, printed as 2.5s.
  const std::int64_t left_ms =
      std::max<std::int64_t>(0, (status.phase_deadline_ns - now_ns) / 1'000'000);
  // Any phase other than Running and Offline is described as booting.
  const char* stage =
      status.phase == kv::runtime::ServerPhase::Offline ? "server offline" : "booting firmware";
  ImGui::TextColored(ui::palette_color_to_float(ui::active_palette->warning),
                     "\xEE\xA1\xB5  Rebooting \xE2\x80\x94 %s (%.1fs remaining)", stage,
                     static_cast<double>(left_ms) / 1000.0);
}

// The numbers are the positions in kLevels of the log panel, from 0 for trace to 5 for crit. Error
// and crit share one colour, and a number outside that range is drawn like debug.
ImVec4 level_color(std::int32_t level) {
  switch (level) {
    case 0:
      return ui::palette_color_to_float(ui::active_palette->text_faint);
    case 1:
      return ui::palette_color_to_float(ui::active_palette->text_muted);
    case 2:
      return ui::palette_color_to_float(ui::active_palette->text_secondary);
    case 3:
      return ui::palette_color_to_float(ui::active_palette->warning);
    case 4:
    case 5:
      return ui::palette_color_to_float(ui::active_palette->danger);
    default:
      return ui::palette_color_to_float(ui::active_palette->text_muted);
  }
}

}  // namespace

void draw_server_panel(ServerViewModel& vm) {
  IServerService& service = vm.service();
  // One copy of the status serves the whole frame, so the Apply button, the client count and the
  // status line agree with each other.
  const auto status = service.status();
  const std::int64_t now = steady_now_ns();
  // Runs before the fields below read the view model, so whatever it changes there is drawn in
  // this frame.
  vm.tick(now);

  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Host");
  ImGui::SameLine();
  char host[64];
  // At most 63 bytes are kept, which leaves room for the terminating null that the copy below
  // includes through size() + 1.
  const std::string shown = ui::utf8_cut(vm.host, sizeof host - 1);
  std::memcpy(host, shown.c_str(), shown.size() + 1);
  ImGui::SetNextItemWidth(-1.0F);
  // The view model is written only on an edit, so a host longer than the buffer is not shortened
  // merely by being shown.
  if (ImGui::InputText("##zeva_host", host, sizeof host)) {
    // Typing may stop mid-character at the end of the buffer: keep whole characters only.
    vm.host = ui::utf8_cut(host, std::strlen(host));
  }

  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Port");
  (void)ui::same_line_if_fits(100.0F);
  int port = vm.port;
  ImGui::SetNextItemWidth(100.0F);
  // The typed number lives in a local and is clamped on its way to the view model: 0 becomes 1 and
  // 70000 becomes 65535. The zero steps leave out ImGui's plus and minus buttons.
  if (ImGui::InputInt("##zeva_port", &port, 0, 0)) vm.port = std::clamp(port, 1, 65535);

  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Max frame");
  (void)ui::same_line_if_fits(120.0F);
  // The 64-bit limit is brought under 2^30 before narrowing, so it fits an int whatever the view
  // model holds.
  int frame = static_cast<int>(std::clamp<std::int64_t>(vm.max_frame_bytes, 0, 1 << 30));
  ImGui::SetNextItemWidth(120.0F);
  if (ImGui::InputInt("##zeva_frame", &frame, 0, 0)) {
    // An edit is held to 256 bytes up to 1 MiB; typing 100 stores 256.
    vm.max_frame_bytes = std::clamp(frame, 256, 1048576);
  }
  ui::text_after_disabled("bytes");

  si::outlined_checkbox("Wire trace (log RX/TX frames)", &vm.wire_trace);

  // Covers an active item anywhere in ImGui, not just in this pane. It is set after the fields, so
  // one activated in this frame already counts.
  vm.follow_external = !ImGui::IsAnyItemActive();

  // Read after the fields, so the refusal compares this frame's edits with the settings in force.
  const auto current = service.settings();
  const char* refusal = apply_refusal(status, vm, current);
  ImGui::Spacing();
  if (refusal != nullptr) ImGui::BeginDisabled();
  const bool apply_pressed = ImGui::Button("Apply");
  if (refusal != nullptr) {
    ImGui::EndDisabled();
    // Must directly follow the button, since ImGui asks about the last item. The flag is needed
    // because a disabled item otherwise does not count as hovered, and the tooltip exists only for
    // the disabled state.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
      ImGui::SetTooltip("%s", refusal);
    }
  }
  (void)ui::same_line_if_fits(ui::button_width("Revert"));
  if (ImGui::Button("Revert")) vm.revert();
  const auto clients = static_cast<std::size_t>(status.client_count);
  char connected[64];
  std::snprintf(connected, sizeof connected, "\xEE\xBD\x8A  %zu client%s connected", clients,
                clients == 1 ? "" : "s");
  ui::text_after_disabled(connected);

  // The phase may have changed since the check above: apply() looks again and refuses with
  // "server is rebooting".
  if (apply_pressed && refusal == nullptr) vm.apply();

  // The status lines wrap in a narrow pane rather than losing their ends (the port).
  ImGui::PushTextWrapPos(0.0F);
  status_line(status, now);
  if (vm.has_last_reboot) {
    ImGui::TextDisabled("Last reboot: %s \xE2\x80\x94 completed in %.1f s",
                        local_clock_text(vm.last_reboot_wall_ticks).c_str(),
                        static_cast<double>(vm.last_reboot_ms) / 1000.0);
  }
  if (!vm.error_text.empty()) {
    ImGui::TextColored(ui::palette_color_to_float(ui::active_palette->danger),
                       "Last apply failed: %s", vm.error_text.c_str());
  }
  ImGui::PopTextWrapPos();
  ImGui::Spacing();
}

void draw_log_panel(ServerViewModel& vm) {
  const auto buffer = kv::core::LogBuffer::instance();
  // The line count, Copy all and the list below all use this one snapshot, so lines logged while
  // the frame is drawn cannot make them disagree.
  const auto snapshot = buffer->snapshot();

  ImGui::Text("%zu / %zu lines", snapshot.lines.size(), snapshot.capacity);
  ui::text_after_disabled("(overflow drops oldest)");

  ImGui::SetNextItemWidth(-1.0F);
  (void)ui::input_text_with_fitted_hint("##log_filter", "Filter (substring, e.g. 'wire RX')",
                                        vm.log_filter.data(), vm.log_filter.size());

  // The index is the line's level and also the slot in log_show_level, so the order has to stay in
  // step with level_color.
  static constexpr const char* kLevels[] = {"trace", "debug", "info", "warn", "error", "crit"};
  for (int i = 0; i < 6; ++i) {
    if (i != 0) (void)ui::same_line_if_fits(ui::checkbox_width(kLevels[i]));
    ImGui::PushID(i);
    si::outlined_checkbox(kLevels[i], &vm.log_show_level[static_cast<std::size_t>(i)]);
    ImGui::PopID();
  }

  si::outlined_checkbox("Auto-scroll", &vm.log_auto_scroll);
  (void)ui::same_line_if_fits(ui::button_width("Clear"));
  if (ImGui::Button("Clear")) {
    buffer->clear();
    vm.log_last_total = 0;
  }
  (void)ui::same_line_if_fits(ui::button_width("Copy all"));
  if (ImGui::Button("Copy all")) {
    std::string all;
    // Copies the whole snapshot; the filter and the level boxes affect only what is drawn.
    for (const auto& line : snapshot.lines) {
      all += line.text;
      all += '\n';
    }
    ImGui::SetClipboardText(all.c_str());
  }

  ImGui::Separator();
  ImGui::BeginChild("##log_scroll", ImVec2(0.0F, 0.0F), true, ImGuiWindowFlags_HorizontalScrollbar);
  // Views the filter buffer up to its null without copying it, so the buffer must not change until
  // the loop below is done.
  const std::string_view filter(vm.log_filter.data());
  // Every line is filtered, but only the rows in view are laid out: a full buffer stays cheap.
  std::vector<int> shown;
  shown.reserve(snapshot.lines.size());
  for (std::size_t i = 0; i < snapshot.lines.size(); ++i) {
    const auto& line = snapshot.lines[i];
    // The range test guards the array index. A line whose level is outside 0 to 5 has no checkbox
    // and passes on to the text filter.
    if (line.level >= 0 && line.level <= 5 &&
        !vm.log_show_level[static_cast<std::size_t>(line.level)]) {
      continue;
    }
    // A plain, case-sensitive substring search; an empty filter lets every line through.
    if (!filter.empty() && line.text.find(filter) == std::string::npos) continue;
    shown.push_back(static_cast<int>(i));
  }
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(shown.size()));
  while (clipper.Step()) {
    for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
      const auto& line =
          snapshot.lines[static_cast<std::size_t>(shown[static_cast<std::size_t>(row)])];
      ImGui::PushStyleColor(ImGuiCol_Text, level_color(line.level));
      // Passing begin and end prints the text as it is, so a percent sign in a log line is not
      // read as a format.
      ImGui::TextUnformatted(line.text.c_str(), line.text.c_str() + line.text.size());
      ImGui::PopStyleColor();
    }
  }
  clipper.End();
  // Scrolls only when lines have arrived, so the user can look back while the log is quiet. The
  // total is compared because the number of lines stops growing once the buffer is full.
  if (vm.log_auto_scroll && snapshot.total_pushed != vm.log_last_total) {
    ImGui::SetScrollHereY(1.0F);
  }
  // Updated with auto-scroll off too, so switching it on waits for the next new line before moving
  // the view.
  vm.log_last_total = snapshot.total_pushed;
  // ImGui requires this call whatever BeginChild returned, so the loop above must not return
  // early.
  ImGui::EndChild();
}

}  // namespace kv::editor
