#include "kv/editor/connection_diagnosis.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kv::editor {
namespace {

using K = DiagnosisActionKind;

constexpr std::uint8_t kInterrupted = 4;
constexpr std::uint8_t kComplete = 3;

DiagnosisAction act(std::string label, std::string detail, K kind, std::string payload = {}) {
  return {std::move(label), std::move(detail), kind, std::move(payload)};
}

const DiagnosisAction kOpenLogsTrace =
    act("Open Logs", "Inspect the wire trace for bytes sent and the last bytes received.",
        K::open_logs);
const DiagnosisAction kPowerCycleRetry =
    act("Power-cycle sensor", "Unplug 5 s, replug, wait ~10 s, retry.", K::power_cycle);

ConnectionDiagnosis status(const std::string& title, const std::string& explanation) {
  return {title,
          explanation,
          {act("Open Logs", "Check the exact reply bytes the sensor returned.", K::open_logs)}};
}

struct Case {
  std::uint8_t phase;
  std::string text;
  ConnectionDiagnosis expected;
};

TEST(ConnectionDiagnosisTest, EveryRuleGivesItsExactDiagnosis) {
  const ConnectionDiagnosis none;
  const ConnectionDiagnosis before_vv{
      "Sensor RST'd before answering VV",
      "Likely the ZEVA2.0 upgrade or QT prelude is incompatible with this firmware. Some TNX/MSF "
      "models RST on unfamiliar mnemonics during boot.",
      {act("Skip ZEVA2.0 upgrade",
           "Stop sending ZEVA2.0 on connect — for sensors already in 2.0 mode.", K::toggle_option,
           "zeva2"),
       act("Skip QT prelude",
           "Stop sending QT on connect — for sensors that RST on a stop request when not "
           "streaming.",
           K::toggle_option, "qt"),
       kOpenLogsTrace}};
  const ConnectionDiagnosis not_responding_ii{
      "Sensor not responding to AwaitII",
      "TCP is up but the sensor isn't replying. Often another client already holds the (single) "
      "ZEVA slot, or the sensor is stuck from a prior unclean disconnect.",
      {act("Power-cycle sensor", "Recovers the sensor from a stuck ZEVA session.", K::power_cycle),
       act("Run Diagnostics", "Check for other local processes holding the sensor's port.",
           K::hint),
       act("Open Logs", "See what was sent and whether any bytes came back.", K::open_logs)}};
  const ConnectionDiagnosis mid_stream{
      "Sensor closed the connection mid-stream",
      "Often a slow consumer (sensor TX buffer fills and RSTs), low PoE current, or an "
      "intermittent cable.",
      {act("Lower scan rate", "Smaller step window or higher cluster in Acquisition.", K::hint),
       act("Power-cycle sensor", "Rule out a hardware fault.", K::power_cycle)}};

  const std::vector<Case> cases = {
      {kInterrupted, "", none},
      {kInterrupted,
       "connect: timeout after retries",
       {"Connect timeout — no reply on the wire",
        "TCP SYN got no SYN-ACK in 3 s. Often a Wi-Fi adapter on the same /24 winning the route, "
        "a stale sensor IP, or Windows Firewall blocking 10940.",
        {kPowerCycleRetry,
         act("Run Diagnostics", "Check route, ARP, and subnet collisions below.", K::hint)}}},
      {kInterrupted, "Connect: timeout", none},
      {kInterrupted,
       "connect: connection refused",
       {"Sensor port closed (TCP RST on connect)",
        "Host responded but rejected port 10940. Sensor still booting, wrong port, or a "
        "different device is at this IP.",
        {act("Power-cycle sensor", "Wait for the status LED to settle before retrying.",
             K::power_cycle),
         act("Try Proxy mode",
             "Proxy uses the same TCP path without ZEVA — confirms reachability independent of "
             "kv_editor.",
             K::hint)}}},
      {kInterrupted,
       "connect: host unreachable",
       {"Host unreachable — no Layer-2 path",
        "ARP didn't resolve. Cable unplugged, link adapter down, or host IP not in the sensor's "
        "subnet.",
        {act("Run Diagnostics", "Enumerates host adapters and flags subnet mismatches.",
             K::hint)}}},
      {kInterrupted,
       "connect: network unreachable",
       {"Network unreachable",
        "No route to the sensor's network. The wired adapter is probably disabled or "
        "unconfigured.",
        {act("Run Diagnostics", "Confirms adapter status and IP assignment.", K::hint)}}},
      {kInterrupted, "handshake reset during AwaitVV", before_vv},
      {kInterrupted, "handshake reset during Draining: read: connection reset", before_vv},
      {kInterrupted,
       "handshake reset during AwaitProbeReply: read: error 2",
       {"Sensor RST'd during capability probe",
        "Firmware doesn't tolerate bare 2-letter scan commands (GD/GE/HD/HE/MD/ME/ND/NE sent "
        "without parameters).",
        {act("Skip capability probe",
             "Stream with the user-selected mode directly; the streaming command's reply will "
             "surface any incompatibility.",
             K::toggle_option, "probe"),
         act("Try Proxy mode",
             "Confirm via Proxy + Lookwell that the sensor accepts properly-formatted scan "
             "commands.",
             K::hint),
         kOpenLogsTrace}}},
      {kInterrupted,
       "handshake reset during AwaitPP: ",
       {"Sensor RST'd during AwaitPP",
        "Transport report: connection reset",
        {kPowerCycleRetry, kOpenLogsTrace}}},
      {kInterrupted,
       "handshake reset during AwaitII: read: connection reset",
       {"Sensor RST'd during AwaitII",
        "Transport report: read: connection reset",
        {kPowerCycleRetry, kOpenLogsTrace}}},
      {kInterrupted, "handshake: AwaitII timeout", not_responding_ii},
      {kInterrupted, "handshake: AwaitII failed", none},
      {kInterrupted, "stream ack status 0F",
       status("stream ack returned ZEVA status 0F",
              "The sensor recognises stream ack but does not support it on this model. Pick a "
              "different acquisition mode (e.g. MD instead of HD on a ZEVA-LA sensor that has no "
              "multi-echo capability).")},
      {kInterrupted, "PP status 0E",
       status("PP returned ZEVA status 0E",
              "The sensor reports PP is not a defined command. This is unusual for VV/PP/II — "
              "the sensor may be in ZEVA 1.1 mode or the firmware is non-standard.")},
      {kInterrupted, "II status 01",
       status("II returned ZEVA status 01",
              "The sensor rejected II with parameter error. Likely the request format doesn't "
              "match what this sensor expects.")},
      {kInterrupted, "VV status 0E ",
       status("VV returned ZEVA status 0E ",
              "The sensor accepted VV but reported an internal error code. Inspect the sensor's "
              "II reply for state details.")},
      {kInterrupted,
       "unsupported scan command:   NE",
       {"Sensor doesn't support NE",
        "Capability probe didn't find this command. Pick a different acquisition mode (e.g. MD "
        "instead of NE).",
        {}}},
      {kInterrupted,
       "protocol:",
       {"ZEVA framing error",
        "Reply didn't parse as ZEVA 2.0: . Sensor may be in legacy 1.1 framing or the line is "
        "corrupted.",
        {act("Open Logs", "Inspect the actual bytes received to confirm framing.", K::open_logs)}}},
      {kInterrupted,
       "protocol: status checksum mismatch (PP reply) — sensor may not be in ZEVA 2.0 mode",
       {"ZEVA framing error",
        "Reply didn't parse as ZEVA 2.0: status checksum mismatch (PP reply) — sensor may not be "
        "in ZEVA 2.0 mode. Sensor may be in legacy 1.1 framing or the line is corrupted.",
        {act("Open Logs", "Inspect the actual bytes received to confirm framing.", K::open_logs)}}},
      {kComplete, "read: connection reset", mid_stream},
      {kInterrupted, "read: connection reset", none},
      {kComplete, "gave up after 5 attempts: read: connection reset", mid_stream},
      {kInterrupted, "gave up after 5 attempts: connect: timeout", none},
      {kComplete, "read: error 2", none},
  };
  // Every case tried the usual port.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(diagnose_connection_failure(c.phase, c.text, 10940), c.expected);
  }
}

