/*
 * Draws an immediate-mode panel with a list of rows on the left and their keyframes along a time
 * axis on the right, and turns mouse and keyboard input into edits on the view model. Each frame
 * draw_dope_sheet rebuilds the rows, empties the hit list and runs its drawing steps in a fixed
 * order over one shared Frame. The tracks step refills the hit list, which box selection and the
 * playhead's right click read, so both must come after it. Presses, drags and boxes last several
 * frames and live in the sheet's interaction state; a drag only shifts the drawn keys until the
 * release commits it.
 */
#include "timeline/dope_sheet.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "kv/scene/components.h"
#include "platform/gui_keys.h"
#include "timeline/timeline_style.h"
#include "ui/packed_color.h"
#include "ui/theme_palette.h"
#include "widgets/editor_widgets.h"
#include "widgets/short_hover_delay.h"

namespace kv::editor {
namespace {

using animation::Interpolation;

constexpr float kListWidth = 240.0F;
constexpr float kHeaderHeight = 26.0F;
constexpr float kRulerHeight = 22.0F;
constexpr float kRowHeight = 22.0F;
constexpr float kToggleWidth = 18.0F;
// Four toggles of 18 pixels take 72, so starting 74 from the list's right edge leaves a margin of
// 2.
constexpr float kTogglesFromRight = 74.0F;
constexpr float kKeySize = 8.0F;
// The clickable square is larger than the 8 pixel diamond and reaches 6 pixels to each side of the
// key's centre.
constexpr float kKeyHit = 12.0F;
// At this limit 320 - 240 = 80 pixels remain for the tracks, so the axis has a positive width
// whenever the sheet is drawn.
constexpr float kMinWidth = 320.0F;
constexpr float kDragStart = 4.0F;
// Used twice: as the reach of the ruler's snap to keys, and as how near a key must be to hold back
// the playhead's menu.
constexpr float kSnapPixels = 6.0F;

// Read through the pointer at each call, so a palette swapped between frames shows at the next
// draw. The pointer must not be null.
const ui::ThemePalette& pal() { return *ui::active_palette; }

// A text box is being edited when the active item is the one ImGui keeps text state for. An
// ActiveId of 0 means that no item is active; it is ruled out first because the text state's ID
// can be 0 too.
bool text_field_active() {
  const ImGuiContext& g = *GImGui;
  return g.ActiveId != 0 && g.ActiveId == g.InputTextState.ID;
}

// The false turns key repeat off, so holding Delete or Period acts once per press.
bool key_pressed_once(GuiKey key) { return ImGui::IsKeyPressed(static_cast<int>(key), false); }

// Maps frames to the track area and back.
struct TimeAxis {
  float left = 0.0F;
  float width = 0.0F;
  double start = 0.0;
  double end = 0.0;

