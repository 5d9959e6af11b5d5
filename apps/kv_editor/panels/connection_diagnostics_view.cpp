/*
 * Draws the last link error with its matched diagnosis, and a collapsible section of connection
 * details, in ImGui's immediate mode. The error text goes through connection_error_cause to the
 * diagnosis lookup, which supplies a title, an explanation and action buttons; a pressed button
 * ends at the clipboard or in the view model. The diagnostics section reads the gateway on every
 * frame it is open and turns the values into rows of glyph, label and value. No state is kept here
 * between frames: it lives in the view model, the gateway and ImGui. Apart from
 * push_small_button_colors, a function undoes its own style pushes, indents and tree nodes before
 * it returns.
 */
#include "panels/connection_diagnostics_view.h"

#include <imgui.h>

#include <array>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string>

#include "kv/editor/connection_diagnosis.h"
#include "panels/connection_panel_adapters.h"
#include "view_models/connection_view_model.h"
#include "ui/theme.h"
#include "ui/theme_palette.h"
#include "ui/section_header.h"

namespace kv::editor {

using kv::devices::GatewayPhase;

namespace {

namespace si = panel_adapters;

constexpr const char* kFilledDot = "\xE2\x97\x8F";
// The hollow dot goes only with Glyph::muted, so that state differs from the other two in shape as
// well as in colour.
constexpr const char* kHollowDot = "\xE2\x97\x8B";
// Distance from the start of a row to its value, not from the end of the label. A label wider than
// this would run into its value.
constexpr float kValueColumn = 140.0F;

enum class Glyph { success = 0, danger = 1, muted = 2 };

// Leaves the cursor on the next line, as any ImGui text item does; the caller needs SameLine to
// put the row beside the glyph.
void draw_diagnosis_status_glyph_(Glyph glyph) {
  switch (glyph) {
    case Glyph::success:
      ImGui::TextColored(ui::palette_color_to_float(ui::active_palette->success), "%s", kFilledDot);
      break;
    case Glyph::danger:
      ImGui::TextColored(ui::palette_color_to_float(ui::active_palette->danger), "%s", kFilledDot);
      break;
    case Glyph::muted:
      ImGui::TextColored(ui::palette_color_to_float(ui::active_palette->text_faint), "%s",
                         kHollowDot);
      break;
  }
}

// A glyph, then the row on the same line.
void draw_diagnostics_row_(const char* label, const char* value, float row_x) {
  ImGui::TextDisabled("%s", label);
  ImGui::SameLine();
  // An absolute position inside the window, so values line up whatever the width of the label or
  // of a glyph before it.
  ImGui::SetCursorPosX(row_x + kValueColumn);
  ImGui::TextColored(ui::palette_color_to_float(ui::active_palette->text_muted), "%s", value);
}

void glyph_row(Glyph glyph, const char* label, const char* value) {
  // Taken before the glyph moves the cursor. Measured after it, the value would stand further
  // right than in a row without a glyph, such as Endpoint.
  const float row_x = ImGui::GetCursorPosX();
  draw_diagnosis_status_glyph_(glyph);
  ImGui::SameLine();
  draw_diagnostics_row_(label, value, row_x);
}

// Pushes exactly four colours and leaves them on ImGui's stack: the caller must call
// PopStyleColor(4) after its button. Adding a colour here means changing the count in both
// callers.
void push_small_button_colors(std::uint32_t button_rgb) {
  ImGui::PushStyleColor(ImGuiCol_Button, ui::palette_color_to_float(button_rgb));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered,
                        ui::palette_color_to_float(ui::active_palette->accent_soft));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive,
                        ui::palette_color_to_float(ui::active_palette->accent));
  ImGui::PushStyleColor(ImGuiCol_Text, ui::palette_color_to_float(ui::active_palette->text_muted));
}

bool draw_diagnosis_action_button_(const DiagnosisAction& action, const char* suffix) {
  char label[160];
  // ImGui shows only what stands before "##" but hashes the whole string into the widget ID. The
  // suffix therefore keeps equal actions apart when two callers draw an error in the same window;
  // within one diagnosis, the action labels must differ from each other.
  std::snprintf(label, sizeof label, "%s##mit_%s_%s", action.label.c_str(), suffix,
                action.label.c_str());
  push_small_button_colors(ui::active_palette->surface_hover);
  const bool pressed = ImGui::SmallButton(label);
  // Popped before the tooltip is drawn, so the tooltip text keeps the normal text colour.
  ImGui::PopStyleColor(4);
  if (!action.detail.empty() && si::hovered_for_tooltip()) {
    ImGui::SetTooltip("%s", action.detail.c_str());
  }
  return pressed;
}

