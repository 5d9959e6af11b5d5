/*
 * Draws the replay pane anew on each UI frame and acts on a click the moment its widget reports
 * it. draw_replay_workspace picks the view from the service status: a start card when there is no
 * file name, the transport with a usable navigator when a controller exists, or a note with a
 * greyed-out navigator when a file is loaded without one. The transport seeks and loops through
 * the controller, while play, speed and the navigator's jumps go through the replay service. Frame
 * numbers are 64-bit in the replay code but int in the slider, so they are clamped at that border.
 */
#include "panels/replay_player_panel.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "panels/start_card.h"
#include "ui/accent_button_style.h"
#include "ui/theme_palette.h"
#include "widgets/short_hover_delay.h"
#include "widgets/time_series_plot.h"

namespace kv::editor {
namespace {

// The two sizes fix the 8 pixel drop of the small buttons in draw_player_transport: (44 - 28) / 2
// = 8 puts them level with the middle of the play button. Changing either size means changing that
// literal too.
constexpr float kSmallButton = 28.0F;
constexpr float kPlayButton = 44.0F;

struct SpeedPreset {
  float value;
  const char* label;
};
constexpr SpeedPreset kSpeedPresets[] = {
    {0.25F, "0.25x##sp"}, {0.5F, "0.5x##sp"}, {1.0F, "1x##sp"}, {2.0F, "2x##sp"}, {4.0F, "4x##sp"},
};

// The palette stores colours as packed integers, while the ImGui colour calls used here take four
// floats.
ImVec4 palette_vec4(std::uint32_t rgb) { return ImGui::ColorConvertU32ToFloat4(ui::pack_rgb(rgb)); }

void tooltip_after_short_delay(const char* text) {
  if (ui::item_hovered_short_delay()) ImGui::SetTooltip("%s", text);
}

// Moves the position and announces it only when it changed.
void move_position(kv::replay::ReplayController* c, std::uint64_t frame) {
  // Callers may pass a null controller or an empty recording; both leave the position alone.
  if (c == nullptr || c->frame_count() == 0) return;
  c->seek(frame);
}

}  // namespace

// Both ends are clamped to the last frame, so near an edge the range gets shorter instead of
// shifting. With 100 frames, frame 50 gives 40 to 60, frame 3 gives 0 to 13 and frame 95 gives 85
// to 99. An empty recording gives 0 to 0.
ReplayLoopRange loop_around_frame(std::uint64_t frame, std::uint64_t count) {
  const std::uint64_t last = count == 0 ? 0 : count - 1;
  ReplayLoopRange r;
  r.start = std::min(frame >= 10 ? frame - 10 : 0, last);
  // Adding 10 to a frame within 10 of the 64-bit maximum would wrap to a small number, so such a
  // frame is used as it is and then clamped.
  r.end =
      std::min(frame > std::numeric_limits<std::uint64_t>::max() - 10 ? frame : frame + 10, last);
  if (r.end < r.start) std::swap(r.start, r.end);
  return r;
}

// The cap at INT32_MAX keeps the result valid for the int slider: 100 frames give 99, and
// 3,000,000,000 frames give 2147483647. The zero test comes first because n - 1 would wrap for an
// empty recording.
std::int64_t replay_last_frame_index(std::uint64_t n) {
  return n == 0 ? 0 : static_cast<std::int64_t>(std::min<std::uint64_t>(n - 1, INT32_MAX));
}

void draw_replay_workspace(PlayerViewModel& player, ReplayNavigatorViewModel* nav) {
  IReplayService& replay = player.replay();
  const IReplayService::Status s = replay.status();
  const std::string name = s.loaded ? final_path_component(s.path).string() : std::string();
  if (name.empty()) {
    ui::StartCard card;
    card.icon = "\xee\xab\xb3";
    card.title = "Open a recording to replay";
    card.body =
        "Load a .lwr capture and scrub frame-by-frame, mark events, export ranges. Drop a file "
        "anywhere on this window.";
    card.primary_label = "\xee\xab\xb3  Open .lwr File\xe2\x80\xa6";
    card.footer = "Need a live sensor? Switch to Gateway.";
    card.footer_hint = "Ctrl+3";
    if (ui::draw_start_card(card).primary_pressed) player.request_open_lwr();
    // With no recording open the navigator appears just to show the missing-recording notice, with
    // its controls disabled.
    if (nav != nullptr && nav->recording_missing) draw_replay_navigator(*nav, false);
    return;
  }
  ImGui::TextDisabled("File");
  ImGui::SameLine();
  ImGui::TextUnformatted(name.c_str());
  if (ImGui::Button("\xee\xab\xb3  Open LWR...")) player.request_open_lwr();
  ImGui::SameLine();
  if (ImGui::Button("\xee\x97\x8d  Close")) replay.close();
  // The controller is asked for after the Close button has been handled, so this choice follows
  // the state that a click has left behind.
  if (replay.controller() != nullptr) {
    ImGui::Separator();
    draw_player_transport(player);
    if (nav != nullptr) draw_replay_navigator(*nav, true);
  } else {
    ImGui::Spacing();
    ImGui::TextDisabled(
        "File loaded, simulation is live. Switch to Replay workspace to start playback.");
    if (nav != nullptr) draw_replay_navigator(*nav, false);
  }
}

void draw_player_transport(PlayerViewModel& player) {
  const ui::ThemePalette& pal = *ui::active_palette;
  IReplayService& replay = player.replay();
  kv::replay::ReplayController* c = replay.controller();
  const IReplayService::Status status = replay.status();
  // Without a controller the frame count is 0, which turns the jump buttons and the scrubber into
  // controls that draw but do nothing.
  const std::uint64_t n = c != nullptr ? c->frame_count() : 0;
  const bool playing = status.playing;
  const bool loop = c != nullptr && c->loop();
  const float d = ImGui::GetStyle().ItemSpacing.x;
  const ImVec2 origin = ImGui::GetCursorPos();
  const float w = ImGui::GetContentRegionAvail().x;

  // Centres the group of three buttons in the available width. With a spacing of 8 the group is 28
  // + 8 + 44 + 8 + 28 = 116 wide, so a pane of 316 starts it 100 pixels in.
  ImGui::SetCursorPos(
      ImVec2(origin.x + (w - (kSmallButton + d + kPlayButton + d + kSmallButton)) / 2.0F,
             origin.y + 8.0F));
  // The button call stands first in the condition so that it is drawn even when there are no
  // frames.
  if (ImGui::Button("\xee\x81\x85##player_prev", ImVec2(kSmallButton, kSmallButton)) && n > 0) {
    move_position(c, 0);
  }
  tooltip_after_short_delay("Previous (jump to first frame)");

  ImGui::SameLine();
  ImGui::SetCursorPosY(origin.y);
  // A rounding of half the side turns the square button into a circle.
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, kPlayButton / 2.0F);
  ImGui::PushStyleColor(ImGuiCol_Button, palette_vec4(pal.accent));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, palette_vec4(pal.accent_hover));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, palette_vec4(pal.accent_hover));
  ImGui::PushStyleColor(ImGuiCol_Text, palette_vec4(pal.on_accent));
  const char* play_label =
      playing ? "\xee\x80\xb4##player_playpause" : "\xee\x80\xb7##player_playpause";
  if (ImGui::Button(play_label, ImVec2(kPlayButton, kPlayButton))) replay.toggle_play();
  ImGui::PopStyleColor(4);
  ImGui::PopStyleVar();
  // No key named: Space pans the canvas and never reaches the player.
  tooltip_after_short_delay(playing ? "Pause" : "Play");

  ImGui::SameLine();
  ImGui::SetCursorPosY(origin.y + 8.0F);
  if (ImGui::Button("\xee\x81\x84##player_next", ImVec2(kSmallButton, kSmallButton)) && n > 0) {
    move_position(c, n - 1);
  }
  tooltip_after_short_delay("Next (jump to last frame)");

  ImGui::SameLine();
  ImGui::SetCursorPos(ImVec2(origin.x + w - kSmallButton, origin.y + 8.0F));
  if (loop) ui::push_accent_button_style();
  const bool loop_pressed =
      ImGui::Button("\xee\x81\x80##player_loop", ImVec2(kSmallButton, kSmallButton));
  // Tests the same local flag as the push above, so the style stacks stay balanced; the click is
  // applied after the pops.
  if (loop) {
    ImGui::PopStyleColor(ui::kAccentButtonColors);
    ImGui::PopStyleVar(ui::kAccentButtonVars);
  }
  if (loop_pressed && c != nullptr) c->set_loop(!c->loop());
  tooltip_after_short_delay("Loop playback");

  ImGui::SetCursorPos(ImVec2(origin.x, origin.y + kPlayButton + d));
  ImGui::Separator();

  const std::int64_t last = replay_last_frame_index(n);
  // Read after the jump buttons, so a jump that has already taken effect shows in this same UI
  // frame.
  const std::uint64_t position = c != nullptr ? c->current() : 0;
  ImGui::TextDisabled("Frame");
  ImGui::SameLine();
  ImGui::Text("%d / %d", static_cast<int>(std::min<std::uint64_t>(position, INT32_MAX)),
              static_cast<int>(last));
  ImGui::SetNextItemWidth(-1.0F);
  int value = static_cast<int>(std::min<std::uint64_t>(position, INT32_MAX));
  // ImGui lets the user type a value outside the slider's range with Ctrl+click. A negative entry
  // is ignored and a large one lands on the last frame: 500 typed into a 100-frame recording seeks
  // to 99. An unchanged value causes no seek.
  if (ImGui::SliderInt("##scrubber", &value, 0, static_cast<int>(last), "%d") && c != nullptr &&
      n > 0 && value >= 0 && static_cast<std::uint64_t>(value) != position) {
    move_position(c, std::min<std::uint64_t>(static_cast<std::uint64_t>(value), n - 1));
  }

  ImGui::TextDisabled("Speed");
  for (const SpeedPreset& preset : kSpeedPresets) {
    ImGui::SameLine();
    // The tolerance is far below the smallest gap between presets, 0.25, so at most one button is
    // highlighted; a speed that matches no preset highlights none.
    const bool current = std::fabs(preset.value - status.speed) < 0.001F;
    if (current) ImGui::PushStyleColor(ImGuiCol_Button, palette_vec4(pal.accent_hover));
    if (ImGui::Button(preset.label)) replay.set_speed(preset.value);
    if (current) ImGui::PopStyleColor();
  }
  ImGui::NewLine();
}

