/*
 * Holds the editable gateway settings and runs connecting from them, including the search for a
 * serial baud rate and the change of a sensor's IP address. Connecting builds a configuration from
 * the edited fields and hands it to the gateway; tick then has to be called repeatedly, since it
 * polls the phase, moves on to the next baud rate, adopts the sensor's scan window and undoes a
 * failed address change. The answer to an address change reaches tick through a mutex-guarded box,
 * because the callback itself does not touch the view model's fields.
 */
#include "view_models/connection_view_model.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "settings/gateway_settings_file.h"

namespace kv::editor {

using kv::devices::GatewayPhase;

namespace {

// The option a diagnosis names, or null.
bool* option_named(ConnectionViewModel& vm, std::string_view name) {
  if (name == "qt") return &vm.prelude_qt;
  if (name == "zeva2") return &vm.prelude_zeva2;
  if (name == "probe") return &vm.prelude_probe;
  return nullptr;
}

// Stops at three-byte sequences, which is enough because font_shows lets nothing above U+2212
// through. U+0394 becomes the bytes CE 94.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The next code point at `i`, or none for a byte that starts no valid sequence (skipped).
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& i) {
  // Needs i to be inside s. Each failure advances by one byte only, so decoding picks up again at
  // the next possible lead byte.
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = 0;
  char32_t cp = 0;
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    ++i;
    return std::nullopt;
  }
  if (i + len > s.size()) {
    ++i;
    return std::nullopt;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return std::nullopt;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Smallest code point allowed for each sequence length, indexed by len. It rejects overlong
  // forms: C0 80 decodes to 0, below the 0x80 that two bytes must reach.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return std::nullopt;
  }
  i += len;
  return cp;
}

bool font_shows(char32_t cp) {
  // Control and invisible formatting characters inside the ranges are dropped too.
  if (cp >= 0x7F && cp <= 0x9F) return false;
  if (cp >= 0x2028 && cp <= 0x202E) return false;
  if (cp >= 0x2060 && cp <= 0x206F) return false;
  return (cp >= 0x20 && cp <= 0xFF) || cp == 0x394 || (cp >= 0x2010 && cp <= 0x2212);
}

}  // namespace

// Accepts exactly four decimal parts with nothing before, between or after them but the dots.
// Leading zeros are read as decimal, so 010 is 10.
std::optional<std::array<std::uint8_t, 4>> parse_dotted_ipv4(std::string_view text) {
  std::array<std::uint8_t, 4> out{};
  std::size_t i = 0;
  for (std::size_t part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= text.size() || text[i] != '.') return std::nullopt;
      ++i;
    }
    const std::size_t start = i;
    unsigned value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
      // Checked after each digit, so a long run of digits is refused before value can overflow.
      if (value > 255) return std::nullopt;
      ++i;
    }
    if (i == start) return std::nullopt;
    out[part] = static_cast<std::uint8_t>(value);
  }
  if (i != text.size()) return std::nullopt;
  return out;
}

std::string clean_serial_label(std::string_view description) {
  std::string out;
  bool blank_pending = false;
  std::size_t i = 0;
  while (i < description.size()) {
    const auto cp = next_code_point(description, i);
    if (!cp) continue;
    if (*cp == 0x20 || *cp == 0xA0) {
      // A blank is only remembered here and written once another visible character follows. That
      // collapses runs and drops blanks at both ends.
      blank_pending = !out.empty();
      continue;
    }
    if (!font_shows(*cp)) continue;
    if (blank_pending) out.push_back(' ');
    blank_pending = false;
    append_utf8(out, *cp);
  }
  return out;
}

ConnectionViewModel::Platform ConnectionViewModel::system_platform() {
  Platform p;
  p.list_ports = [] { return kv::network::list_serial_ports(); };
  p.list_adapters = [] { return list_network_adapters(); };
  p.probe = [](const std::string& h, std::uint16_t port, std::int64_t ms) {
    return probe_tcp_reachable(h, port, ms);
  };
  return p;
}

ConnectionViewModel::ConnectionViewModel(IGatewayService& gateway, IScanStream& scans,
                                         Platform platform)
    : gateway_(gateway), scans_(scans), platform_(std::move(platform)) {}