// A toggle made of a small button: `value` picks the background, and a press hands the opposite
// value to `set`. The chip stores nothing, so the new colour shows once the caller passes the
// changed value on a later frame.
template <class Setter>
void draw_prelude_chip_(const char* label, bool value, Setter&& set, const char* description) {
  push_small_button_colors(value ? ui::active_palette->accent_soft
                                 : ui::active_palette->surface_hover);
  const bool pressed = ImGui::SmallButton(label);
  ImGui::PopStyleColor(4);
  if (si::hovered_for_tooltip()) {
    ImGui::SetTooltip("%s\nCurrently: %s", description, value ? "on" : "off");
  }
  if (pressed) set(!value);
}

// `value` points to a string literal in each case of handshake_row, so the row owns nothing and
// can be copied freely.
struct HandshakeRow {
  Glyph glyph;
  const char* value;
};

HandshakeRow handshake_row(GatewayPhase phase) {
  switch (phase) {
    case GatewayPhase::NotStarted:
      return {Glyph::muted, "not started"};
    case GatewayPhase::Connecting:
      return {Glyph::muted, "TCP connecting"};
    case GatewayPhase::InHandshake:
      return {Glyph::muted, "in handshake"};
    case GatewayPhase::Complete:
      return {Glyph::success, "complete"};
    case GatewayPhase::Interrupted:
      return {Glyph::danger, "interrupted"};
    case GatewayPhase::Failed:
      return {Glyph::danger, "failed"};
    // Catches a phase outside the listed ones, so the row still gets a glyph and a text.
    default:
      return {Glyph::muted, "\xE2\x80\x94"};
  }
}

// Builds the text from product, firmware and serial number, leaving out an empty firmware or
// serial. The vendor is used only when those three are all empty, and a dash when the vendor is
// empty too.
void sensor_row(const ConnectionViewModel& vm, const IGatewayService& gateway) {
  const auto identity = gateway.identity();
  // Without an identity there is nothing to dereference below, so the row says so and ends here.
  if (!identity) {
    glyph_row(Glyph::muted, "Sensor", "no identity (VV not yet parsed)");
    return;
  }
  std::string text = identity->product;
  if (!identity->firmware.empty()) text += "  fw " + identity->firmware;
  if (!identity->serial.empty()) text += "  s/n " + identity->serial;
  if (text.empty()) text = identity->vendor.empty() ? "\xE2\x80\x94" : identity->vendor;
  (void)vm;
  glyph_row(Glyph::success, "Sensor", text.c_str());
}

// Shows which scan commands the mask marks as supported. Bit n stands for kNames[n]: a mask of
// 0x005 has bits 0 and 2 set and shows GD and HD. Zero is shown as no data yet, not as a sensor
// that supports nothing.
void probe_row(std::uint16_t mask) {
  if (mask == 0) {
    glyph_row(Glyph::muted, "Probe", "no probe data yet");
    return;
  }
  // The order is the bit order of the mask, so an entry can't be moved without changing what a bit
  // means. The count of 12 is also the number of %s fields in the format below.
  static constexpr std::array<const char*, 12> kNames = {"GD", "GE", "HD", "HE", "MD", "ME",
                                                         "ND", "NE", "GF", "GG", "MF", "MG"};
  std::array<const char*, 12> shown{};
  for (std::size_t bit = 0; bit < shown.size(); ++bit) {
    // The shift binds tighter than `&`, so this tests one bit. An unset bit gives an empty string
    // rather than null, because each entry is passed to %s.
    shown[bit] = (mask >> bit & 1U) != 0 ? kNames[bit] : "";
  }
  char text[96];
  std::snprintf(text, sizeof text, "%s %s %s %s %s %s %s %s   %s %s %s %s", shown[0], shown[1],
                shown[2], shown[3], shown[4], shown[5], shown[6], shown[7], shown[8], shown[9],
                shown[10], shown[11]);
  glyph_row(Glyph::success, "Probe", text);
}