void draw_replay_navigator(ReplayNavigatorViewModel& nav, bool enabled) {
  const ui::ThemePalette& pal = *ui::active_palette;
  ImGui::Separator();
  // Returning here leaves no disabled block open, because BeginDisabled comes later.
  if (!ImGui::CollapsingHeader("Replay Navigator", ImGuiTreeNodeFlags_DefaultOpen)) return;
  if (nav.recording_missing) {
    ImGui::TextColored(palette_vec4(pal.warning), "%s  Recording missing", "\xee\x80\x82");
    ImGui::TextDisabled("%s", nav.missing_text.c_str());
    ImGui::Spacing();
  }
  // The notice above stays at full brightness because it is drawn before this. The disabled blocks
  // nested below cannot re-enable a control while this outer one is active.
  if (!enabled) ImGui::BeginDisabled();
  IReplayService& replay = nav.replay();

  const auto previous = nav.previous_issue();
  const auto next = nav.next_issue();
  ImGui::BeginDisabled(!previous.has_value());
  if (ImGui::Button("\xee\x81\x85  Issue")) {
    // The target is asked for again at the click, and an empty answer does nothing. For the next
    // button this matters: the value read above predates a seek made by the previous button.
    if (const auto p = nav.previous_issue()) replay.seek(*p);
  }
  ImGui::EndDisabled();
  ImGui::SameLine();
  ImGui::BeginDisabled(!next.has_value());
  if (ImGui::Button("Issue  \xee\x81\x84")) {
    if (const auto q = nav.next_issue()) replay.seek(*q);
  }
  ImGui::EndDisabled();
  ImGui::Spacing();

  if (nav.loop_enabled) {
    ImGui::Text("Loop: %llu -> %llu", static_cast<unsigned long long>(nav.loop_start),
                static_cast<unsigned long long>(nav.loop_end));
    ImGui::SameLine();
    if (ImGui::SmallButton("\xee\x97\x8d##clear_loop")) nav.clear_loop();
  } else {
    ImGui::TextDisabled("Loop: none");
  }
  if (ImGui::Button("\xee\x81\x80  Loop around frame")) {
    const IReplayService::Status s = replay.status();
    if (s.loaded) {
      const ReplayLoopRange r = loop_around_frame(s.frame_index, s.frame_count);
      nav.set_loop(r.start, r.end);
    }
  }

  ImGui::Spacing();
  if (ImGui::Button("\xee\x85\x85  Bookmark frame")) nav.bookmark_current_frame();
  // Clicks are only noted during the loop and carried out after it, since erasing a bookmark while
  // iterating would invalidate the reference to the current row.
  std::optional<std::uint64_t> remove;
  std::optional<std::uint64_t> jump;
  for (std::size_t i = 0; i < nav.bookmarks.size(); ++i) {
    const ReplayNavigatorViewModel::Bookmark& b = nav.bookmarks[i];
    // The jump and remove buttons have the same labels in each row, so the row index is what keeps
    // their ImGui ids apart.
    ImGui::PushID(static_cast<int>(i));
    ImGui::Text("%s  %llu", "\xee\xa1\xa6", static_cast<unsigned long long>(b.frame));
    ImGui::SameLine();
    ImGui::TextDisabled("%s", b.label.c_str());
    ImGui::SameLine();
    if (ImGui::SmallButton("\xee\x80\xb7##jump")) jump = b.frame;
    ImGui::SameLine();
    if (ImGui::SmallButton("\xee\xa1\xb2##remove")) remove = b.frame;
    ImGui::PopID();
  }
  if (nav.bookmarks.empty()) ImGui::TextDisabled("No bookmarks yet.");
  if (jump) replay.seek(nav.clamp_frame(*jump));
  if (remove) {
    const std::size_t before = nav.bookmarks.size();
    // Removal goes by frame number, not by row: with bookmarks at 10, 20 and 20, removing either
    // 20 leaves just 10. The document is marked dirty only if the list really got shorter.
    std::erase_if(nav.bookmarks, [&](const auto& b) { return b.frame == *remove; });
    if (nav.bookmarks.size() != before) nav.document().mark_dirty();
  }
  if (!enabled) ImGui::EndDisabled();
}

}  // namespace kv::editor
