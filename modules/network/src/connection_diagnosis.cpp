/*
 * Turns the failure text of a connection attempt into a title, an explanation and suggested
 * actions for the user. diagnose_connection_failure compares the text with known prefixes from top
 * to bottom, and the first match fills in the result. Handshake resets and status codes go to
 * helpers that cut the state name or code out of the message. The prefixes match texts built in
 * gateway_connection.cpp, such as "handshake reset during " and "VV status ", so a change of
 * wording there must be made here too. Text that matches nothing yields a default, empty
 * diagnosis.
 */
#include "kv/editor/connection_diagnosis.h"

#include <utility>

namespace kv::editor {
namespace {

// Phase value that marks a running stream. The caller passes its phase as a plain number, so its
// numbering has to agree with this one.
constexpr std::uint8_t kPhaseComplete = 3;

// The payload is filled in only for actions that act on something named, such as the option key
// "zeva2" of a toggle; hints leave it empty.
DiagnosisAction action(std::string label, std::string detail, DiagnosisActionKind kind,
                       std::string payload = {}) {
  return DiagnosisAction{std::move(label), std::move(detail), kind, std::move(payload)};
}

bool starts_with(std::string_view text, std::string_view prefix) {
  // substr clamps the length, so a text shorter than the prefix compares unequal instead of
  // throwing.
  return text.substr(0, prefix.size()) == prefix;
}

std::string after(std::string_view text, std::size_t at) {
  // string_view::substr throws when the start lies past the end, so a message that stops right
  // after its prefix has to be caught here and gives an empty string.
  return at < text.size() ? std::string(text.substr(at)) : std::string{};
}

// Splits "handshake reset during AwaitPP: connection reset" into the state "AwaitPP" and the
// detail "connection reset". The text must begin with kPrefix, which the caller has checked; a
// shorter text would make substr throw. Without a colon the whole rest is the state and the detail
// stays empty.
ConnectionDiagnosis reset_during_handshake(std::string_view text) {
  constexpr std::string_view kPrefix = "handshake reset during ";
  const std::string_view rest = text.substr(kPrefix.size());
  const std::string state(rest.substr(0, rest.find(':')));
  std::string detail;
  if (const auto colon = text.find(':'); colon != std::string_view::npos) {
    // Skips the colon and the space after it.
    detail = after(text, colon + 2);
  }
  ConnectionDiagnosis d;
  // The state decides the advice: in these two the scanner has so far seen little more than the
  // optional preludes, so the actions offer to switch those off.
  if (state == "AwaitVV" || state == "Draining") {
    d.title = "Sensor RST'd before answering VV";
    d.explanation =
        "Likely the ZEVA2.0 upgrade or QT prelude is incompatible with this firmware. Some "
        "TNX/MSF models RST on unfamiliar mnemonics during boot.";
    d.actions.push_back(action("Skip ZEVA2.0 upgrade",
                               "Stop sending ZEVA2.0 on connect — for sensors already in 2.0 mode.",
                               DiagnosisActionKind::toggle_option, "zeva2"));
    d.actions.push_back(action(
        "Skip QT prelude",
        "Stop sending QT on connect — for sensors that RST on a stop request when not streaming.",
        DiagnosisActionKind::toggle_option, "qt"));
  } else if (state == "AwaitProbeReply") {
    d.title = "Sensor RST'd during capability probe";
    d.explanation =
        "Firmware doesn't tolerate bare 2-letter scan commands (GD/GE/HD/HE/MD/ME/ND/NE sent "
        "without parameters).";
    d.actions.push_back(action("Skip capability probe",
                               "Stream with the user-selected mode directly; the streaming "
                               "command's reply will surface any incompatibility.",
                               DiagnosisActionKind::toggle_option, "probe"));
    d.actions.push_back(action(
        "Try Proxy mode",
        "Confirm via Proxy + Lookwell that the sensor accepts properly-formatted scan commands.",
        DiagnosisActionKind::hint));
  } else {
    d.title = "Sensor RST'd during " + state;
    // Any other state gets a generic title with the transport's own words, or "connection reset"
    // when the message carried none.
    d.explanation =
        "Transport report: " + (detail.empty() ? std::string("connection reset") : detail);
    d.actions.push_back(action("Power-cycle sensor", "Unplug 5 s, replug, wait ~10 s, retry.",
                               DiagnosisActionKind::power_cycle));
  }
  // Added after the branches, so each kind of handshake reset offers the logs as its last action.
  d.actions.push_back(action("Open Logs",
                             "Inspect the wire trace for bytes sent and the last bytes received.",
                             DiagnosisActionKind::open_logs));
  return d;
}

// The status is whatever followed the prefix and is compared whole, so "0E" with anything after it
// lands in the last branch. For "VV status 0E" the title becomes "VV returned ZEVA status 0E".
ConnectionDiagnosis status_error(const std::string& request, const std::string& status) {
  ConnectionDiagnosis d;
  d.title = request + " returned ZEVA status " + status;
  if (status == "0E") {
    d.explanation = "The sensor reports " + request +
                    " is not a defined command. This is unusual for VV/PP/II — the sensor may be "
                    "in ZEVA 1.1 mode or the firmware is non-standard.";
  } else if (status == "0F") {
    d.explanation = "The sensor recognises " + request +
                    " but does not support it on this model. Pick a different acquisition mode "
                    "(e.g. MD instead of HD on a ZEVA-LA sensor that has no multi-echo "
                    "capability).";
  } else if (status == "01") {
    d.explanation = "The sensor rejected " + request +
                    " with parameter error. Likely the request format doesn't match what this "
                    "sensor expects.";
  } else {
    // Catches the remaining codes, an empty one included.
    d.explanation = "The sensor accepted " + request +
                    " but reported an internal error code. Inspect the sensor's II reply for "
                    "state details.";
  }
  d.actions.push_back(action("Open Logs", "Check the exact reply bytes the sensor returned.",
                             DiagnosisActionKind::open_logs));
  return d;
}

}  // namespace

ConnectionDiagnosis diagnose_connection_failure(std::uint8_t phase, std::string_view text,
                                                std::optional<std::uint16_t> port) {
  ConnectionDiagnosis d;
  // No text means there is nothing to explain, whatever the phase.
  if (text.empty()) return d;
  // The port the connection tried, not the protocol's usual one, which a user who moved the
  // scanner to another port would read as the cause.
  const std::string number = port ? std::to_string(*port) : std::string("the port");
  // Two forms for two sentences: port 5000 reads as "blocking 5000" in one and "rejected port
  // 5000" in the other, while a missing port reads "the port" in both.
  const std::string named = port ? "port " + number : number;

  if (starts_with(text, "connect: timeout")) {
    d.title = "Connect timeout — no reply on the wire";
    // The 3 s named here is the connect_timeout_ms of 3000 set in make_tcp_client; change both
    // together.
    d.explanation =
        "TCP SYN got no SYN-ACK in 3 s. Often a Wi-Fi adapter on the same /24 winning the route, "
        "a stale sensor IP, or Windows Firewall blocking " +
        number + ".";
    d.actions.push_back(action("Power-cycle sensor", "Unplug 5 s, replug, wait ~10 s, retry.",
                               DiagnosisActionKind::power_cycle));
    d.actions.push_back(action("Run Diagnostics", "Check route, ARP, and subnet collisions below.",
                               DiagnosisActionKind::hint));
    return d;
  }
  if (starts_with(text, "connect: connection refused")) {
    d.title = "Sensor port closed (TCP RST on connect)";
    d.explanation = "Host responded but rejected " + named +
                    ". Sensor still booting, wrong port, or a different device is at this IP.";
    d.actions.push_back(action("Power-cycle sensor",
                               "Wait for the status LED to settle before retrying.",
                               DiagnosisActionKind::power_cycle));
    d.actions.push_back(action("Try Proxy mode",
                               "Proxy uses the same TCP path without ZEVA — confirms reachability "
                               "independent of kv_editor.",
                               DiagnosisActionKind::hint));
    return d;
  }
  if (starts_with(text, "connect: host unreachable")) {
    d.title = "Host unreachable — no Layer-2 path";
    d.explanation =
        "ARP didn't resolve. Cable unplugged, link adapter down, or host IP not in the sensor's "
        "subnet.";
    d.actions.push_back(action("Run Diagnostics",
                               "Enumerates host adapters and flags subnet mismatches.",
                               DiagnosisActionKind::hint));
    return d;
  }
  if (starts_with(text, "connect: network unreachable")) {
    d.title = "Network unreachable";
    d.explanation =
        "No route to the sensor's network. The wired adapter is probably disabled or "
        "unconfigured.";
    d.actions.push_back(action("Run Diagnostics", "Confirms adapter status and IP assignment.",
                               DiagnosisActionKind::hint));
    return d;
  }
  // This prefix has to stay identical to kPrefix in the helper, which cuts off that many
  // characters without checking again.
  if (starts_with(text, "handshake reset during ")) return reset_during_handshake(text);
  // Both parts are needed, since the prefix alone does not say that the step ran out of time.
  if (starts_with(text, "handshake: ") && text.find(" timeout") != std::string_view::npos) {
    // 11 is the length of "handshake: ". From "handshake: AwaitII timeout" this leaves "AwaitII
    // timeout", and the cut at the first space gives "AwaitII".
    const std::string_view rest = text.substr(11);
    const std::string state(rest.substr(0, rest.find(' ')));
    d.title = "Sensor not responding to " + state;
    d.explanation =
        "TCP is up but the sensor isn't replying. Often another client already holds the "
        "(single) ZEVA slot, or the sensor is stuck from a prior unclean disconnect.";
    d.actions.push_back(action("Power-cycle sensor",
                               "Recovers the sensor from a stuck ZEVA session.",
                               DiagnosisActionKind::power_cycle));
    d.actions.push_back(action("Run Diagnostics",
                               "Check for other local processes holding the sensor's port.",
                               DiagnosisActionKind::hint));
    d.actions.push_back(action("Open Logs", "See what was sent and whether any bytes came back.",
                               DiagnosisActionKind::open_logs));
    return d;
  }
  // Each prefix ends in a space, so what follows it is the bare status code. The second entry is
  // the name the user sees for the request.
  static constexpr std::pair<std::string_view, std::string_view> kStatusPrefixes[] = {
      {"VV status ", "VV"},
      {"PP status ", "PP"},
      {"II status ", "II"},
      {"stream ack status ", "stream ack"},
  };
  for (const auto& [prefix, request] : kStatusPrefixes) {
    if (starts_with(text, prefix)) {
      return status_error(std::string(request), after(text, prefix.size()));
    }
  }
  if (starts_with(text, "unsupported scan command:")) {
    // The prefix check guarantees the colon. "unsupported scan command: HE" gives " HE", and the
    // loop then strips the leading spaces.
    std::string_view command = text.substr(text.find(':') + 1);
    while (!command.empty() && command.front() == ' ') command.remove_prefix(1);
    d.title = "Sensor doesn't support " + std::string(command);
    d.explanation =
        "Capability probe didn't find this command. Pick a different acquisition mode (e.g. MD "
        "instead of NE).";
    return d;
  }
  if (starts_with(text, "protocol:")) {
    d.title = "ZEVA framing error";
    // Index 10 skips "protocol:" and one space, so "protocol: bad checksum" contributes "bad
    // checksum".
    d.explanation = "Reply didn't parse as ZEVA 2.0: " + after(text, 10) +
                    ". Sensor may be in legacy 1.1 framing or the line is corrupted.";
    d.actions.push_back(action("Open Logs", "Inspect the actual bytes received to confirm framing.",
                               DiagnosisActionKind::open_logs));
    return d;
  }
  // The one test that looks at the phase: a reset counts as mid-stream only once streaming was
  // reached. The words may stand anywhere in the text, unlike the prefixes above.
  if (phase == kPhaseComplete && text.find("connection reset") != std::string_view::npos) {
    d.title = "Sensor closed the connection mid-stream";
    d.explanation =
        "Often a slow consumer (sensor TX buffer fills and RSTs), low PoE current, or an "
        "intermittent cable.";
    d.actions.push_back(action("Lower scan rate",
                               "Smaller step window or higher cluster in Acquisition.",
                               DiagnosisActionKind::hint));
    d.actions.push_back(action("Power-cycle sensor", "Rule out a hardware fault.",
                               DiagnosisActionKind::power_cycle));
    return d;
  }
  return d;
}

}  // namespace kv::editor
