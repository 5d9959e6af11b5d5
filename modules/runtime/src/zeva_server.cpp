#include "kv/runtime/zeva_server.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <utility>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "kv/core/error.h"
#include "kv/core/logging.h"
#include "kv/core/saturating.h"
#include "kv/runtime/boot_banner_handler.h"
#include "kv/runtime/indirect_request_handler.h"

namespace kv::runtime {
namespace {

constexpr auto kRebootPollInterval = std::chrono::milliseconds(50);
// How often a caller waiting for the I/O thread checks whether the context has stopped.
constexpr auto kStoppedCheckInterval = std::chrono::milliseconds(20);

std::int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Runs fn on the I/O thread and waits for it. Posted even from the I/O thread's own callers'
// point of view, except that a caller on the I/O thread runs it at once (waiting there would
// never end), and a context that has stopped, and so will never run it, has it run here.
// Exactly one of the two places runs it.
template <class T>
T run_on_io(asio::io_context& io, std::function<T()> fn) {
  if (io.get_executor().running_in_this_thread()) return fn();
  struct Shared {
    std::atomic<bool> claimed{false};
    std::promise<T> done;
  };
  auto shared = std::make_shared<Shared>();
  auto result = shared->done.get_future();
  asio::post(io, [shared, fn] {
    if (shared->claimed.exchange(true)) return;
    try {
      if constexpr (std::is_void_v<T>) {
        fn();
        shared->done.set_value();
      } else {
        shared->done.set_value(fn());
      }
    } catch (...) {
      shared->done.set_exception(std::current_exception());
    }
  });
  while (result.wait_for(kStoppedCheckInterval) != std::future_status::ready) {
    if (io.stopped() && !shared->claimed.exchange(true)) return fn();
  }
  return result.get();
}

}  // namespace

class ZevaServer::Impl : public std::enable_shared_from_this<Impl> {
 public:
  explicit Impl(Config c)
      : config(std::move(c)),
        indirect(std::make_shared<IndirectRequestHandler>(config.target)),
        tcp(config.io, config.settings, indirect),
        status_host_(config.settings.host),
        status_port_(config.settings.port) {}

  void start_polling() {
    if (!config.control) return;
    poll_timer = std::make_unique<asio::steady_timer>(config.io);
    arm_poll_();
  }

  ServerStatus status() const {
    ServerStatus s;
    s.sessions = tcp.session_count();
    const auto bound = tcp.bound_port();
    s.listening = bound != 0;
    std::lock_guard lock(status_mutex_);
    s.endpoint = status_host_ + ":" + std::to_string(s.listening ? bound : status_port_);
    s.phase = phase.load();
    s.phase_deadline_ns = deadline_ns;
    return s;
  }

  kv::core::Result<void> apply_settings(const ZevaServerSettings& next) {
    if (tcp.session_count() != 0) {
      return kv::core::make_invalid_argument_error(
          "cannot change ZEVA server settings while clients are connected");
    }
    if (next.host != config.settings.host || next.port != config.settings.port) {
      store_settings_(next);
      try {
        tcp.stop();
        tcp.settings() = next;
        tcp.start();
      } catch (const std::exception& e) {
        return kv::core::make_io_error(e.what());
      }
      return {};
    }
    auto& live = tcp.settings();
    live.max_frame_bytes = next.max_frame_bytes;
    live.max_write_queue_bytes = next.max_write_queue_bytes;
    live.wire_trace = next.wire_trace;
    store_settings_(next);
    return {};
  }

  // Program teardown: nothing may keep running or keep a session (and through it the device)
  // alive once the server is gone. here: no thread runs the I/O context any more.
  void teardown(bool here) {
    if (phase_timer) phase_timer->cancel();
    if (poll_timer) poll_timer->cancel();
    tcp.stop();
    if (here) {
      tcp.close_all_sessions_here();
    } else {
      tcp.close_all_sessions();
    }
  }

  Config config;
  std::shared_ptr<IndirectRequestHandler> indirect;
  kv::network::TcpServer tcp;
  std::atomic<ServerPhase> phase{ServerPhase::Running};
  std::int64_t deadline_ns = 0;  // guarded by status_mutex_, with the phase it belongs to
  std::string last_error;
  std::unique_ptr<asio::steady_timer> phase_timer;
  std::unique_ptr<asio::steady_timer> poll_timer;

 private:
  void store_settings_(const ZevaServerSettings& next) {
    config.settings = next;
    std::lock_guard lock(status_mutex_);
    status_host_ = next.host;
    status_port_ = next.port;
  }

  // Timer completions hold only a weak reference: after the server is gone they do nothing.
  // A delay too long to represent waits as long as the timer can.
  template <class F>
  void wait_phase_(std::int64_t ms, F on_expiry) {
    phase_timer = std::make_unique<asio::steady_timer>(config.io, kv::core::saturating_ms(ms));
    phase_timer->async_wait([weak = weak_from_this(), on_expiry](const std::error_code& ec) {
      if (ec) return;
      if (auto self = weak.lock()) on_expiry(*self);
    });
  }

