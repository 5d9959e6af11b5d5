/*
 * Derives what the status bar says and how much of it fits, and supplies small ImGui helpers for
 * dots and icons. Connection phase and frame age give a stream health; that and the other inputs
 * become a full and a compact text for most readouts. Given measured widths, the layout choice
 * walks a table of detail levels and takes the first that fits. Up to there the functions make no
 * ImGui calls and keep no state; only the helpers at the end draw, at the current cursor.
 */
#include "panels/status_bar.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "view_models/connection_view_model.h"
#include "ui/theme.h"
#include "ui/theme_palette.h"

namespace kv::editor {

namespace {

// Charged once between two neighbouring visible groups.
constexpr float kSeparatorWidth = 21.0F;
// icon_text puts the same 5 px between glyph and text; keep the two equal, or measured and drawn
// widths drift apart.
constexpr float kGlyphGap = 5.0F;

// Candidate layouts, widest first: health, cursor, zoom, snap, recording (while recording).
constexpr std::array<ReadoutLevels, 8> kCandidates = {{
    {3, 3, 3, 3, 3},
    {2, 2, 3, 2, 2},
    {2, 2, 3, 1, 2},
    {2, 1, 3, 1, 2},
    {2, 1, 3, 1, 1},
    {2, 0, 3, 1, 1},
    {2, 0, 3, 0, 1},
    {2, 0, 1, 0, 1},
}};

// Width of one icon readout: level 1 is the glyph alone, 2 adds the compact text, 3 the full one.
// A glyph of 14 with a compact text of 40 takes 59 at level 2. Any other level gives 0, which
// drops the group together with its separator.
float glyph_group(int level, float glyph, float compact, float full) {
  switch (level) {
    case 1:
      return glyph;
    case 2:
      return glyph + kGlyphGap + compact;
    case 3:
      return glyph + kGlyphGap + full;
    default:
      return 0.0F;
  }
}

}  // namespace

std::string StatusBarViewModel::endpoint_label() const {
  if (connection.transport == kv::network::TransportKind::Serial) {
    // Without a port name the baud rate is left out too.
    if (connection.serial_port.empty()) return "(no serial port)";
    return connection.serial_port + " @ " + std::to_string(connection.baud_rate);
  }
  return connection.host + ":" + std::to_string(connection.port);
}

StreamHealth stream_health(kv::devices::GatewayPhase connection_phase,
                           std::int64_t ms_since_last_frame) {
  // The phase comes first: before it is Complete, even a fresh frame reads as offline. The limits
  // are exclusive, so 199 ms is live, 200 stalling, 1999 still stalling and 2000 stalled.
  if (connection_phase != kv::devices::GatewayPhase::Complete) return StreamHealth::offline;
  if (ms_since_last_frame < 200) return StreamHealth::live;
  if (ms_since_last_frame < 2000) return StreamHealth::stalling;
  return StreamHealth::stalled;
}

const char* stream_health_name(StreamHealth health) {
  switch (health) {
    case StreamHealth::live:
      return "Live";
    case StreamHealth::stalling:
      return "Stalling";
    case StreamHealth::stalled:
      return "Stalled";
    default:
      return "Offline";
  }
}

int recording_dot_alpha(double gui_time_s) {
  // The sine is mapped to 0..1 and then to 0.4..1, so the dot dims to about 102 of 255 but never
  // vanishes. One pulse takes about 1.8 s (2 pi / 3.5); at time 0 the alpha is 178.
  const double pulse = 0.4 + 0.6 * (0.5 + 0.5 * std::sin(3.5 * gui_time_s));
  return static_cast<int>(std::clamp(pulse, 0.0, 1.0) * 255.0);
}

// Finalizing counts as active, so the readout stays, as "FIN", after recording itself has ended.
bool recording_active(RecorderState state) {
  return state == RecorderState::recording || state == RecorderState::finalizing;
}

std::string snap_step_name(float step_m) {
  struct Named {
    float step;
    const char* name;
  };
  static constexpr std::array<Named, 6> kNamed = {{{0.001F, "1 mm"},
                                                   {0.01F, "1 cm"},
                                                   {0.1F, "10 cm"},
                                                   {1.0F, "1 m"},
                                                   {10.0F, "10 m"},
                                                   {100.0F, "100 m"}}};
  for (const Named& n : kNamed) {
    // Exact comparison finds a step that is the same float as a table entry. Other steps fall
    // through to metres with two decimals, so 0.25 becomes "0.25 m".
    if (step_m == n.step) return n.name;
  }
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "%.2f m", static_cast<double>(step_m));
  return buffer;
}

