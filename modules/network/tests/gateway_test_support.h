/*
 * Copies what each callback delivers into vectors guarded by one mutex, adds the event's name to a
 * common list in order of arrival and wakes waiting threads. Tests either block in a wait until a
 * predicate over the records holds, or take copies through the locking getters. Records are never
 * removed, so a wait also succeeds on something that happened before it began.
 */
#pragma once
// A gateway listener that records every event, for the connection's tests.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kv/devices/gateway_listener.h"

namespace kv::devices::testing {

class RecordingGatewayListener final : public IGatewayListener {
 public:
  struct State {
    GatewayPhase phase;
    std::string text;
    friend bool operator==(const State&, const State&) = default;
  };

  // The text is copied into a string because the view need not outlive the call.
  void on_state(GatewayPhase phase, std::string_view text) override {
    push([&] { states_.push_back({phase, std::string(text)}); }, "state");
  }
  void on_identity(const GatewayIdentity& identity) override {
    push([&] { identities_.push_back(identity); }, "identity");
  }
  // VV, PP and II replies share one vector; the event names "vv", "pp" and "ii" tell which is
  // which, in the same order.
  void on_vv_reply(const ZevaReply& reply) override {
    push([&] { replies_.push_back(reply); }, "vv");
  }
  void on_geometry(const GatewayGeometry& geometry) override {
    push([&] { geometries_.push_back(geometry); }, "geometry");
  }
  void on_pp_reply(const ZevaReply& reply) override {
    push([&] { replies_.push_back(reply); }, "pp");
  }
  void on_scan(const zeva::DecodedScan& scan) override {
    push([&] { scans_.push_back(scan); }, "scan");
  }
  void on_ii_reply(const ZevaReply& reply) override {
    push([&] { replies_.push_back(reply); }, "ii");
  }
  void on_status_info(const zeva::StatusInfo& info) override {
    push([&] { infos_.push_back(info); }, "status info");
  }
  void on_st_reply(const SensorStatusCode& status) override {
    push([&] { st_.push_back(status); }, "st");
  }
  // Only the event's name is kept; the two values are dropped.
  void on_time_sync(std::int64_t, std::int64_t) override {
    push([] {}, "time sync");
  }
  void on_scan_support(std::uint16_t mask) override {
    push([&] { masks_.push_back(mask); }, "support");
  }

  template <class Pred>
  bool wait(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return pred(*this); });
  }

  bool wait_phase(GatewayPhase phase, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    // True once the phase has been reported at any time, even if a later state has replaced it.
    return wait([phase](const auto& l) { return l.has_phase(phase); }, limit);
  }

  // Unlocked readers, for wait predicates.
  bool has_phase(GatewayPhase phase) const {
    return std::any_of(states_.begin(), states_.end(),
                       [phase](const State& s) { return s.phase == phase; });
  }

  std::vector<State> states() const { return locked(states_); }
  std::vector<std::string> events() const { return locked(events_); }
  std::vector<GatewayIdentity> identities() const { return locked(identities_); }
  std::vector<GatewayGeometry> geometries() const { return locked(geometries_); }
  std::vector<ZevaReply> replies() const { return locked(replies_); }
  std::vector<zeva::DecodedScan> scans() const { return locked(scans_); }
  std::vector<zeva::StatusInfo> infos() const { return locked(infos_); }
  std::vector<SensorStatusCode> st() const { return locked(st_); }
  std::vector<std::uint16_t> masks() const { return locked(masks_); }
  std::size_t scan_count() const {
    std::lock_guard lock(mutex_);
    return scans_.size();
  }

  // Public so that wait predicates can read them directly; outside a predicate, use the getters,
  // which lock.
  std::vector<State> states_;
  std::vector<std::string> events_;
  std::vector<zeva::DecodedScan> scans_;
  std::vector<SensorStatusCode> st_;

 private:
  template <class F>
  void push(F&& f, const char* event) {
    {
      std::lock_guard lock(mutex_);
      f();
      events_.push_back(event);
    }
    changed_.notify_all();
  }
  template <class T>
  T locked(const T& value) const {
    std::lock_guard lock(mutex_);
    return value;
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<GatewayIdentity> identities_;
  std::vector<GatewayGeometry> geometries_;
  std::vector<ZevaReply> replies_;
  std::vector<zeva::StatusInfo> infos_;
  std::vector<std::uint16_t> masks_;
};

}  // namespace kv::devices::testing