  void arm_poll_() {
    poll_timer->expires_after(kRebootPollInterval);
    poll_timer->async_wait([weak = weak_from_this()](const std::error_code& ec) {
      if (ec) return;
      auto self = weak.lock();
      if (!self) return;
      // A request raised while Offline or Booting stays pending until Running again.
      if (self->phase == ServerPhase::Running && self->config.control->take_reboot_request()) {
        self->reboot_(self->config.shutdown_grace_ms, self->config.boot_banner_delay_ms);
      }
      self->arm_poll_();
    });
  }

  void reboot_(std::int64_t grace_ms, std::int64_t banner_ms) {
    kv::core::logger()->info(
        "ZEVA server reboot: Running -> Offline (shutdown_grace={}ms, boot_banner_delay={}ms)",
        grace_ms, banner_ms);
    // A rebooted scanner comes up with its laser off: its clients turn it on again (BM or a
    // stream) once they reconnect. Cleared before the sessions close, so a client that
    // sees its connection end already finds it off.
    config.control->laser_on = false;
    // The port closes first: a client that reconnects the moment its session closes is then
    // refused, instead of being completed by the kernel on the old listening socket and reset
    // when that socket closes.
    tcp.stop();
    tcp.close_all_sessions();
    if (grace_ms <= 0) {
      grace_elapsed_(banner_ms);
      return;
    }
    set_phase_(ServerPhase::Offline, phase_deadline_ns_(grace_ms));
    wait_phase_(grace_ms, [banner_ms](Impl& self) { self.grace_elapsed_(banner_ms); });
  }

  void grace_elapsed_(std::int64_t banner_ms) {
    try {
      tcp.start();
    } catch (const std::exception& e) {
      kv::core::logger()->error(
          "ZEVA server reboot: rebind failed ({}); returning to Running with last_error set",
          e.what());
      last_error = e.what();
      enter_running_();
      return;
    }
    last_error.clear();
    if (banner_ms <= 0) {
      kv::core::logger()->info("ZEVA server reboot: Offline -> Running (boot_banner_delay=0)");
      enter_running_();
      return;
    }
    kv::core::logger()->info("ZEVA server reboot: Offline -> Booting");
    indirect->set_target(std::make_shared<BootBannerHandler>());
    set_phase_(ServerPhase::Booting, phase_deadline_ns_(banner_ms));
    wait_phase_(banner_ms, [](Impl& self) { self.boot_complete_(); });
  }

  void boot_complete_() {
    // Clients that connected while booting saw only the banner; they start afresh.
    tcp.close_all_sessions();
    indirect->set_target(nullptr);
    kv::core::logger()->info("ZEVA server reboot: Booting -> Running");
    enter_running_();
  }

  void enter_running_() { set_phase_(ServerPhase::Running, 0); }

  static std::int64_t phase_deadline_ns_(std::int64_t ms) {
    return kv::core::saturating_add(steady_now_ns(), kv::core::saturating_ms_to_ns(ms));
  }

  // A reader on another thread must never pair one phase with another phase's deadline.
  void set_phase_(ServerPhase next, std::int64_t deadline) {
    std::lock_guard lock(status_mutex_);
    deadline_ns = deadline;
    phase = next;
  }

  // status() runs on other threads; the host text is the one value it reads that is not a
  // single atomic word.
  mutable std::mutex status_mutex_;
  std::string status_host_;
  std::uint16_t status_port_;
};

ZevaServer::ZevaServer(Config config) : impl_(std::make_shared<Impl>(std::move(config))) {
  impl_->start_polling();
}

ZevaServer::~ZevaServer() {
  if (!impl_) return;
  auto& io = impl_->config.io;
  Impl* impl = impl_.get();
  const bool stopped = run_on_io<bool>(io, [impl, &io] {
    const bool here = io.stopped();
    impl->teardown(here);
    return here;
  });
  // The completions of the cancelled timers and the closed sessions' notices were queued
  // before this empty task; once it has run they have all run too.
  if (!stopped) run_on_io<void>(io, [] {});
  impl_.reset();
}

ZevaServer::ZevaServer(ZevaServer&& other) noexcept = default;

ZevaServer& ZevaServer::operator=(ZevaServer&& other) noexcept {
  if (this != &other) {
    ZevaServer retired(std::move(*this));
    impl_ = std::move(other.impl_);
  }
  return *this;
}

void ZevaServer::start() {
  if (!impl_->tcp.is_listening()) impl_->tcp.start();
}

kv::network::TcpServer& ZevaServer::tcp_server() { return impl_->tcp; }

ServerStatus ZevaServer::status() const { return impl_->status(); }

const std::string& ZevaServer::last_error() const { return impl_->last_error; }

void ZevaServer::set_target_handler(std::shared_ptr<kv::network::IRequestHandler> handler) {
  auto indirect = impl_->indirect;
  run_on_io<void>(impl_->config.io, [indirect, handler] { indirect->set_target(handler); });
}

kv::core::Result<void> ZevaServer::apply_settings(ZevaServerSettings settings) {
  Impl* impl = impl_.get();
  return run_on_io<kv::core::Result<void>>(
      impl_->config.io, [impl, settings] { return impl->apply_settings(settings); });
}

}  // namespace kv::runtime