void stream_row(const kv::runtime::modules::GatewayModule& module, GatewayPhase phase) {
  const auto stats = module.link_stats();
  // Widened so that it matches %llu on platforms where the counter's own type has another size.
  const auto age = static_cast<unsigned long long>(stats.ms_since_last_frame);
  char text[160];
  std::snprintf(text, sizeof text, "%.1f fps  age %llu ms  reconnects %u  hs %u ms",
                stats.frames_last_second, age, static_cast<unsigned>(stats.interruptions),
                static_cast<unsigned>(stats.handshake_ms));
  // A fresh frame age means a healthy stream only while one runs: without a link the age
  // reads 0.
  Glyph glyph = Glyph::danger;
  // In the Complete phase an age of 150 ms is success; in other phases the same age is muted. From
  // 200 to 1999 ms the row is muted, and from 2000 ms it stays at danger, whatever the phase.
  if (age < 200) {
    glyph = phase == GatewayPhase::Complete ? Glyph::success : Glyph::muted;
  } else if (age < 2000) {
    glyph = Glyph::muted;
  }
  glyph_row(glyph, "Stream", text);
}

// The first three octets of a dotted IPv4 host as "a.b.c", else the placeholder.
std::string subnet_prefix(const std::string& host) {
  const auto octets = parse_dotted_ipv4(host);
  // A host name or a malformed address has no octets to show, so the command built from this keeps
  // a visible gap for the user to fill in.
  if (!octets) return "<a.b.c>";
  // Three octets of at most three digits, two dots and the closing zero need 12 bytes.
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u", static_cast<unsigned>((*octets)[0]),
                static_cast<unsigned>((*octets)[1]), static_cast<unsigned>((*octets)[2]));
  return text;
}

// Draws the Run button and, once the view model says a check was made, its results: TCP
// reachability, adapters sharing the sensor's subnet, and the adapter count. The probes run only
// on a press; on other frames the stored results are drawn again.
void network_probe_rows(ConnectionViewModel& vm) {
  ImGui::Spacing();
  ImGui::TextDisabled("Network probes");
  ImGui::SameLine();
  if (ImGui::SmallButton("Run##netprobes")) vm.diagnose_network();
  if (!vm.network_checked) {
    ImGui::PushStyleColor(ImGuiCol_Text,
                          ui::palette_color_to_float(ui::active_palette->text_faint));
    ImGui::TextWrapped(
        "Click Run to enumerate host adapters, detect subnet collisions, and probe TCP "
        "reachability of the configured endpoint.");
    ImGui::PopStyleColor();
    return;
  }
  char tcp[96];
  if (vm.probe.reachable) {
    std::snprintf(tcp, sizeof tcp, "TCP reachable in %d ms", static_cast<int>(vm.probe.elapsed_ms));
  } else if (!vm.probe.resolve_error.empty()) {
    // The resolver's codes are no error numbers: its message says what failed.
    std::snprintf(tcp, sizeof tcp, "TCP unreachable (%s, %d ms)", vm.probe.resolve_error.c_str(),
                  static_cast<int>(vm.probe.elapsed_ms));
  } else {
    std::snprintf(tcp, sizeof tcp, "TCP unreachable (errno %d, %d ms)",
                  static_cast<int>(vm.probe.error), static_cast<int>(vm.probe.elapsed_ms));
  }
  glyph_row(vm.probe.reachable ? Glyph::success : Glyph::danger, "TCP", tcp);

  // One adapter in the sensor's subnet is the normal route to it. Only from two on is the choice
  // of route in doubt.
  if (vm.same_subnet_adapters.size() < 2) {
    glyph_row(Glyph::success, "Subnet", "no collision detected");
  } else {
    std::string names;
    for (const auto& adapter : vm.same_subnet_adapters) {
      // The separator goes before each name but the first, so the list doesn't end in a comma.
      if (!names.empty()) names += ", ";
      names += adapter.name;
    }
    glyph_row(Glyph::danger, "Subnet", ("two adapters share /24: " + names).c_str());
    ImGui::Indent();
    ImGui::PushStyleColor(ImGuiCol_Text,
                          ui::palette_color_to_float(ui::active_palette->text_faint));
    ImGui::TextWrapped(
        "Two host adapters in the sensor's /24. As root, lower the wired route's metric:");
    ImGui::PopStyleColor();
    // For a host a.b.c.d this gives "ip route replace a.b.c.0/24 dev <wired> metric 5". The
    // command is only shown and copied, never run, and the user has to put the interface name in
    // place of <wired>.
    const std::string command =
        "ip route replace " + subnet_prefix(vm.host) + ".0/24 dev <wired> metric 5";
    ImGui::TextDisabled("%s", command.c_str());
    if (ImGui::SmallButton("Copy command##netprobes_subnet")) {
      ImGui::SetClipboardText(command.c_str());
    }
    ImGui::Unindent();
  }
  char adapters[64];
  std::snprintf(adapters, sizeof adapters, "%zu up adapter(s)", vm.adapters.size());
  glyph_row(Glyph::muted, "Adapters", adapters);
}

