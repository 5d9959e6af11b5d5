#pragma once
// The one-line status bar along the window's bottom edge: context chips on the left (workspace,
// document, tool, selection) and live read-outs on the right (stream health, cursor, zoom, snap,
// recording) whose detail shrinks step by step in a narrow window. UI thread only.

#include <imgui.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "kv/devices/gateway_listener.h"
#include "services/recording_service.h"
#include "settings/tool_mode.h"
#include "ui/measured_widths.h"

#include "services/status_aggregator.h"

namespace kv::editor {

class ConnectionViewModel;
class IGatewayService;
class ViewportViewModel;

class StatusBarViewModel {
 public:
  StatusBarViewModel(IStatusAggregator& status_aggregator, ConnectionViewModel& connection_model,
                     ViewportViewModel& viewport_model)
      : status(status_aggregator), connection(connection_model), viewport(viewport_model) {}

  // The live sensor's endpoint as the connection pane edits it: "host:port", or for a serial
  // line "port @ baud" ("(no serial port)" without a port name).
  std::string endpoint_label() const;

  IStatusAggregator& status;
  ConnectionViewModel& connection;
  ViewportViewModel& viewport;
  // The snap-to-grid switch; empty reads off.
  std::function<bool()> snap_enabled;
  // The live sensor's link, for the stream health; null reads offline.
  IGatewayService* gateway = nullptr;
  // The canvas's active tool; empty reads select.
  std::function<ToolMode()> active_tool;

  // What other areas provide, wired by the shell: the workspace's badge (colour, name,
  // description), the tool's display name and glyph, the 21 px separator between groups and
  // the recording time's text. Without one, a chip shows no name, the separator is blank space
  // of the same width and the time is left out.
  struct WorkspaceBadge {
    ImVec4 colour{0.5F, 0.5F, 0.5F, 1.0F};
    std::string name;
    std::string description;
  };
  std::function<WorkspaceBadge(kv::runtime::ModeId)> workspace_badge;
  std::function<std::pair<std::string, std::string>(ToolMode)> tool_name_and_glyph;
  std::function<void(float spacing)> separator;
  std::function<std::string(std::uint64_t ms)> duration_text;

  // The read-outs' cursor, zoom and snap glyphs and the toast card's three level glyphs, each
  // measured once for the font in use.
  ui::MeasuredWidths<3> readout_glyphs;
  ui::MeasuredWidths<3> toast_glyphs;
};

// The left chips on the current line, then the right read-outs on the same line, right-aligned;
// both inside the open "##statusbar" window.
void draw_status_bar_context(StatusBarViewModel& model);
void draw_status_bar_readouts(StatusBarViewModel& model);

// The recording dot's alpha at GUI time t (s) while recording: a pulse between 102 and 255.
int recording_dot_alpha(double gui_time_s);

// Stream health of the live sensor: Live below 200 ms since the last frame, Stalling up to
// 1999 ms, Stalled from 2000 ms; Offline whenever the link does not stream.
enum class StreamHealth : std::uint8_t { live, stalling, stalled, offline };
StreamHealth stream_health(kv::devices::GatewayPhase connection_phase,
                           std::int64_t ms_since_last_frame);
const char* stream_health_name(StreamHealth health);

// What the read-outs show this frame.
struct StatusReadoutInputs {
  StreamHealth health = StreamHealth::offline;
  double frames_last_second = 0.0;
  std::int64_t ms_since_last_frame = 0;
  bool cursor_valid = false;
  double cursor_x_m = 0.0;
  double cursor_y_m = 0.0;
  float zoom = 1.0F;
  bool snap = false;
  float grid_step_m = 0.0F;  // the minor grid step; 0 or less when there is none
  RecorderState recording = RecorderState::idle;
  std::int64_t recording_elapsed_ms = 0;
};

// The read-outs' texts, formatted into fixed buffers, which bound their lengths.
struct StatusReadoutTexts {
  char health_full[48] = {};
  char health_compact[32] = {};
  char cursor_full[64] = {};
  char cursor_compact[48] = {};
  char zoom[24] = {};
  char snap_full[32] = {};
  char snap_compact[24] = {};
  char rec_full[32] = {};
  char rec_label[8] = {};
};

// `elapsed` formats the recording time ("%02llu:%02u:%02u.%03u"); empty leaves it out.
StatusReadoutTexts format_status_readouts(const StatusReadoutInputs& in,
                                          const std::function<std::string(std::uint64_t)>& elapsed);

// "1 mm" .. "100 m" for the six decimal steps, else "%.2f m".
std::string snap_step_name(float step_m);

bool recording_active(RecorderState state);

// Levels of the five read-out groups: hidden 0, minimal 1 (glyph or dot), compact 2, full 3.
struct ReadoutLevels {
  int health = 0;
  int cursor = 0;
  int zoom = 0;
  int snap = 0;
  int recording = 0;
  friend bool operator==(const ReadoutLevels&, const ReadoutLevels&) = default;
};

// The measured widths the layout choice needs.
struct ReadoutWidths {
  float dot = 0.0F;  // 0.64 x font size + 4
  float cursor_glyph = 0.0F;
  float zoom_glyph = 0.0F;
  float snap_glyph = 0.0F;
  float health_full = 0.0F;
  float health_compact = 0.0F;
  float cursor_full = 0.0F;
  float cursor_compact = 0.0F;
  float zoom_text = 0.0F;
  float snap_full = 0.0F;
  float snap_compact = 0.0F;
  float rec_full = 0.0F;
  float rec_label = 0.0F;
  bool recording = false;
};

// The width of the groups at `levels`, with 21 px between shown groups.
float readout_layout_width(const ReadoutLevels& levels, const ReadoutWidths& widths);
// The first candidate layout that fits in `available`, else the narrowest one.
ReadoutLevels choose_readout_layout(float available, const ReadoutWidths& widths);

}  // namespace kv::editor

namespace kv::editor::ui {

// A filled dot of text height in `colour`, then a (0.64 x font size + 4) wide item.
void status_dot(unsigned int colour);
// The glyph in the palette colour, 5 px, then the text in the default text colour.
void icon_text(const char* glyph, std::string_view text, std::uint32_t palette_rgb);
// A dot in `dot_colour` and, without a gap, the text in the palette colour.
void dot_text(unsigned int dot_colour, std::string_view text, std::uint32_t palette_rgb);

}  // namespace kv::editor::ui
