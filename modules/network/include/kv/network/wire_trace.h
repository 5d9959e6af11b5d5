#pragma once
// The text of the wire trace: one log line per frame received or reply queued on a session.

#include <cstdint>
#include <string>
#include <string_view>

namespace kv::network {

// How many bytes of a frame the trace shows; longer frames end in "...".
inline constexpr std::size_t kWireTraceShownBytes = 200;

// The first kWireTraceShownBytes bytes with LF, CR and TAB as \n, \r, \t, other bytes outside
// 0x20..0x7E as lowercase \xNN and everything else (backslash and quote too) unchanged.
std::string escape_wire_bytes(std::string_view bytes);

// wire RX [s1] t+0.532ms (3B) "VV\n": direction, session, time since the session was created
// (milliseconds with three digits of microseconds), length and escaped bytes.
std::string format_wire_trace(std::string_view direction, std::uint64_t session_id,
                              std::int64_t elapsed_ns, std::string_view bytes);

}  // namespace kv::network
