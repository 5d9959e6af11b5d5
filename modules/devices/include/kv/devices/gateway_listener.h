#pragma once

// What a connection to a real scanner tells its owners: the coarse phase, the fine handshake
// state, the wire log, and the listener that receives every event.
//
//   GatewayPhase, HandshakeState, state_name    where the connection stands
//   SensorStatusCode                            a "%ST" message of a streaming scanner
//   GatewayWireEvent, escape_wire_text          one entry of the wire log
//   IGatewayListener                            the receiver of a connection's events

#include <cstdint>
#include <string>
#include <string_view>

#include "kv/devices/gateway_records.h"
#include "kv/devices/zeva/zeva_client.h"
#include "kv/devices/zeva/zeva_decoders.h"
#include "kv/devices/zeva/zeva_reply.h"

namespace kv::devices {

enum class GatewayPhase : std::uint8_t {
  NotStarted = 0,
  Connecting = 1,   // the transport is trying to connect
  InHandshake = 2,  // connected, handshake under way
  Complete = 3,     // the stream is acknowledged; the scanner streams
  Interrupted = 4,  // a failure or a notice, with a text
  Failed = 5,       // the transport gave up
};

enum class HandshakeState : std::uint8_t {
  Idle = 0,
  Draining = 1,
  AwaitZeva2Ack = 2,
  AwaitVV = 3,
  AwaitPP = 4,
  AwaitII = 5,
  AwaitProbeReply = 6,
  AwaitStreamAck = 7,
  Streaming = 8,
};

// The enumerator's name ("Idle" .. "Streaming"); "Unknown" for any other value. Failure texts
// and the wire log carry it, and the connection diagnosis reads it back.
std::string_view state_name(HandshakeState state) noexcept;

struct SensorStatusCode {
  std::uint16_t code = 0;
  bool flagged = false;

  friend bool operator==(const SensorStatusCode&, const SensorStatusCode&) = default;
};

enum class WireDirection : std::uint8_t { TX = 0, RX = 1 };

struct GatewayWireEvent {
  std::int64_t time_ns = 0;  // steady clock
  WireDirection direction = WireDirection::TX;
  std::string state;  // state_name at the moment of the event
  std::string text;   // escape_wire_text of the bytes
  std::uint64_t bytes = 0;
};

// The first 32 bytes: printable ASCII as it is, LF as "\n", CR as "\r", anything else as
// "\xHH"; "..." appended when there were more. Keeps the log readable and small whatever
// the scanner sends.
std::string escape_wire_text(std::string_view bytes);

// Receives a connection's events. Called on the I/O thread, except for the NotStarted that
// stop raises on its caller's thread. A listener leaves the bodies it has no use for empty.
class IGatewayListener {
 public:
  virtual ~IGatewayListener() = default;
  virtual void on_state(GatewayPhase phase, std::string_view text) = 0;
  virtual void on_identity(const GatewayIdentity& identity) = 0;
  virtual void on_vv_reply(const ZevaReply& reply) = 0;
  virtual void on_geometry(const GatewayGeometry& geometry) = 0;
  virtual void on_pp_reply(const ZevaReply& reply) = 0;
  virtual void on_scan(const zeva::DecodedScan& scan) = 0;
  virtual void on_ii_reply(const ZevaReply& reply) = 0;
  virtual void on_status_info(const zeva::StatusInfo& info) = 0;
  virtual void on_st_reply(const SensorStatusCode& status) = 0;
  // Never raised: kept for a clock comparison with the scanner.
  virtual void on_time_sync(std::int64_t offset_ms, std::int64_t round_trip_ms) = 0;
  // Once per handshake, just before the scan request is decided.
  virtual void on_scan_support(std::uint16_t mask) = 0;
};

}  // namespace kv::devices
