#include "kv/headless/headless_app.h"

#include <chrono>
#include <exception>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <utility>

#include <asio.hpp>

#include "kv/core/logging.h"
#include "kv/core/strings.h"
#include "kv/core/time_source.h"
#include "kv/core/worker_guard.h"
#include "kv/devices/profile_library.h"
#include "kv/devices/profile_reader.h"
#include "kv/headless/chain_setup.h"
#include "kv/headless/default_room.h"
#include "kv/headless/options.h"
#include "kv/headless/scan_rate_log.h"
#include "kv/headless/scenario.h"
#include "kv/lua/lua_transformer.h"
#include "kv/network/asio_reply_timer.h"
#include "kv/runtime/pipeline.h"
#include "kv/runtime/zeva_server.h"
#include "kv/runtime/zeva_server_settings.h"
#include "kv/transformers/builtin_transformers.h"
#include "shutdown_signals.h"

namespace kv::headless {
namespace {

// Stops the I/O context when the scope is left by an exception.
struct StopOnUnwind {
  asio::io_context& io;
  int exceptions = std::uncaught_exceptions();
  ~StopOnUnwind() {
    if (std::uncaught_exceptions() > exceptions) {
      io.stop();
    }
  }
};

// What start-up settles before anything is served.
struct Setup {
  kv::devices::DeviceProfile profile;
  std::optional<Scenario> scenario;
  std::unique_ptr<kv::simulation::ISceneProvider> scene_provider;
};

// The profile (and scenario) from the scenario file, else the --device file, else by name. On
// failure the line for standard error, and no value.
std::optional<Setup> choose_profile_and_scene(Options& options, std::string* failure) {
  Setup setup;
  if (!options.scenario_path.empty()) {
    auto loaded = load_scenario_file(options.scenario_path);
    if (!loaded) {
      *failure = "failed to load scenario: " + loaded.error().message;
      return std::nullopt;
    }
    setup.scenario.emplace(std::move(loaded).value());
    setup.profile = setup.scenario->profile;
    // Always, so that a scenario without a motor block runs at its 600 rpm default.
    setup.profile.timing.scan_rpm = setup.scenario->motor_setpoint_rpm;
    if (!options.port_given) {
      options.port = setup.scenario->network_port;
    }
    if (!options.host_given) {
      options.host = setup.scenario->network_host;
    }
    return setup;
  }
  if (!options.device_path.empty()) {
    auto loaded = kv::devices::profile::load_profile_file(options.device_path);
    if (!loaded) {
      *failure = "failed to load device profile: " + loaded.error().message;
      return std::nullopt;
    }
    setup.profile = std::move(loaded).value();
  } else {
    auto loaded = kv::devices::profile::load_profile_by_name(options.device_name);
    if (!loaded) {
      *failure = loaded.error().message;
      return std::nullopt;
    }
    setup.profile = std::move(loaded).value();
  }
  return setup;
}

// Looks at the simulation's runner once a second, on the I/O thread, and tells the log when
// its scans fall behind the rotor's turns (ScanRateLog).
class ScanRateWatch {
 public:
  ScanRateWatch(asio::io_context& io, kv::runtime::Pipeline& pipeline,
                std::shared_ptr<const kv::core::TimeSource> clock)
      : timer_(io), pipeline_(pipeline), log_(std::move(clock)) {}

  void start() { arm_(); }
  void stop() { timer_.cancel(); }

 private:
  void arm_() {
    timer_.expires_after(std::chrono::nanoseconds(ScanRateLog::kPollIntervalNs));
    timer_.async_wait([this](const std::error_code& error) {
      if (error) return;
      guard_.run([this] {
        const auto* module = pipeline_.active_module();
        log_.observe(module != nullptr ? module->timing_stats() : std::nullopt,
                     pipeline_.motor().rpm());
      });
      arm_();
    });
  }