// The result borrows from `state`, so it must be used while that string lives; a temporary
// argument would leave it dangling after the full expression.
const char* state_or_dash(const std::string& state) { return state.empty() ? "-" : state.c_str(); }

void wire_trace(const kv::runtime::modules::GatewayModule& module) {
  ImGui::Spacing();
  // A closed node needs no TreePop, but from here on each way out must call it once.
  if (!ImGui::TreeNodeEx("Wire trace", ImGuiTreeNodeFlags_SpanAvailWidth)) return;
  // A local vector, so the Copy button and the rows below work on the same events. The log is
  // asked for only when the module has a connection.
  const auto events =
      module.has_connection() ? module.wire_log() : std::vector<kv::devices::GatewayWireEvent>{};
  if (events.empty()) {
    ImGui::PushStyleColor(ImGuiCol_Text,
                          ui::palette_color_to_float(ui::active_palette->text_faint));
    ImGui::TextWrapped("No wire activity captured yet.");
    ImGui::PopStyleColor();
    ImGui::TreePop();
    return;
  }
  // Whatever is not TX counts as received, both in the copied text and in the rows.
  const auto rx = [](const kv::devices::GatewayWireEvent& e) {
    return e.direction != kv::devices::WireDirection::TX;
  };
  if (ImGui::SmallButton("Copy##wire_copy")) {
    // Builds one line per event, such as "RX - (12B)  text" for an event with an empty state, and
    // sets the clipboard once with the whole log.
    std::string all;
    for (const auto& e : events) {
      char bytes[32];
      std::snprintf(bytes, sizeof bytes, "(%zuB)  ", static_cast<std::size_t>(e.bytes));
      all += rx(e) ? "RX " : "TX ";
      all += state_or_dash(e.state);
      all += ' ';
      all += bytes;
      all += e.text;
      all += '\n';
    }
    ImGui::SetClipboardText(all.c_str());
  }
  for (const auto& e : events) {
    const float row_x = ImGui::GetCursorPosX();
    ImGui::TextColored(ui::palette_color_to_float(rx(e) ? ui::active_palette->text_muted
                                                        : ui::active_palette->accent_soft),
                       "%s", rx(e) ? "RX" : "TX");
    ImGui::SameLine();
    // Direction, state and payload start at fixed offsets of 0, 36 and 160 from the row's start,
    // so the columns line up from event to event.
    ImGui::SetCursorPosX(row_x + 36.0F);
    ImGui::TextDisabled("%s", state_or_dash(e.state));
    ImGui::SameLine();
    ImGui::SetCursorPosX(row_x + 160.0F);
    ImGui::TextWrapped("(%zuB) %s", static_cast<std::size_t>(e.bytes), e.text.c_str());
  }
  ImGui::TreePop();
}

}  // namespace

// Returns a view into the caller's text, valid only as long as that text is. "gave up after 3
// attempts: timeout" gives "timeout": the head is 14 characters, the digit moves i to 15, and the
// tail of 11 puts the cause at 26. A text that departs from this form at any point comes back
// whole.
std::string_view connection_error_cause(std::string_view error) {
  constexpr std::string_view kHead = "gave up after ";
  constexpr std::string_view kTail = " attempts: ";
  if (error.substr(0, kHead.size()) != kHead) return error;
  std::size_t i = kHead.size();
  const std::size_t digits = i;
  while (i < error.size() && error[i] >= '0' && error[i] <= '9') ++i;
  // i == digits means there was no number at all. i never passes the end of the text, so substr
  // can't throw here.
  if (i == digits || error.substr(i, kTail.size()) != kTail) return error;
  return error.substr(i + kTail.size());
}

void run_diagnosis_action(ConnectionViewModel& vm, const DiagnosisAction& action) {
  if (action.kind == DiagnosisActionKind::copy_text) {
    ImGui::SetClipboardText(action.payload.c_str());
    return;
  }
  vm.apply_diagnosis_action(action.kind, action.payload);
}

