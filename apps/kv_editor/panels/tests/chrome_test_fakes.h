/*
 * Lets a test set the proxy state and identity that the code under test reads, and check
 * afterwards which nicknames it asked to store. Inputs sit in public fields, so writing one
 * directly raises no signal. ChromeIdentity emits only from set_nickname(), while ChromeProxy
 * hands out its signal and never emits it itself.
 */
#pragma once
// Recording stand-ins for the services the chrome reads and asks: a workspace switch request,
// a link phase, a proxy state, a nickname and a saved preferences file are all the chrome sees
// of them.

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kv/runtime/mode_id.h"
#include "services/gateway_service.h"
#include "services/instance_identity_service.h"
#include "services/preferences_store.h"
#include "services/proxy_service.h"
#include "panels/tests/status_panels_test_support.h"

namespace kv::editor::testing {

// The gateway only reports a phase here, as in the status panels' tests.
using ChromeGateway = StaticGateway;

class ChromeProxy final : public IProxyService {
 public:
  // Built anew from `upstream` on each call, so a changed field shows on the next read; the rest
  // of the status stays value-initialised.
  kv::proxy::ProxyStatus status() const override {
    kv::proxy::ProxyStatus s{};
    s.upstream_state = upstream;
    return s;
  }
  kv::proxy::ProxySettings settings() const override { return {}; }
  void apply_settings(kv::proxy::ProxySettings) override {}
  void drop_client() override {}
  void open_upstream() override {}
  void close_upstream() override {}
  std::vector<kv::proxy::ProxyLogEntry> log_tail(std::size_t) const override { return {}; }
  kv::proxy::ProxyLogSlice log_entries_since(std::uint64_t, std::size_t) const override {
    return {};
  }
  std::optional<kv::devices::ZevaReply> sensor_info(std::string_view) const override {
    return std::nullopt;
  }
  // Starting a recording changes no state: log_recording_active() stays false and the path stays
  // empty afterwards.
  kv::core::Result<void> start_log_recording(std::filesystem::path) override { return {}; }
  void stop_log_recording() override {}
  bool log_recording_active() const override { return false; }
  std::string log_recording_path() const override { return {}; }
  kv::core::Result<void> start_raw_recording(std::filesystem::path) override { return {}; }
  void stop_raw_recording() override {}
  bool raw_recording_active() const override { return false; }
  std::string raw_recording_path() const override { return {}; }
  std::uint64_t raw_bytes_written() const override { return 0; }
  std::uint64_t raw_dropped() const override { return 0; }
  std::vector<std::string> raw_tail(std::size_t) const override { return {}; }
  Signal<>& changed() override { return changed_; }
  Connection connect_changed(Signal<>::Callback callback) override {
    return changed_.connect(std::move(callback));
  }

  kv::network::TransportState upstream = kv::network::TransportState::Disconnected;

 private:
  Signal<> changed_;
};

class ChromeIdentity final : public IInstanceIdentityService {
 public:
  const InstanceIdentity& identity() const override { return value; }
  void set_nickname(std::string nickname) override {
    // Copied here because the next line moves the argument away. The signal comes last, so a
    // listener that calls identity() already sees the new name.
    value.nickname = nickname;
    stored.push_back(std::move(nickname));
    changed_.emit();
  }
  Signal<>& changed() override { return changed_; }

  InstanceIdentity value{kv::runtime::ModeId::Simulation, 1, ""};
  // Each nickname passed to set_nickname(), in call order and with repeats, so a test can tell one
  // store from two.
  std::vector<std::string> stored;

 private:
  Signal<> changed_;
};

}  // namespace kv::editor::testing