// Only fills the fields; a connection already open keeps its configuration until the next connect
// or reconnect.
void ConnectionViewModel::load_settings(const GatewaySettings& s) {
  transport = s.transport;
  host = s.host;
  port = s.port;
  serial_port = s.serial_port;
  baud_rate = s.baud_rate;
  serial_baud_auto = s.serial_baud_auto;
  last_serial_baud = s.last_serial_baud;
  mode = s.mode;
  window = {s.scan_start_step, s.scan_end_step, s.scan_cluster, s.scan_skip};
  prelude_qt = s.prelude_qt;
  prelude_zeva2 = s.prelude_zeva2;
  prelude_probe = s.prelude_probe;
}

GatewaySettings ConnectionViewModel::to_settings() const {
  GatewaySettings s;
  s.transport = transport;
  s.host = host;
  s.port = port;
  s.serial_port = serial_port;
  s.baud_rate = baud_rate;
  s.serial_baud_auto = serial_baud_auto;
  s.last_serial_baud = last_serial_baud;
  s.mode = mode;
  s.scan_start_step = window.start_step;
  s.scan_end_step = window.end_step;
  s.scan_cluster = window.cluster;
  s.scan_skip = window.skip;
  s.prelude_qt = prelude_qt;
  s.prelude_zeva2 = prelude_zeva2;
  s.prelude_probe = prelude_probe;
  return s;
}

// The baud rate is copied as it stands, so connect has to overwrite it when it starts a search.
kv::devices::GatewayConfig ConnectionViewModel::edited_config_() const {
  kv::devices::GatewayConfig config;
  config.transport = transport;
  config.host = host;
  config.port = port;
  config.serial_port = serial_port;
  config.baud_rate = baud_rate;
  config.mode = mode;
  config.set_window(window);
  config.prelude_qt = prelude_qt;
  config.prelude_zeva2 = prelude_zeva2;
  config.prelude_probe = prelude_probe;
  return config;
}

void ConnectionViewModel::stop_probing_() {
  baud_probing = false;
  baud_candidates.clear();
  awaiting_phase_change_ = false;
}

void ConnectionViewModel::connect() {
  mode.continuous = 1;
  auto config = edited_config_();
  applied_window = window;
  // Lets tick adopt the sensor's own scan range again once this connection completes.
  window_auto_applied = false;
  if (transport == kv::network::TransportKind::Serial && serial_baud_auto) {
    baud_candidates.clear();
    auto add = [&](std::uint32_t rate) {
      if (rate == 0) return;
      if (std::find(baud_candidates.begin(), baud_candidates.end(), rate) ==
          baud_candidates.end()) {
        baud_candidates.push_back(rate);
      }
    };
    // The rate that worked last goes first, so a known sensor usually connects on the first
    // attempt. add skips zero and duplicates, so that rate is not tried again when the kBaudRates
    // loop reaches it.
    add(last_serial_baud);
    for (const auto rate : kBaudRates) add(rate);
    baud_index = 0;
    // The search reacts to changes of phase, so it starts from a phase that no attempt ends in.
    last_phase = GatewayPhase::NotStarted;
    awaiting_phase_change_ = false;
    baud_probing = !baud_candidates.empty();
    if (baud_probing) {
      baud_rate = baud_candidates.front();
      config.baud_rate = baud_rate;
      // One attempt per rate, so a wrong rate gives up quickly.
      config.attempt_budget = 1;
    }
  } else {
    stop_probing_();
  }
  gateway_.connect(std::move(config));
}

void ConnectionViewModel::reconnect() {
  // Before the first connect there is nothing to restart; the edited options are simply picked up
  // when connect is called.
  if (gateway_.connection_phase() == GatewayPhase::NotStarted) return;
  stop_probing_();
  // Gives up the user's scan window, so tick replaces it with the sensor's full range after the
  // reconnect.
  window_user_edited = false;
  gateway_.disconnect();
  connect();
}

void ConnectionViewModel::cancel() {
  // Ends the search first; otherwise tick could answer a later failure by connecting at the next
  // rate.
  stop_probing_();
  window_auto_applied = false;
  window_user_edited = false;
  gateway_.disconnect();
}