void draw_connection_error(ConnectionViewModel& vm, GatewayPhase phase, std::string_view error,
                           const char* id_suffix) {
  if (error.empty()) return;
  // The port the link tried; a serial link has none.
  const GatewayStatus tried = vm.gateway().status();
  const std::optional<std::uint16_t> port =
      tried.transport == kv::network::TransportKind::Tcp ? std::optional(tried.port) : std::nullopt;
  // The diagnosis sees the text without the retry prefix, while the user is shown the full error
  // below.
  const auto diagnosis = diagnose_connection_failure(static_cast<std::uint8_t>(phase),
                                                     connection_error_cause(error), port);
  const int length = static_cast<int>(error.size());
  // An empty title means no diagnosis matched, so the raw error is shown directly instead of under
  // a Details node.
  if (diagnosis.title.empty()) {
    ImGui::Spacing();
    ImGui::TextDisabled("Last error:");
    ImGui::SameLine();
    ImGui::PushTextWrapPos(0.0F);
    // A string_view need not end in a zero byte, so the length is given explicitly.
    ImGui::Text("%.*s", length, error.data());
    ImGui::PopTextWrapPos();
    return;
  }
  ImGui::Spacing();
  ImGui::PushStyleColor(ImGuiCol_Text, ui::palette_color_to_float(ui::active_palette->danger));
  ImGui::TextWrapped("%s", diagnosis.title.c_str());
  ImGui::PopStyleColor();
  if (!diagnosis.explanation.empty()) {
    ImGui::PushStyleColor(ImGuiCol_Text,
                          ui::palette_color_to_float(ui::active_palette->text_faint));
    ImGui::TextWrapped("%s", diagnosis.explanation.c_str());
    ImGui::PopStyleColor();
  }
  if (!diagnosis.actions.empty()) {
    ImGui::Spacing();
    bool first = true;
    for (const auto& action : diagnosis.actions) {
      if (!first) ImGui::SameLine();
      first = false;
      // The diagnosis is held in a local, so the loop goes on over the same actions even when a
      // press changes the view model.
      if (draw_diagnosis_action_button_(action, id_suffix)) run_diagnosis_action(vm, action);
    }
  }
  ImGui::Spacing();
  char details[64];
  std::snprintf(details, sizeof details, "Details##%s", id_suffix);
  if (ImGui::TreeNodeEx(details, ImGuiTreeNodeFlags_SpanAvailWidth)) {
    ImGui::PushStyleColor(ImGuiCol_Text,
                          ui::palette_color_to_float(ui::active_palette->text_faint));
    ImGui::PushTextWrapPos(0.0F);
    ImGui::Text("%.*s", length, error.data());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    ImGui::TreePop();
  }
}

void draw_connection_diagnostics(ConnectionViewModel& vm, GatewayPhase phase) {
  ImGui::Spacing();
  // DefaultOpen is only ImGui's starting state for a node: a failed or interrupted link opens the
  // section by itself, but once the user has toggled it, their choice holds.
  const ImGuiTreeNodeFlags flags =
      ImGuiTreeNodeFlags_SpanAvailWidth |
      (phase == GatewayPhase::Interrupted || phase == GatewayPhase::Failed
           ? ImGuiTreeNodeFlags_DefaultOpen
           : ImGuiTreeNodeFlags_None);
  if (!ui::collapsing_header_fitted("\xEE\xA1\xB5  Diagnostics", flags)) return;
  ImGui::Indent();
  const IGatewayService& gateway = vm.gateway();

  // Read after Indent, so this row without a glyph starts where the glyph rows do and its value
  // falls in the same column.
  const float row_x = ImGui::GetCursorPosX();
  const std::string endpoint = si::connection_endpoint_summary(vm);
  draw_diagnostics_row_("Endpoint", endpoint.c_str(), row_x);
  const auto handshake = handshake_row(phase);
  glyph_row(handshake.glyph, "Handshake", handshake.value);
  sensor_row(vm, gateway);
  probe_row(gateway.supported_scan_commands());
  stream_row(gateway.module(), phase);

  ImGui::Spacing();
  ImGui::TextDisabled("Handshake prelude");
  ImGui::SameLine();
  draw_prelude_chip_(
      "QT", vm.prelude_qt, [&](bool v) { vm.set_prelude_qt(v); },
      "Send QT before VV. Stops a leftover stream from a previous session.");
  ImGui::SameLine();
  draw_prelude_chip_(
      "ZEVA2.0", vm.prelude_zeva2, [&](bool v) { vm.set_prelude_zeva2(v); },
      "Send ZEVA2.0 upgrade command on connect. Required for legacy ZEVA 1.1 sensors; some "
      "firmware RSTs on it.");
  ImGui::SameLine();
  draw_prelude_chip_(
      "Probe", vm.prelude_probe, [&](bool v) { vm.set_prelude_probe(v); },
      "Walk GD/GE/HD/HE/MD/ME/ND/NE capability probe. Some firmware RSTs on bare 2-letter scan "
      "commands.");

  network_probe_rows(vm);
  wire_trace(gateway.module());
  ImGui::Unindent();
}

}  // namespace kv::editor