  // With left 240, width 400 and a range of 0 to 100, frame 25 lands at 340. Frames outside the
  // range land outside the track area and rely on the caller's clipping.
  float x_of(double frame) const {
    // An empty range would divide by zero, so every frame goes to the left edge.
    if (!(end > start)) return left;
    return left + static_cast<float>((frame - start) / (end - start) * width);
  }
  // The inverse of x_of, neither rounded nor clamped: with left 240, width 400 and 0 to 100, x 340
  // gives 25 and x 200 gives -10.
  float frame_at(float x) const {
    if (!(width > 0.0F)) return static_cast<float>(start);
    return static_cast<float>(start + static_cast<double>(x - left) / width * (end - start));
  }
};

const char* interpolation_name(Interpolation interp) {
  switch (interp) {
    case Interpolation::constant:
      return "Constant";
    case Interpolation::linear:
      return "Linear";
    case Interpolation::bezier:
      return "Bezier";
  }
  return "?";
}

// A property id that is not found counts as continuous.
bool is_discrete(const AnimationPanelViewModel& vm, std::uint32_t property_id) {
  const auto* d = vm.properties().find(property_id);
  return d != nullptr && d->discrete;
}

// Decides wording only: such keys read as enabled or disabled, other discrete ones as visible or
// invisible.
bool is_enabled_property(const AnimationPanelViewModel& vm, std::uint32_t property_id) {
  const auto* d = vm.properties().find(property_id);
  return d != nullptr && d->key == "enabled";
}

// The label cut at whole UTF-8 characters until it and "…" fit `width`.
std::string fit_label(const std::string& label, float width) {
  if (ImGui::CalcTextSize(label.c_str()).x <= width) return label;
  std::string cut = label;
  while (!cut.empty()) {
    // Start at the last byte; the loop below steps back over continuation bytes to the byte that
    // begins the character. For a label ending in C3 A9, n stops at C3 and both bytes go.
    std::size_t n = cut.size() - 1;
    while (n > 0 && (static_cast<unsigned char>(cut[n]) & 0xC0U) == 0x80U) --n;
    cut.resize(n);
    if (ImGui::CalcTextSize((cut + "\xE2\x80\xA6").c_str()).x <= width) break;
  }
  // If no cut fits, the loop runs until nothing is left and the result is the mark alone, even
  // where that is wider than asked.
  return cut + "\xE2\x80\xA6";
}

// A selected key is named by its channel and its index there, so refs left behind after the
// channel is deleted would point at nothing.
void clear_selection_of_channel(AnimationPanelViewModel& vm, std::uint32_t entity,
                                std::uint32_t property_id) {
  std::erase_if(vm.selected_keys, [&](const KeyframeRef& r) {
    return r.entity == entity && r.property_id == property_id;
  });
}

// Takes the tag from every holder before giving it, so one entity at most ends up with it. If the
// entity is no longer alive, the old selection is still cleared and nothing takes its place.
void give_selected_tag(AnimationPanelViewModel& vm, std::uint32_t entity) {
  ecs::Registry& registry = vm.document_service().registry();
  if (auto* pool = registry.find_pool<scene::Selected>()) pool->clear();
  if (registry.alive(entity)) registry.emplace<scene::Selected>(entity);
}

void cut_selected(AnimationPanelViewModel& vm) {
  // Deletes only after the copy returned true, so a copy that did not happen cannot cost the user
  // the keys.
  if (vm.copy_selected_keys()) vm.delete_selected_keys();
}

// True when an entry was chosen (the action's keys may have changed).
bool clipboard_items(AnimationPanelViewModel& vm) {
  // Copy and Cut need selected keys. Paste looks at the clipboard instead, so it stays enabled
  // with nothing selected.
  const bool any = !vm.selected_keys.empty();
  bool chosen = false;
  if (ImGui::MenuItem("\xEE\x85\x8D  Copy", "Ctrl+C", false, any)) {
    vm.copy_selected_keys();
    chosen = true;
  }
  if (ImGui::MenuItem("\xEE\x85\x8E  Cut", "Ctrl+X", false, any)) {
    cut_selected(vm);
    chosen = true;
  }
  if (ImGui::MenuItem("\xEE\x85\x8F  Paste", "Ctrl+V", false, !vm.clipboard.empty())) {
    vm.paste_keys();
    chosen = true;
  }
  return chosen;
}

// An 18 x 22 invisible button with its glyph centred; true on a click.
bool icon_toggle(const char* id, ImVec2 pos, const char* glyph, ImU32 colour, const char* tip) {
  ImGui::SetCursorScreenPos(pos);
  const bool clicked = ImGui::InvisibleButton(id, ImVec2(kToggleWidth, kRowHeight));
  if (ui::item_hovered_short_delay()) ImGui::SetTooltip("%s", tip);
  const ImVec2 size = ImGui::CalcTextSize(glyph);
  // The button itself draws nothing, so the glyph is painted over it; one 14 pixels wide starts
  // (18 - 14) / 2 = 2 pixels in.
  ImGui::GetWindowDrawList()->AddText(
      ImVec2(pos.x + (kToggleWidth - size.x) * 0.5F, pos.y + (kRowHeight - size.y) * 0.5F), colour,
      glyph);
  return clicked;
}

// One column of the state buttons. Channel rows use the id and the on and off tips, group rows the
// group id and group tip, while glyphs and colours are shared.
struct ToggleSpec {
  const char* id;
  const char* group_id;
  TimelineChannelSet set;
  const char* on_glyph;
  const char* off_glyph;
  // A choice of palette entry, not a colour: 1 takes the warning colour and any other value the
  // danger colour.
  std::uint32_t on_colour;
  std::uint8_t on_alpha;
  const char* on_tip;
  const char* off_tip;
  const char* group_tip;
};

// Array order is column order from left to right. draw_row_toggles loops over exactly four
// entries, so adding one means changing that loop and kTogglesFromRight as well.
const ToggleSpec* toggle_specs() {
  static const ToggleSpec specs[4] = {
      {"##hide", "##hide_all", TimelineChannelSet::hidden, "\xEE\xA3\xB5", "\xEE\xA3\xB4", 0, 0xE0,
       "Hidden \xE2\x80\x94 click to show in this list", "Hide row from the list (keys still play)",
       "Show / hide all children"},
      {"##mute", "##mute_all", TimelineChannelSet::muted, "\xEE\x81\x8F", "\xEE\x81\x90", 0, 0xE0,
       "Muted \xE2\x80\x94 playback ignores this curve", "Mute (skip during playback)",
       "Mute / unmute all children"},
      {"##solo", "##solo_all", TimelineChannelSet::solo, "\xEE\xA0\xB8", "\xEE\xA0\xBA", 1, 0xF0,
       "Solo \xE2\x80\x94 only solo'd channels play", "Solo (mute everything else)",
       "Solo / un-solo all children"},
      {"##lock", "##lock_all", TimelineChannelSet::locked, "\xEE\xA2\x97", "\xEE\xA2\x98", 0, 0xE0,
       "Locked \xE2\x80\x94 keyframe edits are blocked", "Lock (block edits on this channel)",
       "Lock / unlock all children"},
  };
  return specs;
}

// A click on a channel row flips that channel. On a group row it writes one state to all children:
// a mixed group counts as off, so the first click turns all of them on and the next turns all of
// them off.
void draw_row_toggles(AnimationPanelViewModel& vm, const TimelineRow& row, float list_right,
                      float y) {
  const ToggleSpec* specs = toggle_specs();
  for (int i = 0; i < 4; ++i) {
    const ToggleSpec& s = specs[i];
    auto& set = vm.state.channels(s.set);
    bool on = false;
    const bool channel = row.kind == TimelineRowKind::channel;
    std::uint64_t key = 0;
    if (channel) {
      key = timeline_channel_key(static_cast<std::uint32_t>(row.entity), row.property_id);
      on = set.count(key) != 0;
    } else {
      // all_of is true for an empty list, so without the first test a group with no children would
      // show as on.
      on = !row.children.empty() && std::all_of(row.children.begin(), row.children.end(),
                                                [&](std::uint64_t c) { return set.count(c); });
    }
    const std::uint32_t on_rgb = s.on_colour == 1 ? pal().warning : pal().danger;
    const ImU32 colour =
        on ? ui::pack_rgb(on_rgb, s.on_alpha) : ui::pack_rgb(pal().text_faint, 0xD0);
    const char* tip = channel ? (on ? s.on_tip : s.off_tip) : s.group_tip;
    // With the list's right edge at 240 the columns start at 166, 184, 202 and 220, and the last
    // one ends at 238.
    const ImVec2 pos(list_right - kTogglesFromRight + static_cast<float>(i) * kToggleWidth, y);
    if (icon_toggle(channel ? s.id : s.group_id, pos, on ? s.on_glyph : s.off_glyph, colour, tip)) {
      if (channel) {
        vm.state.toggle(s.set, key);
      } else {
        for (const std::uint64_t c : row.children) vm.state.set_member(s.set, c, !on);
      }
    }
  }
}

// Called for each drawn row in each frame. The popup's id includes the row id pushed by the
// caller, so BeginPopup succeeds only for the row whose right click opened it.
void row_context_menu(AnimationPanelViewModel& vm, const TimelineRow& row) {
  const TimelinePopupStyle style;
  if (!ImGui::BeginPopup("##row_ctx")) return;
  clipboard_items(vm);
  ImGui::Separator();
  const auto entity = static_cast<std::uint32_t>(row.entity);
  if (row.kind == TimelineRowKind::channel) {
    const std::uint64_t key = timeline_channel_key(entity, row.property_id);
    if (ImGui::MenuItem("Insert key here")) vm.insert_keyframe(entity, row.property_id);
    if (ImGui::MenuItem("Delete channel", nullptr, false, !vm.state.is_locked(key))) {
      vm.delete_channel("Delete channel", entity, row.property_id);
      clear_selection_of_channel(vm, entity, row.property_id);
    }
    ImGui::Separator();
    const struct {
      const char* label;
      TimelineChannelSet set;
    } checks[] = {{"Mute", TimelineChannelSet::muted},
                  {"Solo", TimelineChannelSet::solo},
                  {"Lock", TimelineChannelSet::locked},
                  {"Hide", TimelineChannelSet::hidden}};
    for (const auto& c : checks) {
      // The tick comes from the same set that the row's buttons read and write, so menu and
      // buttons agree without further work.
      if (ImGui::MenuItem(c.label, nullptr, vm.state.channels(c.set).count(key) != 0)) {
        vm.state.toggle(c.set, key);
      }
    }
    ImGui::Separator();
    if (ImGui::MenuItem("Select obstacle")) give_selected_tag(vm, entity);
  } else if (row.kind == TimelineRowKind::obstacle) {
    if (ImGui::MenuItem("Select obstacle")) give_selected_tag(vm, entity);
    ImGui::Separator();
    if (ImGui::MenuItem(vm.state.is_obstacle_collapsed(entity) ? "Expand" : "Collapse")) {
      vm.state.toggle_obstacle_collapsed(entity);
    }
    if (ImGui::MenuItem("Delete all keys for obstacle")) {
      vm.delete_entity_keys("Delete entity keys", entity);
      // Selected keys of this entity go too, whichever channel they were in, since their indexes
      // no longer name existing keys.
      std::erase_if(vm.selected_keys, [&](const KeyframeRef& r) { return r.entity == entity; });
    }
  } else if (row.kind == TimelineRowKind::property) {
    if (ImGui::MenuItem(vm.state.is_property_collapsed(row.property_id) ? "Expand" : "Collapse")) {
      vm.state.toggle_property_collapsed(row.property_id);
    }
  }
  ImGui::EndPopup();
}

ImU32 interpolation_colour(Interpolation interp) {
  return ui::pack_rgb(timeline_key_rgb(interp), 0xFF);
}

// What the drawing steps share during one call of draw_dope_sheet. It holds references and a draw
// list that belong to the current frame, so it must not be kept.
struct Frame {
  DopeSheetState& sheet;
  AnimationPanelViewModel& vm;
  const animation::Action& action;
  ImDrawList* draw;
  ImVec2 origin;
  ImVec2 size;
  TimeAxis axis;
  // Where row 0 starts, in both the list and the tracks. Both place row i at this plus i * 22,
  // which keeps a label level with its keys.
  float tracks_top = 0.0F;
  float bottom = 0.0F;
};

void draw_list_header(Frame& f) {
  AnimationPanelViewModel& vm = f.vm;
  const ImVec2 min = f.origin;
  const ImVec2 max(min.x + kListWidth, min.y + kHeaderHeight);
  f.draw->AddRectFilled(min, max, ui::pack_rgb(pal().surface_raised, 0xFF));
  ImGui::PushID("##list_header");
  // The search box keeps at least 60 pixels even where less is free; the clip stops what sticks
  // out from covering the tracks.
  ImGui::PushClipRect(min, max, true);
  const float frame_h = ImGui::GetFrameHeight();
  const float y = min.y + (kHeaderHeight - frame_h) * 0.5F;
  float x = min.x + 4.0F;
  ImGui::SetCursorScreenPos(ImVec2(x, y));
  // The combo's index is cast straight to the group mode, so these labels must stay in the order
  // of the enum's values.
  const char* modes[] = {"By Obstacle", "By Property"};
  // Wide enough for either mode whole at the font size in use.
  const float combo_w = std::max({96.0F, ui::combo_width(modes[0]), ui::combo_width(modes[1])});
  ImGui::SetNextItemWidth(combo_w);
  int mode = static_cast<int>(vm.group_mode);
  if (ImGui::Combo("##anim_group", &mode, modes, 2)) {
    vm.group_mode = static_cast<TimelineGroupMode>(mode);
  }
  if (ui::item_hovered_short_delay()) {
    ImGui::SetTooltip("%s", "Group rows by obstacle or by animated property");
  }
  x += combo_w + 6.0F;
  const float toggle_x = max.x - 24.0F;
  // With the list at x 0 and a combo 96 wide, x is 4 + 96 + 6 = 106 and the toggle sits at 216, so
  // the box gets 216 - 6 - 106 - 4 = 100 pixels.
  const float search_w = std::max(toggle_x - 6.0F - x - 4.0F, 60.0F);
  // ImGui edits a fixed buffer, so at most 95 bytes of the search text are shown and edited. The
  // model's text is written only when the box reports a change.
  char buffer[96];
  std::snprintf(buffer, sizeof(buffer), "%.95s", vm.search.c_str());
  ImGui::SetCursorScreenPos(ImVec2(x, y));
  ImGui::SetNextItemWidth(search_w);
  if (ui::input_text_with_fitted_hint("##anim_search", "Search...", buffer, sizeof(buffer))) {
    vm.search = buffer;
  }
  const bool on = vm.only_selected;
  if (icon_toggle("##only_sel", ImVec2(toggle_x, min.y + (kHeaderHeight - kRowHeight) * 0.5F),
                  on ? "\xEE\xA3\xB4" : "\xEE\xA3\xB5",
                  on ? ui::pack_rgb(pal().accent, 0xFF) : ui::pack_rgb(pal().text_faint, 0xD0),
                  on ? "Showing only selected obstacles \xE2\x80\x94 click to show all"
                     : "Show only selected obstacles")) {
    vm.only_selected = !vm.only_selected;
  }
  ImGui::PopClipRect();
  ImGui::PopID();
}

void draw_ruler(Frame& f, std::int64_t start, std::int64_t end) {
  AnimationPanelViewModel& vm = f.vm;
  const float L = f.axis.left;
  const float W = f.axis.width;
  const float top = f.origin.y;
  const float bottom = top + kRulerHeight;
  const float right = f.origin.x + f.size.x;
  // Filled to the header's 26 pixels and not to the ruler's 22, so that no gap shows above the
  // first track row.
  f.draw->AddRectFilled(ImVec2(L, top), ImVec2(right, top + kHeaderHeight),
                        ui::pack_rgb(pal().surface_raised, 0xFF));
  const DopeSheetRulerSteps steps = dope_sheet_ruler_steps(start, end);
  const std::int64_t t = steps.label_step;
  // A minor step of 0 means that the labelled ticks already stand on every frame.
  if (steps.minor_step > 0) {
    const ImU32 minor = ui::pack_rgb(pal().border_subtle, 0xD0);
    visit_dope_sheet_ticks(start, end, steps.minor_step, L, W, [&](std::int64_t frame, float x) {
      if (frame % t == 0) return;
      f.draw->AddLine(ImVec2(x, bottom - 1.0F), ImVec2(x, bottom - 5.0F), minor);
    });
  }
  const ImU32 major = ui::pack_rgb(pal().border, 0xB8);
  const ImU32 label = ui::pack_rgb(pal().text_muted, 0xE0);
  visit_dope_sheet_ticks(start, end, t, L, W, [&](std::int64_t frame, float x) {
    f.draw->AddLine(ImVec2(x, top), ImVec2(x, bottom), major);
    // A 64-bit frame number takes at most 20 characters with its sign, so 24 bytes also hold the
    // terminator.
    char text[24];
    std::snprintf(text, sizeof(text), "%lld", static_cast<long long>(frame));
    f.draw->AddText(ImVec2(x + 3.0F, top + 2.0F), label, text);
  });
  f.draw->AddLine(ImVec2(L, bottom - 0.5F), ImVec2(right, bottom - 0.5F),
                  ui::pack_rgb(pal().border, 0xD8));

  // Scrubbing, under the Fit button.
  ImGui::SetCursorScreenPos(ImVec2(L, top));
  // Fit starts 40 pixels from the right edge, so ending 44 before it keeps the two 4 pixels apart.
  // ImGui asserts on an invisible button of zero size, hence the floor of 1.
  ImGui::InvisibleButton("##ruler", ImVec2(std::max(W - 44.0F, 1.0F), kRulerHeight));
  // The button stays active while the mouse is held, even outside the ruler, so scrubbing can pass
  // frames beyond the range on to the playhead.
  if (ImGui::IsItemActive()) {
    const float mx = ImGui::GetIO().MousePos.x;
    float frame = f.axis.frame_at(mx);
    // Without Ctrl the playhead jumps to the nearest key closer than 6 pixels. The reach is
    // measured on screen: at 4 pixels a frame, a key 1 frame away catches it and one 2 frames away
    // does not. Keys of muted, locked and hidden channels count as well.
    if (!ImGui::GetIO().KeyCtrl) {
      float best = kSnapPixels;
      for (const auto& [entity, tracks] : f.action.tracks) {
        for (const animation::Track& track : tracks) {
          for (const animation::Keyframe& k : track.keys) {
            const float d = std::fabs(f.axis.x_of(k.t) - mx);
            if (d < best) {
              best = d;
              frame = k.t;
            }
          }
        }
      }
    }
    vm.playhead().set_current_frame(frame);
  }

  ImGui::SetCursorScreenPos(ImVec2(right - 40.0F, top + 2.0F));
  if (ImGui::SmallButton("Fit##anim_dope_fit")) {
    // An action without usable keys yields no range, and the click then changes nothing.
    if (const auto range = dope_sheet_fit_range(f.action)) {
      vm.playhead().set_range(range->first, range->second);
      vm.commit_to_document();
    }
  }
  if (ui::item_hovered_short_delay()) {
    ImGui::SetTooltip("%s", "Fit Start/End to the action's keyframes");
  }
}

void draw_list_rows(Frame& f) {
  AnimationPanelViewModel& vm = f.vm;
  const float left = f.origin.x;
  const float right = left + kListWidth;
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  const ImVec2 clip_min(left, f.tracks_top);
  const ImVec2 clip_max(right, f.bottom);
  ImGui::PushClipRect(clip_min, clip_max, true);
  // The rows change when a toggle is clicked; draw from a copy of this frame's rows.
  const std::vector<TimelineRow> rows = vm.rows;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const TimelineRow& row = rows[i];
    const float y = f.tracks_top + static_cast<float>(i) * kRowHeight;
    // Rows run downward in order, so the first one that starts below the panel ends the loop.
    if (y >= f.bottom) break;
    // Every row uses the same widget names; the index keeps their ids apart.
    ImGui::PushID(static_cast<int>(i));
    const ImVec2 rmin(left, y);
    const ImVec2 rmax(right, y + kRowHeight);
    f.draw->AddRectFilled(rmin, rmax,
                          ui::pack_rgb(i % 2 == 0 ? pal().surface : pal().surface_raised, 0xFF));
    // Each level of depth indents by 12 pixels: with the list at 0, a row of depth 2 starts at 4 +
    // 24 = 28.
    const float x0 = left + 4.0F + 12.0F * static_cast<float>(row.depth);
    float label_x = x0 + 2.0F;
    const bool group =
        row.kind == TimelineRowKind::obstacle || row.kind == TimelineRowKind::property;
    // Set by the button below and acted on at the end of the row. Only obstacle and property rows
    // have a chevron, so the final else there can only mean a property.
    bool chevron_clicked = false;
    if (group) {
      ImGui::SetCursorScreenPos(ImVec2(x0, y));
      chevron_clicked = ImGui::InvisibleButton("##chev", ImVec2(14.0F, kRowHeight));
      const bool collapsed =
          row.kind == TimelineRowKind::obstacle
              ? vm.state.is_obstacle_collapsed(static_cast<std::uint32_t>(row.entity))
              : vm.state.is_property_collapsed(row.property_id);
      const char* glyph = collapsed ? "\xEE\x97\x8C" : "\xEE\x97\x8F";
      const ImVec2 gs = ImGui::CalcTextSize(glyph);
      f.draw->AddText(ImVec2(x0 + (14.0F - gs.x) * 0.5F, y + (kRowHeight - gs.y) * 0.5F),
                      ui::pack_rgb(pal().text_secondary, 0xFF), glyph);
      label_x = x0 + 14.0F + 2.0F;
    }
    const bool channel = row.kind == TimelineRowKind::channel;
    const std::uint64_t channel_key =
        channel ? timeline_channel_key(static_cast<std::uint32_t>(row.entity), row.property_id) : 0;
    if (channel) {
      f.draw->AddRectFilled(ImVec2(x0, y + 5.0F), ImVec2(x0 + 6.0F, y + kRowHeight - 5.0F),
                            interpolation_colour(row.key_color));
      label_x = x0 + 6.0F + 4.0F;
    }
    const float toggles_x = right - kTogglesFromRight;
    // For a channel of depth 1 with the list at 0, the label starts at 26 and the toggles at 166,
    // which leaves 166 - 4 - 26 = 136 pixels. Deep rows still get 20.
    const float label_w = std::max(toggles_x - 4.0F - label_x, 20.0F);
    ImU32 colour = ui::pack_rgb(pal().text_muted, 0xE8);
    if (row.kind == TimelineRowKind::summary) colour = ui::pack_rgb(pal().danger, 0xC8);
    if (group) colour = ui::pack_rgb(pal().text_secondary, 0xFF);
    if (channel) {
      // Locked is tested before selected, so a locked channel stays faint even when its row is
      // selected.
      if (vm.state.is_locked(channel_key)) {
        colour = ui::pack_rgb(pal().text_faint, 0xD0);
      } else if (row.selected) {
        colour = ui::pack_rgb(pal().accent, 0xE0);
      }
    }
    const std::string shown = fit_label(row.label, label_w);
    const float text_h = ImGui::GetFontSize();
    f.draw->AddText(ImVec2(label_x, y + (kRowHeight - text_h) * 0.5F), colour, shown.c_str());

    // The click area covers the label only, which leaves the chevron and the toggles their own
    // presses.
    ImGui::SetCursorScreenPos(ImVec2(label_x, y));
    const bool clicked = ImGui::InvisibleButton(
        "##row_click", ImVec2(std::max(toggles_x - 4.0F - label_x, 1.0F), kRowHeight));
    // This and the right click test below read the last submitted item, so no other widget may
    // come between them and the button.
    const bool label_hovered = ImGui::IsItemHovered();
    if (ImGui::IsItemClicked(ImGuiMouseButton_Right)) ImGui::OpenPopup("##row_ctx");
    if (clicked && (row.kind == TimelineRowKind::obstacle || channel)) {
      const ImGuiIO& io = ImGui::GetIO();
      // Ctrl wins when both modifiers are held.
      vm.select_obstacle(static_cast<std::uint32_t>(row.entity),
                         io.KeyCtrl ? 1 : (io.KeyShift ? 2 : 0));
    }
    // Compared with the mouse directly because the label's button covers only part of the row; the
    // highlight should also show over the chevron and the toggles. The fill is translucent and
    // goes over the label already drawn, while the toggles are drawn on top of it.
    const bool inside =
        mouse.x >= rmin.x && mouse.x < rmax.x && mouse.y >= rmin.y && mouse.y < rmax.y;
    if (inside || label_hovered)
      f.draw->AddRectFilled(rmin, rmax, ui::pack_rgb(pal().accent_soft, 0xA8));
    row_context_menu(vm, row);
    if (row.kind != TimelineRowKind::summary) draw_row_toggles(vm, row, right, y);
    if (chevron_clicked) {
      if (row.kind == TimelineRowKind::obstacle) {
        vm.state.toggle_obstacle_collapsed(static_cast<std::uint32_t>(row.entity));
      } else {
        vm.state.toggle_property_collapsed(row.property_id);
      }
    }
    ImGui::PopID();
  }
  ImGui::PopClipRect();
}

// True when an entry was chosen (the action's keys may have changed).
bool key_menus(AnimationPanelViewModel& vm, const KeyframeRef& ref, bool on,
               bool enabled_property) {
  const TimelinePopupStyle style;
  bool chosen = false;
  // Both popups are opened by name in draw_channel_keys under the ids pushed for one key, so this
  // function has to be called before those ids are popped.
  if (ImGui::BeginPopup("##key_state_ctx")) {
    // The entry for the state the key already has is ticked and disabled, so only a real change
    // can be chosen.
    if (ImGui::MenuItem(enabled_property ? "Set enabled" : "Set visible", nullptr, on, !on)) {
      vm.set_key_state(ref.entity, ref.property_id, ref.index, true);
      chosen = true;
    }
    if (ImGui::MenuItem(enabled_property ? "Set disabled" : "Set invisible", nullptr, !on, on)) {
      vm.set_key_state(ref.entity, ref.property_id, ref.index, false);
      chosen = true;
    }
    ImGui::EndPopup();
  }
  if (ImGui::BeginPopup("##key_continuous_ctx")) {
    chosen |= clipboard_items(vm);
    ImGui::Separator();
    const bool any = !vm.selected_keys.empty();
    if (ImGui::MenuItem("Delete", "Del", false, any)) {
      vm.delete_selected_keys();
      chosen = true;
    }
    if (ImGui::MenuItem("Cycle interp", "T", false, any)) {
      vm.cycle_selected_interpolation("Cycle interpolation");
      chosen = true;
    }
    ImGui::EndPopup();
  }
  return chosen;
}

// Draws one channel's keys and runs the press, drag, release and menu of each. A press sets
// key_pressed, enough movement turns it into dragging_keys, and the release returns to idle and
// sends a single move_keys for all the dragged keys together.
void draw_channel_keys(Frame& f, const TimelineRow& row, float y) {
  AnimationPanelViewModel& vm = f.vm;
  DopeSheetInteraction& it = f.sheet.interaction;
  const auto entity = static_cast<std::uint32_t>(row.entity);
  const std::vector<animation::Keyframe>* keys = f.action.find_track(entity, row.property_id);
  if (keys == nullptr) return;
  const std::uint64_t channel = timeline_channel_key(entity, row.property_id);
  const bool muted = vm.state.is_muted(channel);
  const bool locked = vm.state.is_locked(channel);
  const bool discrete = is_discrete(vm, row.property_id);
  const bool enabled_property = is_enabled_property(vm, row.property_id);
  const ImU32 outline = ui::contrast_text_color();
  const ImU32 faint = ui::pack_rgb(pal().text_faint, 0xA8);
  const ImGuiIO& io = ImGui::GetIO();
  const float cy = y + kRowHeight * 0.5F;
  // ImGui takes an int here, so the 64-bit channel key goes in as two pushes, matched by the two
  // pops after the loop.
  ImGui::PushID(static_cast<int>(channel & 0x7FFFFFFF));
  ImGui::PushID(static_cast<int>(channel >> 32U));
  for (std::size_t i = 0; i < keys->size(); ++i) {
    const animation::Keyframe& k = (*keys)[i];
    const KeyframeRef ref{entity, row.property_id, i};
    float t = k.t;
    // The action stays untouched during a drag. A key stored at 10 with a delta of 3 is drawn at
    // 13 while k.t is still 10.
    if (it.mode == DopeSheetMode::dragging_keys) {
      const auto o = it.drag_origins.find(ref);
      if (o != it.drag_origins.end()) t = o->second + it.drag_delta;
    }
    const ImVec2 pos(f.axis.x_of(t), cy);
    ImU32 fill = interpolation_colour(k.interp);
    // A discrete key is on above 0.5; a value of exactly 0.5 counts as off and is drawn faint,
    // like the keys of a muted channel.
    if (muted || (discrete && !(k.v > 0.5F))) fill = faint;
    draw_keyframe_diamond(f.draw, pos, kKeySize, fill, outline);
    const bool selected = vm.selected_keys.count(ref) != 0;
    if (selected) {
      const float r = 4.8F;
      const ImVec2 pts[4] = {ImVec2(pos.x, pos.y - r), ImVec2(pos.x + r, pos.y),
                             ImVec2(pos.x, pos.y + r), ImVec2(pos.x - r, pos.y)};
      f.draw->AddPolyline(pts, 4, ui::pack_rgb(pal().accent, 0xF0), ImDrawFlags_Closed, 2.0F);
    }
    // A locked key is drawn but gets no hit entry and no button, so it cannot be pressed, dragged,
    // boxed or opened as a menu.
    if (locked) continue;
    f.sheet.hits.push_back({ref, pos});
    ImGui::PushID(static_cast<int>(i));
    ImGui::SetCursorScreenPos(ImVec2(pos.x - kKeyHit * 0.5F, pos.y - kKeyHit * 0.5F));
    ImGui::InvisibleButton("##key", ImVec2(kKeyHit, kKeyHit));
    if (ui::item_hovered_short_delay()) {
      const char* what = interpolation_name(k.interp);
      if (discrete) {
        const bool on = k.v > 0.5F;
        what = enabled_property ? (on ? "enabled" : "disabled") : (on ? "visible" : "invisible");
      }
      ImGui::SetTooltip("Frame %.0f  \xC2\xB7  %s", static_cast<double>(k.t), what);
    }
    // An edit replaces the channel's key list: the rest of this row waits for the next frame.
    bool edited = false;
    const bool key_on = k.v > 0.5F;
    // The second press of a double click also activates the button. This case is therefore tested
    // first, and its reset leaves no press behind that could become a drag.
    const bool double_clicked =
        discrete && ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
    if (double_clicked) {
      vm.set_key_state(entity, row.property_id, i, !key_on);
      edited = true;
      it.reset();
    } else if (ImGui::IsItemActivated() && !io.KeyCtrl) {
      // A plain press on a key that is already selected keeps the selection, so that a group can
      // be dragged by any of its members. On an unselected key it selects that key alone, and with
      // Shift it flips the pressed key.
      if (!io.KeyShift) {
        if (!selected) {
          vm.selected_keys.clear();
          vm.selected_keys.insert(ref);
        }
      } else {
        vm.toggle_key_selection(ref);
      }
      // The reset clears drag_origins, so it must come before the loop that fills them.
      it.reset();
      it.mode = DopeSheetMode::key_pressed;
      it.press = io.MousePos;
      it.press_shift = io.KeyShift;
      it.press_ctrl = io.KeyCtrl;
      it.pressed_key = ref;
      // All selected keys join the drag with the times they have now. Keys in locked channels stay
      // put, and refs whose index is past the end of their track are passed over.
      for (const KeyframeRef& s : vm.selected_keys) {
        if (vm.state.is_locked(timeline_channel_key(s.entity, s.property_id))) continue;
        const auto* ks = f.action.find_track(s.entity, s.property_id);
        if (ks == nullptr || s.index >= ks->size()) continue;
        it.drag_origins[s] = (*ks)[s.index].t;
      }
    }
    if (ImGui::IsItemActive() && it.pressed_key == ref) {
      if (it.mode == DopeSheetMode::key_pressed) {
        const float dx = io.MousePos.x - it.press.x;
        const float dy = io.MousePos.y - it.press.y;
        // Squared lengths save the root: moving 3 right and 3 down gives 18, above 16, and starts
        // the drag, while 4 straight to the right gives exactly 16 and does not yet.
        if (dx * dx + dy * dy > kDragStart * kDragStart) it.mode = DopeSheetMode::dragging_keys;
      }
      if (it.mode == DopeSheetMode::dragging_keys && f.axis.width > 0.0F) {
        // The difference from the press point, not the mouse's own frame, so a key grabbed off its
        // centre does not jump.
        float delta = f.axis.frame_at(io.MousePos.x) - f.axis.frame_at(it.press.x);
        if (!io.KeyCtrl) {
          const auto o = it.drag_origins.find(ref);
          // Rounds where the grabbed key lands and not the delta itself: an origin of 10.3 moved
          // by 2.4 aims at 12.7 and goes to 13, so the delta becomes 2.7. The other dragged keys
          // shift by the same 2.7 and keep their spacing. Ctrl leaves the delta free.
          if (o != it.drag_origins.end()) delta = std::round(o->second + delta) - o->second;
        }
        it.drag_delta = delta;
      }
    }
    if (ImGui::IsItemDeactivated() && it.pressed_key == ref &&
        (it.mode == DopeSheetMode::key_pressed || it.mode == DopeSheetMode::dragging_keys)) {
      // A drag brought back to where it began has a delta of 0 and makes no edit.
      if (it.mode == DopeSheetMode::dragging_keys && it.drag_delta != 0.0F) {
        // Copied out before the reset, which empties drag_origins.
        std::vector<std::pair<KeyframeRef, float>> moves;
        moves.reserve(it.drag_origins.size());
        for (const auto& [r, origin] : it.drag_origins)
          moves.emplace_back(r, origin + it.drag_delta);
        it.reset();
        vm.move_keys(moves);
        edited = true;
      } else {
        it.reset();
      }
    }
    if (ImGui::IsItemHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
      if (discrete) {
        ImGui::OpenPopup("##key_state_ctx");
      } else {
        // The menu's entries work on the selection and not on the clicked key, so an unselected
        // key becomes the whole selection first. The discrete menu acts on the clicked key itself
        // and needs no such step.
        if (!selected) {
          vm.selected_keys.clear();
          vm.selected_keys.insert(ref);
        }
        ImGui::OpenPopup("##key_continuous_ctx");
      }
    }
    edited |= key_menus(vm, ref, key_on, enabled_property);
    ImGui::PopID();
    if (edited) break;
  }
  ImGui::PopID();
  ImGui::PopID();
}

void draw_tracks(Frame& f, std::int64_t start, std::int64_t end) {
  AnimationPanelViewModel& vm = f.vm;
  const float L = f.axis.left;
  const float right = f.origin.x + f.size.x;
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  const ImVec2 area_min(L, f.tracks_top);
  const ImVec2 area_max(right, f.bottom);
  ImGui::PushClipRect(area_min, area_max, true);
  f.draw->AddRectFilled(area_min, area_max, ui::pack_rgb(pal().surface, 0xFF));
  // A copy: an edit below may rebuild the model's rows.
  const std::vector<TimelineRow> rows = vm.rows;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const float y = f.tracks_top + static_cast<float>(i) * kRowHeight;
    if (y >= f.bottom) break;
    const ImVec2 rmin(L, y);
    const ImVec2 rmax(right, y + kRowHeight);
    f.draw->AddRectFilled(rmin, rmax,
                          ui::pack_rgb(i % 2 == 0 ? pal().surface : pal().surface_raised, 0xFF));
    // Uses the same row height and test as the list, so the highlight runs across both halves of
    // the row.
    if (mouse.x >= rmin.x && mouse.x < rmax.x && mouse.y >= rmin.y && mouse.y < rmax.y) {
      f.draw->AddRectFilled(rmin, rmax, ui::pack_rgb(pal().accent_soft, 0xA8));
    }
  }
  const DopeSheetRulerSteps steps = dope_sheet_ruler_steps(start, end);
  if (steps.minor_step > 0) {
    const ImU32 minor = ui::pack_rgb(pal().border_subtle, 0xD0);
    visit_dope_sheet_ticks(start, end, steps.minor_step, L, f.axis.width,
                           [&](std::int64_t frame, float x) {
                             if (frame % steps.label_step == 0) return;
                             f.draw->AddLine(ImVec2(x, f.tracks_top), ImVec2(x, f.bottom), minor);
                           });
  }
  const ImU32 major = ui::pack_rgb(pal().border, 0xB8);
  visit_dope_sheet_ticks(start, end, steps.label_step, L, f.axis.width, [&](std::int64_t, float x) {
    f.draw->AddLine(ImVec2(x, f.tracks_top), ImVec2(x, f.bottom), major);
  });
  ImGui::PopClipRect();
  f.draw->AddLine(ImVec2(L, f.origin.y), ImVec2(L, f.bottom), ui::pack_rgb(pal().border, 0xD0));