TEST(ConnectionDiagnosisTest, ConnectExplanationsNameThePortThatWasTried) {
  struct PortCase {
    std::optional<std::uint16_t> port;
    std::string text;
    std::string explanation;
  };
  const std::vector<PortCase> cases = {
      {10940, "connect: connection refused",
       "Host responded but rejected port 10940. Sensor still booting, wrong port, or a different "
       "device is at this IP."},
      {2111, "connect: connection refused",
       "Host responded but rejected port 2111. Sensor still booting, wrong port, or a different "
       "device is at this IP."},
      {std::nullopt, "connect: connection refused",
       "Host responded but rejected the port. Sensor still booting, wrong port, or a different "
       "device is at this IP."},
      {10940, "connect: timeout",
       "TCP SYN got no SYN-ACK in 3 s. Often a Wi-Fi adapter on the same /24 winning the route, a "
       "stale sensor IP, or Windows Firewall blocking 10940."},
      {2111, "connect: timeout",
       "TCP SYN got no SYN-ACK in 3 s. Often a Wi-Fi adapter on the same /24 winning the route, a "
       "stale sensor IP, or Windows Firewall blocking 2111."},
      {std::nullopt, "connect: timeout",
       "TCP SYN got no SYN-ACK in 3 s. Often a Wi-Fi adapter on the same /24 winning the route, a "
       "stale sensor IP, or Windows Firewall blocking the port."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " on " + (c.port ? std::to_string(*c.port) : std::string("no port")));
    EXPECT_EQ(diagnose_connection_failure(kInterrupted, c.text, c.port).explanation, c.explanation);
  }
  // The port changes the explanation only: title and actions stay those of the rule.
  EXPECT_EQ(diagnose_connection_failure(kInterrupted, "connect: connection refused", 2111).actions,
            diagnose_connection_failure(kInterrupted, "connect: connection refused").actions);
  EXPECT_EQ(diagnose_connection_failure(kInterrupted, "connect: timeout", 2111).title,
            "Connect timeout — no reply on the wire");
}

TEST(ConnectionDiagnosisTest, ActionKindsKeepTheirValues) {
  EXPECT_EQ(static_cast<int>(K::hint), 0);
  EXPECT_EQ(static_cast<int>(K::copy_text), 1);
  EXPECT_EQ(static_cast<int>(K::open_logs), 3);
  EXPECT_EQ(static_cast<int>(K::toggle_option), 4);
  EXPECT_EQ(static_cast<int>(K::power_cycle), 5);
}

}  // namespace
}  // namespace kv::editor