StatusReadoutTexts format_status_readouts(
    const StatusReadoutInputs& in, const std::function<std::string(std::uint64_t)>& elapsed) {
  StatusReadoutTexts t;
  const char* name = stream_health_name(in.health);
  switch (in.health) {
    case StreamHealth::live: {
      // The cap holds the number to three digits, so a burst of frames can't widen the readout.
      const double fps = std::min(in.frames_last_second, 999.0);
      std::snprintf(t.health_full, sizeof(t.health_full), "%s  %.0f fps", name, fps);
      std::snprintf(t.health_compact, sizeof(t.health_compact), "%s %.0f", name, fps);
      break;
    }
    case StreamHealth::stalling: {
      const auto ms =
          static_cast<unsigned long long>(std::max<std::int64_t>(in.ms_since_last_frame, 0));
      std::snprintf(t.health_full, sizeof(t.health_full), "%s  %llums", name, ms);
      std::snprintf(t.health_compact, sizeof(t.health_compact), "%llums", ms);
      break;
    }
    // Stalled and offline show the bare name, with no figure.
    default:
      std::snprintf(t.health_full, sizeof(t.health_full), "%s", name);
      std::snprintf(t.health_compact, sizeof(t.health_compact), "%s", name);
      break;
  }

  if (in.cursor_valid) {
    // Metres to whole millimetres, rounded to nearest: 1.2346 m gives 1235.
    const auto x = static_cast<long long>(std::llround(in.cursor_x_m * 1000.0));
    const auto y = static_cast<long long>(std::llround(in.cursor_y_m * 1000.0));
    std::snprintf(t.cursor_full, sizeof(t.cursor_full), "X %lld  Y %lld mm", x, y);
    std::snprintf(t.cursor_compact, sizeof(t.cursor_compact), "%lld,%lld mm", x, y);
  } else {
    std::snprintf(t.cursor_full, sizeof(t.cursor_full), "%s", "X --  Y -- mm");
    std::snprintf(t.cursor_compact, sizeof(t.cursor_compact), "%s", "--,-- mm");
  }

  std::snprintf(t.zoom, sizeof(t.zoom), "%d%%",
                static_cast<int>(std::lround(static_cast<double>(in.zoom) * 100.0)));

  if (!in.snap) {
    std::snprintf(t.snap_full, sizeof(t.snap_full), "%s", "Snap off");
    std::snprintf(t.snap_compact, sizeof(t.snap_compact), "%s", "off");
  } else if (in.grid_step_m > 0.0F) {
    const std::string step = snap_step_name(in.grid_step_m);
    std::snprintf(t.snap_full, sizeof(t.snap_full), "Snap %s", step.c_str());
    std::snprintf(t.snap_compact, sizeof(t.snap_compact), "%s", step.c_str());
  } else {
    std::snprintf(t.snap_full, sizeof(t.snap_full), "%s", "Snap on");
    std::snprintf(t.snap_compact, sizeof(t.snap_compact), "%s", "on");
  }

  if (recording_active(in.recording)) {
    const char* label = in.recording == RecorderState::recording ? "REC" : "FIN";
    std::snprintf(t.rec_label, sizeof(t.rec_label), "%s", label);
    // Calling an empty std::function throws, so without a formatter the time is left blank. A
    // negative elapsed time counts as 0.
    const std::string time = elapsed ? elapsed(static_cast<std::uint64_t>(
                                           std::max<std::int64_t>(in.recording_elapsed_ms, 0)))
                                     : std::string();
    std::snprintf(t.rec_full, sizeof(t.rec_full), "%s  %s", label, time.c_str());
  }
  return t;
}

float readout_layout_width(const ReadoutLevels& levels, const ReadoutWidths& w) {
  // Zoom passes the same text as compact and full, so its levels 2 and 3 are equally wide. The
  // recording group is 0 whatever its level when nothing is being recorded.
  const std::array<float, 5> groups = {
      levels.health >= 3   ? w.dot + w.health_full
      : levels.health >= 1 ? w.dot + w.health_compact
                           : 0.0F,
      glyph_group(levels.cursor, w.cursor_glyph, w.cursor_compact, w.cursor_full),
      glyph_group(levels.zoom, w.zoom_glyph, w.zoom_text, w.zoom_text),
      glyph_group(levels.snap, w.snap_glyph, w.snap_compact, w.snap_full),
      !w.recording            ? 0.0F
      : levels.recording == 1 ? w.dot
      : levels.recording == 2 ? w.dot + w.rec_label
      : levels.recording == 3 ? w.dot + w.rec_full
                              : 0.0F,
  };
  float total = 0.0F;
  int shown = 0;
  for (const float g : groups) {
    if (g <= 0.0F) continue;
    total += g;
    // The first visible group adds no separator. Groups of 50, 0, 40, 0 and 30 give 120 plus two
    // separators, 162 in all.
    if (shown++ > 0) total += kSeparatorWidth;
  }
  return total;
}

// The first fit wins, which makes the table's order the order of preference. With no recording,
// that level is set to 0 in the copy, so the returned levels ask for no recording group. When
// nothing fits, the last candidate is returned although it is too wide.
ReadoutLevels choose_readout_layout(float available, const ReadoutWidths& widths) {
  for (ReadoutLevels candidate : kCandidates) {
    if (!widths.recording) candidate.recording = 0;
    if (readout_layout_width(candidate, widths) <= available) return candidate;
  }
  ReadoutLevels fallback = kCandidates.back();
  if (!widths.recording) fallback.recording = 0;
  return fallback;
}

}  // namespace kv::editor

namespace kv::editor::ui {

void status_dot(unsigned int colour) {
  const float font = ImGui::GetFontSize();
  const float r = 0.32F * font;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(at.x + r, at.y + 0.5F * font), r, colour, 16);
  // The circle doesn't move the cursor, so this item claims its diameter plus a 4 px gap, one font
  // size high. At a font size of 13 that is about 12.3 px.
  ImGui::Dummy(ImVec2(2.0F * r + 4.0F, font));
}

void icon_text(const char* glyph, std::string_view text, std::uint32_t palette_rgb) {
  ImGui::TextColored(palette_color_to_float(palette_rgb), "%s", glyph);
  ImGui::SameLine(0.0F, 5.0F);
  // Passing both ends lets a string_view without a terminating zero be drawn.
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
}

void dot_text(unsigned int dot_colour, std::string_view text, std::uint32_t palette_rgb) {
  // Grouped so that a hover test or tooltip after the call covers dot and text as one item. The
  // spacing below is 0 because status_dot already includes its gap.
  ImGui::BeginGroup();
  status_dot(dot_colour);
  ImGui::SameLine(0.0F, 0.0F);
  ImGui::PushStyleColor(ImGuiCol_Text, palette_color_to_float(palette_rgb));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
  ImGui::EndGroup();
}

}  // namespace kv::editor::ui