  // The empty track space: box selection. Keys drawn after it take their own presses.
  ImGui::SetCursorScreenPos(area_min);
  ImGui::InvisibleButton("##track_bg",
                         ImVec2(std::max(right - L, 1.0F), std::max(f.bottom - f.tracks_top, 1.0F)),
                         static_cast<ImGuiButtonFlags>(ImGuiButtonFlags_AllowItemOverlap));
  // Without allowing overlap the background would hold on to the hover, and the key buttons
  // submitted later on top of it would get no press.
  ImGui::SetItemAllowOverlap();
  // These three describe the last submitted item, so they are read now, before the key buttons
  // take its place.
  const bool bg_activated = ImGui::IsItemActivated();
  const bool bg_active = ImGui::IsItemActive();
  const bool bg_released = ImGui::IsItemDeactivated();

  ImGui::PushClipRect(area_min, area_max, true);
  // A second pass over the rows: the keys are drawn over all stripes and grid lines, and their
  // buttons come after the background's.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const float y = f.tracks_top + static_cast<float>(i) * kRowHeight;
    if (y >= f.bottom) break;
    const TimelineRow& row = rows[i];
    // The summary shows every key of the action, including those of collapsed or hidden rows. Its
    // diamonds are drawings only, placed at the stored times, so they stay still during a drag and
    // move after the release.
    if (row.kind == TimelineRowKind::summary) {
      const ImU32 outline = ui::contrast_text_color();
      for (const auto& [entity, tracks] : f.action.tracks) {
        for (const animation::Track& track : tracks) {
          for (const animation::Keyframe& k : track.keys) {
            draw_keyframe_diamond(f.draw, ImVec2(f.axis.x_of(k.t), y + kRowHeight * 0.5F), kKeySize,
                                  interpolation_colour(k.interp), outline);
          }
        }
      }
    } else if (row.kind == TimelineRowKind::channel) {
      draw_channel_keys(f, row, y);
    }
  }
  ImGui::PopClipRect();

  // Box selection.
  DopeSheetInteraction& it = f.sheet.interaction;
  const ImGuiIO& io = ImGui::GetIO();
  // The keys have run by now. If one of them began a press, the mode is no longer idle and no box
  // starts.
  if (bg_activated && it.mode == DopeSheetMode::idle) {
    it.reset();
    it.mode = DopeSheetMode::box_pending;
    it.press = io.MousePos;
    it.press_shift = io.KeyShift;
    it.press_ctrl = io.KeyCtrl;
    // Shift and Ctrl boxes build on this copy, and Escape during a box puts it back.
    it.selection_snapshot = vm.selected_keys;
  }
  if (bg_active) {
    const float dx = io.MousePos.x - it.press.x;
    const float dy = io.MousePos.y - it.press.y;
    // The distance here is the sum of both axes: 2 right and 2 down gives 4, above 3, and starts
    // the box.
    if (it.mode == DopeSheetMode::box_pending && std::fabs(dx) + std::fabs(dy) > 3.0F) {
      it.mode = DopeSheetMode::box_selecting;
    }
    if (it.mode == DopeSheetMode::box_selecting) {
      const float x0 = std::min(it.press.x, io.MousePos.x);
      const float x1 = std::max(it.press.x, io.MousePos.x);
      const float y0 = std::min(it.press.y, io.MousePos.y);
      const float y1 = std::max(it.press.y, io.MousePos.y);
      std::vector<KeyframeRef> hits;
      for (const DopeSheetKeyHit& h : f.sheet.hits) {
        // A key is inside by its centre, edges included. The hits were collected in this frame and
        // hold no locked keys.
        if (h.pos.x >= x0 && h.pos.x <= x1 && h.pos.y >= y0 && h.pos.y <= y1) hits.push_back(h.ref);
      }
      // The selection is rebuilt only when the set of boxed keys changes. With Shift or Ctrl it is
      // built from the snapshot and not from the current selection, so a key that leaves the box
      // gets its former state back. The last hits start out empty, so a box that has not reached a
      // key yet leaves the selection as it was.
      if (hits != it.last_box_hits) {
        if (it.press_shift) {
          vm.selected_keys = it.selection_snapshot;
          vm.selected_keys.insert(hits.begin(), hits.end());
        } else if (it.press_ctrl) {
          vm.selected_keys = it.selection_snapshot;
          for (const KeyframeRef& r : hits) vm.selected_keys.erase(r);
        } else {
          vm.selected_keys = KeyframeSelection(hits.begin(), hits.end());
        }
        it.last_box_hits = std::move(hits);
      }
      f.draw->AddRectFilled(ImVec2(x0, y0), ImVec2(x1, y1), ui::pack_rgb(pal().accent, 0x30));
      f.draw->AddRect(ImVec2(x0, y0), ImVec2(x1, y1), ui::pack_rgb(pal().accent, 0xF0));
    }
  }
  if (bg_released &&
      (it.mode == DopeSheetMode::box_pending || it.mode == DopeSheetMode::box_selecting)) {
    // A press and release without enough movement is a click on empty space and clears the
    // selection, unless Shift or Ctrl was down at the press.
    if (it.mode == DopeSheetMode::box_pending && !it.press_shift && !it.press_ctrl) {
      vm.selected_keys.clear();
    }
    it.reset();
  }
}