void ConnectionViewModel::set_prelude_qt(bool value) {
  if (value == prelude_qt) return;
  prelude_qt = value;
  reconnect();
}

void ConnectionViewModel::set_prelude_zeva2(bool value) {
  if (value == prelude_zeva2) return;
  prelude_zeva2 = value;
  reconnect();
}

void ConnectionViewModel::set_prelude_probe(bool value) {
  if (value == prelude_probe) return;
  prelude_probe = value;
  reconnect();
}

void ConnectionViewModel::apply_diagnosis_action(DiagnosisActionKind kind,
                                                 const std::string& text) {
  // Other kinds of action are ignored here, and so is an option name that option_named does not
  // know.
  if (kind != DiagnosisActionKind::toggle_option) return;
  bool* option = option_named(*this, text);
  if (option == nullptr) return;
  *option = !*option;
  reconnect();
}

void ConnectionViewModel::refresh_serial_ports() {
  const auto ports =
      platform_.list_ports ? platform_.list_ports() : std::vector<kv::network::SerialPortInfo>{};
  serial_ports.clear();
  for (const auto& info : ports) {
    if (is_bluetooth_port(info)) continue;
    serial_ports.push_back({info.port, clean_serial_label(info.description)});
  }
  // With no ports found the chosen name is kept, so a briefly unplugged device does not lose its
  // setting.
  if (serial_ports.empty()) return;
  const bool present = std::any_of(serial_ports.begin(), serial_ports.end(),
                                   [&](const SerialPortEntry& e) { return e.port == serial_port; });
  // A port that has gone is replaced by the last one listed.
  if (!present) serial_port = serial_ports.back().port;
}

void ConnectionViewModel::diagnose_network() {
  network_checked = true;
  adapters = platform_.list_adapters ? platform_.list_adapters() : std::vector<NetworkAdapter>{};
  same_subnet_adapters.clear();
  // Cleared before the early returns, so a serial transport or a host name does not show the
  // result of an earlier check.
  probe = {};
  if (transport != kv::network::TransportKind::Tcp) return;
  const auto octets = parse_dotted_ipv4(host);
  if (!octets) return;
  for (const auto& adapter : adapters) {
    // The address is held in network order: its first octet is the first byte in memory.
    std::array<std::uint8_t, 4> bytes{};
    std::memcpy(bytes.data(), &adapter.address, 4);
    if (bytes[0] == (*octets)[0] && bytes[1] == (*octets)[1] && bytes[2] == (*octets)[2]) {
      same_subnet_adapters.push_back(adapter);
    }
  }
  // Runs in the calling thread, which waits for the result.
  if (platform_.probe) probe = platform_.probe(host, port, 500);
}

std::string ConnectionViewModel::diagnostics_text() const {
  // Text exists only for a completed connection. Identity and geometry lines are left out when the
  // gateway has none, while the frame counts fall back to 0.
  if (gateway_.connection_phase() != GatewayPhase::Complete) return {};
  std::string out;
  if (const auto id = gateway_.identity()) {
    out += fmt::format("product={} firmware={} serial={}\n", id->product, id->firmware, id->serial);
  }
  if (const auto g = gateway_.geometry()) {
    out += fmt::format("steps={}..{} ({} total) scan_rpm={}\n", g->start_step, g->end_step,
                       g->total_steps, g->motor_speed);
  }
  const auto* provider = gateway_.module().provider();
  out += fmt::format("frames={}\n", provider != nullptr ? provider->scans_received() : 0);
  const auto* frame = scans_.current();
  out += fmt::format("scan_seq={}\n", frame != nullptr ? frame->scan_sequence : 0);
  out += fmt::format("distances_count={}\n", frame != nullptr ? frame->result.distances.size() : 0);
  return out;
}

