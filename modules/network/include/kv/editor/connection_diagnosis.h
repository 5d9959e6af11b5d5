#pragma once
// Sits in network, below the editor: it reads the texts the gateway and the TCP client leave.
//
// Turns the terse text a failed connection to a real scanner left behind ("connect: timeout",
// "PP status 0E") into a title, an explanation and a few suggested actions for the user.
// Pure: no state, no I/O.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::editor {

enum class DiagnosisActionKind : std::int32_t {
  hint = 0,           // advice only
  copy_text = 1,      // copy the payload to the clipboard
  open_logs = 3,      // point the user to the logs and the wire trace
  toggle_option = 4,  // switch the prelude option named by the payload ("qt", "zeva2", "probe")
  power_cycle = 5,    // advice to power-cycle the scanner
};

struct DiagnosisAction {
  std::string label;
  std::string detail;  // the button's tooltip
  DiagnosisActionKind kind = DiagnosisActionKind::hint;
  std::string payload;

  friend bool operator==(const DiagnosisAction&, const DiagnosisAction&) = default;
};

struct ConnectionDiagnosis {
  std::string title;  // empty: no diagnosis applies
  std::string explanation;
  std::vector<DiagnosisAction> actions;

  friend bool operator==(const ConnectionDiagnosis&, const ConnectionDiagnosis&) = default;
};

// `phase` is the connection's GatewayPhase as one byte (Complete is 3); `text` its last error;
// `port` the TCP port the connection tried, named in the explanations that speak of it ("the
// port" when it is not known, as for a serial link).
ConnectionDiagnosis diagnose_connection_failure(std::uint8_t phase, std::string_view text,
                                                std::optional<std::uint16_t> port = std::nullopt);

}  // namespace kv::editor