void playhead_menu(AnimationPanelViewModel& vm, float playhead) {
  const TimelinePopupStyle style;
  if (!ImGui::BeginPopup("##playhead_keyframe_ctx")) return;
  auto& controller = vm.playhead();
  // The range ends are whole frames while the key lookups take the playhead unrounded: at 12.4 the
  // menu says frame 12 and would set 12 as the start.
  const int rounded = static_cast<int>(std::lround(playhead));
  const std::size_t count = vm.count_keys_at_frame(playhead);
  ImGui::TextUnformatted("\xEE\xA4\xA2  Playhead");
  ImGui::Text("Frame %d  |  %zu keyframe%s", rounded, count, count == 1 ? "" : "s");
  ImGui::Separator();
  if (ImGui::MenuItem("\xEE\x97\x9C  Set start frame")) {
    controller.set_range(rounded, controller.end_frame());
    vm.commit_to_document();
  }
  if (ImGui::MenuItem("\xEE\x97\x9D  Set end frame")) {
    controller.set_range(controller.start_frame(), rounded);
    vm.commit_to_document();
  }
  ImGui::Separator();
  if (ImGui::MenuItem("\xEE\x85\x8D  Copy keyframes at frame", nullptr, false, count > 0)) {
    const std::vector<KeyAtFrame> found = vm.keys_at_frame(playhead);
    // The old clipboard is given up only when there are keys to replace it. The selection plays no
    // part in this copy.
    if (!found.empty()) {
      vm.clipboard.clear();
      for (const KeyAtFrame& k : found) {
        vm.clipboard.push_back(ClipboardKey{k.entity, k.property_id, 0.0F, k.key});
      }
    }
  }
  if (ImGui::MenuItem("\xEE\x85\x8E  Cut keyframes at frame", nullptr, false, count > 0)) {
    vm.cut_keys_at_frame();
  }
  ImGui::Separator();
  if (ImGui::MenuItem("\xEE\x85\x8F  Paste keyframes here", nullptr, false,
                      !vm.clipboard.empty())) {
    vm.paste_keys();
  }
  ImGui::EndPopup();
}

