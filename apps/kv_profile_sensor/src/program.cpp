#include "kv/profile_sensor/program.h"

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "kv/core/logging.h"
#include "kv/core/strings.h"
#include "kv/devices/gateway_config.h"
#include "kv/devices/gateway_connection.h"
#include "kv/devices/profile_library.h"
#include "kv/devices/profile_reader.h"
#include "kv/devices/profile_writer.h"
#include "kv/profile_sensor/command_probe.h"
#include "kv/profile_sensor/options.h"
#include "kv/profile_sensor/profile_capture.h"

namespace kv::profile_sensor {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr milliseconds kSlice{25};

// Runs the context's handlers for one slice. The context blocks in its reactor while it waits;
// when it has no work at all it returns at once, and the rest of the slice is slept so the
// wait never spins.
void run_slice(asio::io_context& io) {
  const auto end = steady_clock::now() + kSlice;
  io.restart();
  io.run_until(end);
  const auto now = steady_clock::now();
  if (now < end) std::this_thread::sleep_for(end - now);
}

// The connection's start and stop wait for the thread that runs its context unless they are
// called from there; this program has no such thread, so they run as one of its handlers.
template <class F>
void call_on_io(asio::io_context& io, F&& fn) {
  bool done = false;
  asio::post(io, [&] {
    fn();
    done = true;
  });
  io.restart();
  while (!done && io.run_one() > 0) {
  }
}

// Stops the connection on every way out of the program once it exists.
class ConnectionOwner {
 public:
  ConnectionOwner(asio::io_context& io, kv::devices::GatewayConnection connection)
      : io_(io), connection_(std::move(connection)) {}
  ~ConnectionOwner() { stop(); }
  ConnectionOwner(const ConnectionOwner&) = delete;
  ConnectionOwner& operator=(const ConnectionOwner&) = delete;

  kv::devices::GatewayConnection& operator*() { return connection_; }
  kv::devices::GatewayConnection* operator->() { return &connection_; }

  void stop() {
    if (stopped_) return;
    stopped_ = true;
    call_on_io(io_, [this] { connection_.stop(); });
  }

 private:
  asio::io_context& io_;
  kv::devices::GatewayConnection connection_;
  bool stopped_ = false;
};

int run_steps(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  const Options options = parse_options(argc, argv);
  if (options.help) {
    print_usage(out);
    return 0;
  }
  if (options.list_devices) {
    for (const auto& name : kv::devices::profile::list_profile_names()) out << name << "\n";
    return 0;
  }
  if (options.output.empty()) {
    err << "error: --output is required\n\n";
    print_usage(out);
    return 2;
  }
  kv::core::logger()->set_level(spdlog::level::info);

  auto baseline = kv::devices::profile::load_profile_by_name(options.baseline_device_name);
  if (!baseline) {
    err << "error: invalid --baseline-device-name: " << baseline.error().message << "\n";
    return 2;
  }
  kv::devices::DeviceProfile profile = *baseline;

  ProbeState state;
  auto listener = std::make_shared<ProbeListener>(&state);
  asio::io_context io;
  ConnectionOwner connection(io, kv::devices::GatewayConnection::create(io, listener));

  kv::devices::GatewayConfig config;
  config.transport = kv::network::TransportKind::Tcp;
  config.host = options.host;
  config.port = options.port;
  config.serial_port.clear();
  config.baud_rate = 115200;
  config.mode = options.mode;
  config.scan_start_step = 0;
  config.scan_end_step = 1080;
  config.scan_cluster = 1;
  config.scan_skip = 0;
  config.prelude_qt = true;
  config.prelude_zeva2 = true;
  config.prelude_probe = true;
  kv::core::logger()->info("Connecting to {}:{} in {} mode", kv::core::escape_for_log(options.host),
                           options.port, mode_name(options.mode));
  call_on_io(io, [&] { connection->start(config); });
  const auto started = steady_clock::now();
  const auto give_up = started + milliseconds(options.timeout_ms);

  ProbeSnapshot snapshot;
  for (;;) {
    if (steady_clock::now() >= give_up) {
      err << "error: timed out waiting for sensor handshake after " << options.timeout_ms
          << " ms\n";
      // The failure of the attempt under way, if it failed: the gateway's own status text
      // keeps an earlier attempt's failure through a later connection that merely went slow.
      if (const auto last = take_snapshot(state).connection_error; !last.empty()) {
        err << "last_error: " << kv::core::escape_for_log(last) << "\n";
      }
      connection.stop();
      return 1;
    }
    run_slice(io);
    if (connection->phase() == kv::devices::GatewayPhase::Failed) {
      err << "error: connection failed: " << kv::core::escape_for_log(connection->status_text())
          << "\n";
      return 1;
    }
    snapshot = take_snapshot(state);
    if (handshake_complete(snapshot, connection->phase())) break;
  }
  kv::core::logger()->info("Handshake complete, capturing profile data");

  if (!geometry_usable(snapshot.geometry)) {
    err << "error: invalid geometry from sensor (AMIN/AMAX/ARES)\n";
    return 1;
  }
  for (const std::string_view field : repair_identity_texts(*snapshot.identity)) {
    kv::core::logger()->warn(
        "Sensor identity field {} is not valid UTF-8; its invalid bytes became U+FFFD", field);
  }
  apply_identity(*snapshot.identity, profile);
  apply_geometry(snapshot.geometry, profile);
  profile.network.default_port = options.port;

  std::string probe_error;
  const auto results = probe_command_support(options.host, options.port, probe_error);
  if (!probe_error.empty()) {
    kv::core::logger()->warn("Command probing had issues: {}",
                             kv::core::escape_for_log(probe_error));
  }
  for (const auto& r : results) {
    out << "probe " << r.command << " -> status " << kv::core::escape_for_log(r.status);
    if (r.status == "0E" || r.status == "0F") out << " (unsupported)";
    out << "\n";
  }
  apply_capabilities(results, profile);

  if (auto valid = profile.validate(); !valid) {
    err << "error: generated profile is invalid: " << valid.error().message << "\n";
    return 1;
  }
  // The file is read back before it replaces anything at the output path; a failed read-back
  // leaves the path as it was.
  bool read_back_failed = false;
  const auto written = kv::devices::write_device_profile(
      profile, options.output, [&](const std::filesystem::path& temp) -> kv::core::Result<void> {
        auto back = kv::devices::profile::load_profile_file(temp);
        if (back) return {};
        read_back_failed = true;
        return back.error();
      });
  if (!written) {
    if (read_back_failed) {
      err << "error: emitted JSON failed read-back validation: " << written.error().message << "\n";
    } else {
      err << "error: failed writing profile JSON: " << written.error().message << "\n";
    }
    return 1;
  }

  connection.stop();
  run_slice(io);

  out << "Profile written: " << options.output.string() << "\n";
  out << "Sensor: " << kv::core::escape_for_log(profile.identity.model) << " / SN "
      << kv::core::escape_for_log(profile.identity.serial) << "\n";
  return 0;
}

}  // namespace

int run_program(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  try {
    return run_steps(argc, argv, out, err);
  } catch (const std::exception& e) {
    err << "fatal: " << kv::core::escape_for_log(e.what()) << "\n";
    return 1;
  } catch (...) {
    err << "fatal: unknown error\n";
    return 1;
  }
}

}  // namespace kv::profile_sensor