  asio::steady_timer timer_;
  kv::runtime::Pipeline& pipeline_;
  ScanRateLog log_;
  kv::core::WorkerGuard guard_{"scan rate watch"};
};

void log_profile_and_scenario(const Setup& setup) {
  const auto& profile = setup.profile;
  kv::core::logger()->info("Using profile: {} ({}mm max range, {} steps)",
                           kv::core::escape_for_log(profile.identity.model), profile.range.max_mm,
                           sensor_geometry_for(profile).step_count);
  if (setup.scenario) {
    const auto& scenario = *setup.scenario;
    kv::core::logger()->info(
        "Scenario: {} entities, rpm={}, seed={}", scenario.registry.entities().size(),
        scenario.motor_setpoint_rpm,
        scenario.seed ? std::to_string(*scenario.seed) : std::string("entropy"));
  }
}

int serve(Options options) {
  asio::io_context io;
  // First, before start-up makes any thread: every thread inherits the block, so a signal that
  // arrives from here on is queued for the wait below instead of killing the process with its
  // default action or landing on a worker.
  auto signals = std::make_unique<ShutdownSignals>(io);
  kv::core::configure_logging(kv::core::kLogPattern);
  auto level = log_level_from_name(options.log_level);
  if (!level) {
    std::cerr << "warning: unknown --log-level '" << kv::core::clip_for_message(options.log_level)
              << "'; falling back to 'info'\n";
    level = spdlog::level::info;
  }
  kv::core::logger()->set_level(*level);
  kv::core::logger()->info("Kavora headless {}", kProgramVersion);

  kv::transformers::register_builtin_transformers();
  kv::lua::register_lua_transformer();

  std::string failure;
  auto setup = choose_profile_and_scene(options, &failure);
  if (!setup) {
    std::cerr << failure << '\n';
    return 1;
  }
  // Built in place: the provider keeps a reference into the scenario's registry.
  setup->scene_provider = make_scene_provider(setup->scenario ? &*setup->scenario : nullptr);
  log_profile_and_scenario(*setup);

  const auto time_source = std::make_shared<kv::core::SteadyTimeSource>();

  // Only the served sensor is simulated: no sensor registry, no primary sensor entity.
  kv::runtime::Pipeline::Config config(io);
  config.scene = setup->scene_provider.get();
  config.profile = setup->profile;
  config.time_source = time_source;
  config.sensor_registry = nullptr;
  config.primary_sensor = kv::runtime::kNoEntity;
  config.seed = setup->scenario ? setup->scenario->seed : std::nullopt;
  config.ground_truth = false;
  config.gateway_streaming = true;
  auto pipeline = std::make_unique<kv::runtime::Pipeline>(config);
  // The pose the scenario gives its sensor is where the simulated scanner stands; without this
  // the scans would come from the origin whatever the file says.
  if (setup->scenario) {
    if (const auto pose = scenario_sensor_pose(*setup->scenario)) {
      pipeline->set_sensor_pose({pose->x, pose->y}, pose->rotation);
    }
  }
  // Without the simulation attached there is no device to serve, so this is fatal rather than
  // left unexamined.
  if (auto attached = pipeline->attach_module(pipeline->simulation_module()); !attached) {
    throw std::runtime_error("could not attach the simulation: " + attached.error().message);
  }
  // Held replies (response delay, scan boundary) wait on timers instead of blocking the one
  // thread that serves every client.
  pipeline->device()->set_reply_timer(
      std::make_shared<kv::network::AsioReplyTimer>(io.get_executor()));

  const auto spec = chain_spec_for(options.transformer_config_path,
                                   setup->scenario ? &*setup->scenario : nullptr);
  const auto geometry = sensor_geometry_for(setup->profile);
  auto chain = build_headless_chain(spec, geometry);
  if (!chain.stages.empty()) {
    kv::core::logger()->info("installing transformer chain with {} stage(s)", chain.stages.size());
  }
  prepare_lua_stages(chain.stages, geometry,
                     script_directory_for(options.scenario_path, options.transformer_config_path),
                     options.allow_unsafe_lua);
  pipeline->transform_stage().install_chain(std::move(chain.stages));

  // The socket layer's own text for a host name ("Invalid argument") would not say which value
  // is wrong.
  std::error_code address_error;
  asio::ip::make_address(options.host, address_error);
  if (address_error) {
    throw std::invalid_argument("listen address must be a numeric IPv4 or IPv6 address: '" +
                                options.host + "'");
  }
  kv::runtime::ZevaServerSettings settings;
  settings.host = options.host;
  settings.port = options.port;
  settings.max_frame_bytes = 8192;
  settings.max_write_queue_bytes = 1048576;
  settings.wire_trace = options.log_frames;
  settings.port_fallback_count = 0;
  const auto effective = pipeline->profile();
  auto server = std::make_unique<kv::runtime::ZevaServer>(kv::runtime::ZevaServer::Config{
      .io = io,
      .target = pipeline->device(),
      .settings = settings,
      .control = &pipeline->control_flags(),
      .shutdown_grace_ms = effective.timing.shutdown_grace.count(),
      .boot_banner_delay_ms = effective.timing.boot_banner_delay.count(),
  });

  // Start-up can still fail (a busy port) and the run can throw; the server's teardown waits for
  // the I/O thread unless the context is stopped, and no thread will run it any more then.
  const StopOnUnwind stop_on_unwind{io};

  pipeline->start();
  const std::string notice = exposure_notice(options.host);
  if (!notice.empty()) {
    kv::core::logger()->warn("{}", notice);
  }
  server->start();
  kv::core::logger()->info("TcpServer listening on {}",
                           kv::core::escape_for_log(server->status().endpoint));
  ScanRateWatch scan_rate(io, *pipeline, time_source);
  scan_rate.start();

  signals->async_wait([&io, &server, &pipeline, &scan_rate](int signal_number) {
    kv::core::logger()->info("received signal {}, shutting down", signal_number);
    if (server->tcp_server().is_listening()) {
      server->tcp_server().stop();
    }
    scan_rate.stop();
    pipeline->stop();
    io.stop();
  });
  io.run();

  // The context no longer runs: the server tears its sessions down on this thread, before the
  // last line, so nothing of the run is logged after the program said it is done.
  server.reset();
  if (pipeline->running()) {
    pipeline->stop();
  }
  pipeline->detach_module();
  pipeline.reset();
  // Only now that no worker is left: a signal during the teardown is discarded, not fatal.
  signals.reset();
  kv::core::logger()->info("kv_headless exited cleanly");
  return 0;
}

}  // namespace

std::optional<spdlog::level::level_enum> log_level_from_name(std::string_view name) {
  spdlog::level::level_enum level = spdlog::level::info;
  // The shared parser also knows "off", which this program does not offer.
  if (name == "off" || !kv::core::parse_log_level(name, &level)) {
    return std::nullopt;
  }
  return level;
}

std::string exposure_notice(std::string_view host) {
  std::error_code error;
  const auto address = asio::ip::make_address(std::string(host), error);
  if (!error && address.is_loopback()) {
    return {};
  }
  if (!error && address.is_unspecified()) {
    return "the Zeva server listens on all interfaces without authentication: any host that "
           "can reach this machine can control the emulated scanner (use --host 127.0.0.1 to "
           "serve this machine only)";
  }
  return "the Zeva server listens on " +
         kv::core::escape_for_log(kv::core::clip_for_message(host)) +
         " without authentication: any host that can reach that address can control the "
         "emulated scanner";
}

int run_headless(int argc, const char* const* argv) {
  try {
    Options options = parse_options(argc, argv);
    if (options.help) {
      std::cout << usage_text() << std::flush;
      return 0;
    }
    if (options.list_devices) {
      for (const auto& name : kv::devices::profile::list_profile_names()) {
        std::cout << name << '\n';
      }
      std::cout << std::flush;
      return 0;
    }
    return serve(std::move(options));
  } catch (const std::exception& e) {
    std::cerr << "fatal: " << e.what() << '\n';
    return 1;
  }
}

}  // namespace kv::headless