void draw_playhead(Frame& f) {
  AnimationPanelViewModel& vm = f.vm;
  const float playhead = vm.playhead().current_frame();
  const float x = f.axis.x_of(playhead);
  const float top = f.origin.y;
  const float right = f.origin.x + f.size.x;
  char label[24];
  std::snprintf(label, sizeof(label), "%d", static_cast<int>(std::lround(playhead)));
  const ImVec2 ts = ImGui::CalcTextSize(label);
  ImVec2 box_min(x + 3.0F, top + 1.0F);
  const ImVec2 box_size(ts.x + 8.0F, ts.y + 2.0F);
  // Near the right edge the label moves to the line's other side: with right at 640, x at 630 and
  // a box 20 wide, 633 + 20 passes 638, so the box starts at 630 - 3 - 20 = 607.
  if (box_min.x + box_size.x > right - 2.0F) box_min.x = x - 3.0F - box_size.x;
  const ImVec2 box_max(box_min.x + box_size.x, box_min.y + box_size.y);

  const ImVec2 mouse = ImGui::GetIO().MousePos;
  const bool near_line = std::fabs(mouse.x - x) <= 5.0F && mouse.y >= top && mouse.y <= f.bottom;
  const bool in_box =
      mouse.x >= box_min.x && mouse.x <= box_max.x && mouse.y >= box_min.y && mouse.y <= box_max.y;
  ImGui::PushID("##playhead");
  // Works from the raw mouse position and not from a button, so the line can be right-clicked
  // along its full height without covering the keys beneath. The window test ignores clicks that
  // land on another window in front.
  if ((near_line || in_box) && ImGui::IsMouseClicked(ImGuiMouseButton_Right) &&
      ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows)) {
    const std::vector<DopeSheetKeyHit>& hits = f.sheet.hits;
    // A right click on a key belongs to that key's own menu. Only unlocked keys are in the hit
    // list, so a locked one does not hold this menu back.
    const bool key_near = std::any_of(hits.begin(), hits.end(), [&](const DopeSheetKeyHit& h) {
      return std::fabs(h.pos.x - mouse.x) <= kSnapPixels &&
             std::fabs(h.pos.y - mouse.y) <= kSnapPixels;
    });
    if (!key_near) ImGui::OpenPopup("##playhead_keyframe_ctx");
  }
  // Runs in every frame, since an open popup must be submitted again to stay open, and under the
  // same pushed id as the OpenPopup above so that the names match.
  playhead_menu(vm, playhead);
  ImGui::PopID();

  const ImU32 accent = ui::pack_rgb(pal().accent, 0xEE);
  f.draw->AddLine(ImVec2(x, top), ImVec2(x, f.bottom), accent, 2.0F);
  f.draw->AddRectFilled(box_min, box_max, accent, 2.0F);
  f.draw->AddText(ImVec2(box_min.x + 4.0F, box_min.y + 1.0F), ui::pack_rgb(pal().on_accent, 0xFF),
                  label);
}

