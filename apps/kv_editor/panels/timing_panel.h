#pragma once
// The timing tab of the right-hand pane: what the live timeline measures about the frames that
// reach the editor. UI thread; no state besides the timeline's Freeze and anchor flags.

#include <array>
#include <cstdint>
#include <string>

#include "view_models/live_timeline_view_model.h"

namespace kv::editor {

void draw_timing_panel(LiveTimelineViewModel& vm);
void draw_timing_connection(const LiveTimelineViewModel::SourceStatus& status);
void draw_timing_continuity(const LiveTimelineViewModel& vm);
void draw_timing_reception(const LiveTimelineViewModel& vm);
void draw_dt_histogram(const std::array<std::uint32_t, 16>& counts, double low, double high);
void draw_timing_drift(LiveTimelineViewModel& vm);
// The whole tab in its order: header, connection, then the sections once frames came.
void draw_timing_tab(LiveTimelineViewModel& vm);

// "HH:MM:SS" of an uptime, hours not wrapped; a negative uptime counts as 0.
std::string format_timing_uptime(std::int64_t uptime_ms);
// "HH:MM:SS.mmm" of a steady-clock time, hours modulo 24; negative counts as 0.
std::string format_timing_gap_clock(std::int64_t host_ns);
// The link state's name and theme colour (0x00RRGGBB) in the Connection section.
const char* timing_link_state_name(kv::network::TransportState state);
std::uint32_t timing_link_state_color(kv::network::TransportState state);

}  // namespace kv::editor