void ConnectionViewModel::tick() {
  {
    std::optional<std::string> restore;
    {
      std::lock_guard lock(ip_change_->mutex);
      // Taken out of the box, so the undo happens once. The lock is released before the gateway is
      // asked for its status.
      restore = std::exchange(ip_change_->restore, std::nullopt);
    }
    // The user may have typed another address meanwhile; only the requested text is undone.
    if (restore && host == *restore) host = gateway_.status().host;
  }

  // Runs once per connection and leaves a window the user edited alone. Missing or empty geometry
  // leaves the flag unset, so the next tick tries again.
  if (!window_auto_applied && !window_user_edited &&
      gateway_.connection_phase() == GatewayPhase::Complete) {
    const auto g = gateway_.geometry();
    if (g && g->total_steps > 0 && g->start_step < g->end_step) {
      window.start_step = g->start_step;
      window.end_step = g->end_step;
      applied_window = window;
      gateway_.set_scan_window(window);
      window_auto_applied = true;
    }
  }

  const GatewayPhase phase = gateway_.connection_phase();
  if (!baud_probing) {
    // The change of phase matters: the rate is stored when the connection completes, not on every
    // tick while it lasts, so a later edit of baud_rate is not taken for a working rate.
    if (phase == GatewayPhase::Complete && phase != last_phase &&
        transport == kv::network::TransportKind::Serial) {
      last_serial_baud = baud_rate;
    }
    last_phase = phase;
    return;
  }
  if (awaiting_phase_change_) {
    // Right after a new connect the gateway may still report the previous rate's failure. Counting
    // that again would skip the new rate untried.
    if (phase == GatewayPhase::Failed) return;
    awaiting_phase_change_ = false;
  }
  if (phase == last_phase) return;
  last_phase = phase;
  if (phase == GatewayPhase::Complete) {
    last_serial_baud = baud_rate;
    stop_probing_();
    return;
  }
  // Relies on the order of the enum: phases below Failed are still under way. Complete has been
  // dealt with above.
  if (phase < GatewayPhase::Failed) return;
  ++baud_index;
  // All rates have failed; baud_rate stays at the last one tried.
  if (baud_index >= baud_candidates.size()) {
    stop_probing_();
    return;
  }
  baud_rate = baud_candidates[baud_index];
  kv::devices::GatewayConfig config;
  config.transport = kv::network::TransportKind::Serial;
  config.serial_port = serial_port;
  config.baud_rate = baud_rate;
  config.attempt_budget = 1;
  config.mode = mode;
  config.set_window(window);
  gateway_.connect(std::move(config));
  // Makes the next failure count as a change. With two candidates, the first Failed starts the
  // second rate, and a Failed from that one ends the search.
  last_phase = GatewayPhase::NotStarted;
  awaiting_phase_change_ = true;
}

void ConnectionViewModel::request_ip_change(IGatewayService::IpChangeRequest request) {
  {
    std::lock_guard lock(ip_change_->mutex);
    // One change at a time: a request made while another is under way is dropped without touching
    // host.
    if (ip_change_->state == IpChangeState::sending) return;
    ip_change_->state = IpChangeState::sending;
    ip_change_->message = "Sending command to sensor\u2026";
    // Drops an undo that tick has not yet picked up, so an earlier failure cannot revert this
    // request's address.
    ip_change_->restore.reset();
  }
  host = dotted_ipv4(request.address);
  // Called with the lock released, because the callback takes the same mutex and could run before
  // this call returns. It holds the box weakly, so an answer arriving after the view model is gone
  // is discarded.
  gateway_.request_ip_change(request, [weak = std::weak_ptr<IpChange>(ip_change_),
                                       requested = host](std::optional<std::string> error) {
    const auto box = weak.lock();
    if (!box) return;
    std::lock_guard lock(box->mutex);
    if (error) {
      box->state = IpChangeState::failed;
      box->message = *error;
      // Left for tick to apply, so host is written only by the view model's own methods.
      box->restore = requested;
    } else {
      box->state = IpChangeState::succeeded;
      box->message = "Sensor reconnected on the new IP.";
    }
  });
}

IpChangeState ConnectionViewModel::ip_change_state() const {
  std::lock_guard lock(ip_change_->mutex);
  return ip_change_->state;
}

std::string ConnectionViewModel::ip_change_message() const {
  std::lock_guard lock(ip_change_->mutex);
  // The copy is made while the lock is held, so the callback cannot change the text halfway
  // through.
  return ip_change_->message;
}

}  // namespace kv::editor