void handle_keys(DopeSheetState& sheet, AnimationPanelViewModel& vm,
                 const animation::Action& action) {
  DopeSheetInteraction& it = sheet.interaction;
  const ImGuiIO& io = ImGui::GetIO();
  const bool focused =
      ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) && !text_field_active();
  // Written before the early return below, so that dope_sheet_has_keyboard also learns that focus
  // is gone.
  sheet.has_keyboard = focused;
  sheet.keyboard_frame = ImGui::GetFrameCount();
  // Comes before the focus test: a press, drag or box in progress can be dropped without focus,
  // but clearing the selection needs it.
  if (key_pressed_once(GuiKey::Escape)) {
    switch (it.mode) {
      case DopeSheetMode::idle:
        if (focused) vm.selected_keys.clear();
        break;
      case DopeSheetMode::key_pressed:
      case DopeSheetMode::dragging_keys:
      case DopeSheetMode::box_pending:
        // The mouse button may still be down. The drag and box code tests the mode, so once idle
        // it ignores the rest of this press and its release moves nothing.
        it.reset();
        break;
      case DopeSheetMode::box_selecting:
        // A box changes the selection while it grows, so cancelling it has to restore the copy
        // taken at the press, before the reset clears that copy.
        vm.selected_keys = it.selection_snapshot;
        it.reset();
        break;
    }
  }
  if (!focused) return;
  auto& controller = vm.playhead();
  if (key_pressed_once(GuiKey::T) && !vm.selected_keys.empty()) {
    vm.cycle_selected_interpolation("Cycle interpolation");
  }
  if (key_pressed_once(GuiKey::Delete)) vm.delete_selected_keys();
  if (key_pressed_once(GuiKey::Home)) controller.rewind();
  if (key_pressed_once(GuiKey::End))
    controller.set_current_frame(static_cast<float>(controller.end_frame()));
  if (key_pressed_once(GuiKey::Comma)) controller.jump_to_previous_key(action);
  if (key_pressed_once(GuiKey::Period)) controller.jump_to_next_key(action);
  // Alt+A clears the selection and Ctrl+A, with or without Alt, selects all unlocked keys. A alone
  // does nothing here.
  if (key_pressed_once(GuiKey::A)) {
    if (io.KeyAlt && !io.KeyCtrl) {
      vm.selected_keys.clear();
    } else if (io.KeyCtrl) {
      vm.selected_keys.clear();
      for (const auto& [entity, tracks] : action.tracks) {
        for (const animation::Track& track : tracks) {
          // Only locked channels are left out; keys on hidden or collapsed rows are selected too.
          if (vm.state.is_locked(timeline_channel_key(entity, track.property_id))) continue;
          for (std::size_t i = 0; i < track.keys.size(); ++i) {
            vm.selected_keys.insert(KeyframeRef{entity, track.property_id, i});
          }
        }
      }
    }
  }
  if (io.KeyCtrl && key_pressed_once(GuiKey::C)) vm.copy_selected_keys();
  if (io.KeyCtrl && key_pressed_once(GuiKey::X)) cut_selected(vm);
  if (io.KeyCtrl && key_pressed_once(GuiKey::V)) vm.paste_keys();
}

void draw_empty(AnimationPanelViewModel& vm) {
  ui::draw_empty_state(
      "\xEE\x80\xAC", "No animation",
      "Select an obstacle, then click below or press I to insert keys at the current frame. "
      "Auto-key (toolbar) also records on drag; Shift+I keys visibility.");
  char label[64];
  std::snprintf(label, sizeof(label), "Insert keyframes at frame %d",
                static_cast<int>(std::lround(vm.playhead().current_frame())));
  const float avail = ImGui::GetContentRegionAvail().x;
  // Centres the button: with 400 pixels free it is indented by (400 - 240) / 2 = 80, and with less
  // than 240 it is not indented at all.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0F, (avail - 240.0F) * 0.5F));
  // The insertion itself is left to the callback; while none is set, a click does nothing.
  if (ImGui::Button(label, ImVec2(240.0F, 0.0F)) && vm.on_insert_requested) {
    vm.on_insert_requested();
  }
}

}  // namespace

// Ends a press, drag or box without touching the selection or the action. The press point, the
// pressed key and the modifier flags keep their old values, so read them only while the mode is
// not idle. Callers that still need the origins or the snapshot must use them first.
void DopeSheetInteraction::reset() {
  mode = DopeSheetMode::idle;
  drag_origins.clear();
  selection_snapshot.clear();
  last_box_hits.clear();
  drag_delta = 0.0F;
}

// The frame number must match, so a sheet that was not drawn in this frame answers no, as does one
// asked before it is drawn. The context is tested before GetFrameCount, which needs one.
bool dope_sheet_has_keyboard(const DopeSheetState& sheet) {
  return sheet.has_keyboard && ImGui::GetCurrentContext() != nullptr &&
         sheet.keyboard_frame == ImGui::GetFrameCount();
}

// Mirrors the keys that handle_keys reacts to, so a change to one needs the same change in the
// other. C, X and V count only with Ctrl, and A only with Ctrl or Alt.
bool dope_sheet_takes_key(int key, bool ctrl, bool alt) {
  switch (static_cast<GuiKey>(key)) {
    case GuiKey::Escape:
    case GuiKey::T:
    case GuiKey::Delete:
    case GuiKey::Home:
    case GuiKey::End:
    case GuiKey::Comma:
    case GuiKey::Period:
      return true;
    case GuiKey::A:
      return ctrl || alt;
    case GuiKey::C:
    case GuiKey::X:
    case GuiKey::V:
      return ctrl;
    default:
      return false;
  }
}

// Gives the label step, then the minor step. A range of 0 to 48 labels each frame, 0 to 100 labels
// every 6 with minor ticks every 3, and 0 to 120 or longer uses 12 and 6. An empty or reversed
// range counts as one frame long.
DopeSheetRulerSteps dope_sheet_ruler_steps(std::int64_t start, std::int64_t end) {
  const std::int64_t r = std::max<std::int64_t>(end - start, 1);
  if (r < 60) return {1, 0};
  if (r < 120) return {6, 3};
  return {12, 6};
}

// Counts from the start frame and not from multiples of the step: from 5 by 6 it visits 5, 11, 17
// and so on. The end is visited only if a stride lands on it.
void visit_dope_sheet_ticks(std::int64_t start, std::int64_t end, std::int64_t step, float left,
                            float width, const std::function<void(std::int64_t, float)>& tick) {
  if (step <= 0 || end < start) return;
  const std::int64_t range = end - start;
  const auto x_of = [&](std::int64_t frame) {
    // A range of a single frame would divide by zero; its one tick goes to the left edge.
    if (range <= 0) return left;
    return left + static_cast<float>(static_cast<double>(frame - start) /
                                     static_cast<double>(range) * width);
  };
  // Ticks closer than a pixel collapse onto one: step over whole multiples of `step` so that
  // at most one tick per pixel column is visited, whatever the range.
  std::int64_t stride = step;
  if (range > 0 && width > 0.0F) {
    const double px_per_step = static_cast<double>(step) * width / static_cast<double>(range);
    if (px_per_step < 1.0) {
      // For 12000 frames over 600 pixels a step of 12 covers 0.6 pixels. The factor is ceil(1 /
      // 0.6) = 2, so the stride is 24 frames, or 1.2 pixels.
      const double factor = std::ceil(1.0 / px_per_step);
      // Compared as doubles before the cast, because a very large factor would not fit 64 bits. A
      // stride beyond the range leaves only the first tick.
      stride = factor * static_cast<double>(step) > static_cast<double>(range)
                   ? range + 1
                   : step * static_cast<std::int64_t>(factor);
    }
  } else if (range > 0) {
    stride = range + 1;  // no width: only the start
  }
  for (std::int64_t frame = start; frame <= end; frame += stride) {
    tick(frame, x_of(frame));
    // Leaves before the addition would pass the end. Close to the 64-bit limit that addition could
    // overflow, which is undefined for signed numbers.
    if (end - frame < stride) break;
  }
}

std::optional<std::pair<std::int32_t, std::int32_t>> dope_sheet_fit_range(
    const animation::Action& action) {
  // The infinities lose to any finite time, so the first such key sets both ends.
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  bool any = false;
  for (const auto& [entity, tracks] : action.tracks) {
    for (const animation::Track& track : tracks) {
      for (const animation::Keyframe& k : track.keys) {
        // A NaN time does not count as a key, so an action holding nothing else yields no range.
        if (std::isnan(k.t)) continue;
        lo = std::min(lo, static_cast<double>(k.t));
        hi = std::max(hi, static_cast<double>(k.t));
        any = true;
      }
    }
  }
  // One infinite key time gives up the whole fit, since no frame range could reach it.
  if (!any || !std::isfinite(lo) || !std::isfinite(hi) || lo > hi) return std::nullopt;
  // Clamp before converting: key times far outside 32 bits would not convert.
  constexpr double kMin = std::numeric_limits<std::int32_t>::min();
  constexpr double kMax = std::numeric_limits<std::int32_t>::max();
  // Rounded outward so that keys between frames stay inside: times from 2.5 to 7.2 give 2 to 8.
  std::int64_t start = static_cast<std::int64_t>(std::clamp(std::floor(lo), kMin, kMax));
  std::int64_t end = static_cast<std::int64_t>(std::clamp(std::ceil(hi), kMin, kMax));
  // The end must lie above the start for the axis to have a length: a single key at frame 5 gives
  // 5 to 6.
  if (end <= start) end = start + 1;
  // Reached when all keys sit at the upper 32-bit limit and the line above went one past it; the
  // range then moves down by one frame. The 64-bit type is what lets that extra frame be held for
  // a moment.
  if (end > static_cast<std::int64_t>(kMax)) {
    end = static_cast<std::int64_t>(kMax);
    start = end - 1;
  }
  return std::make_pair(static_cast<std::int32_t>(start), static_cast<std::int32_t>(end));
}

void draw_dope_sheet(DopeSheetState& sheet, AnimationPanelViewModel& vm) {
  vm.rebuild_rows();
  sheet.hits.clear();
  const animation::Action* action = vm.document_service().document().animation.active_action();
  if (action == nullptr) {
    // handle_keys does not run on this path, so a flag left from an earlier frame has to be
    // cleared here.
    sheet.has_keyboard = false;
    draw_empty(vm);
    return;
  }
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  if (avail.x < kMinWidth || avail.y < kRowHeight) {
    sheet.has_keyboard = false;
    ImGui::TextUnformatted("(panel too small)");
    return;
  }
  Frame f{sheet, vm,   *action, ImGui::GetWindowDrawList(), ImGui::GetCursorScreenPos(), avail,
          {},    0.0F, 0.0F};
  const std::int64_t start = vm.playhead().start_frame();
  const std::int64_t end = vm.playhead().end_frame();
  // With the origin at 0 and 640 pixels available, the tracks start at 240 and are 400 wide.
  f.axis = TimeAxis{f.origin.x + kListWidth, avail.x - kListWidth, static_cast<double>(start),
                    static_cast<double>(end)};
  f.tracks_top = f.origin.y + kHeaderHeight;
  f.bottom = f.origin.y + avail.y;

  draw_list_header(f);
  draw_ruler(f, start, end);
  draw_list_rows(f);
  draw_tracks(f, start, end);
  draw_playhead(f);
  // Comes after all the drawing because its edits can replace key lists, and nothing below reads
  // the action again.
  handle_keys(sheet, vm, *action);
  const char* hint = "I = insert  \xC2\xB7  T = cycle interp  \xC2\xB7  Del = remove";
  const ImVec2 hs = ImGui::CalcTextSize(hint);
  f.draw->AddText(ImVec2(f.origin.x + avail.x - 8.0F - hs.x, f.bottom - 4.0F - hs.y),
                  ImGui::GetColorU32(ImGuiCol_TextDisabled), hint);
  // The steps above moved the cursor freely. Going back to the origin and claiming the full area
  // lets the window's layout continue as if the panel were one item.
  ImGui::SetCursorScreenPos(f.origin);
  ImGui::Dummy(avail);
}

}  // namespace kv::editor
