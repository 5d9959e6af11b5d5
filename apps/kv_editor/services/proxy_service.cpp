/*
 * Forwards the editor's proxy calls to one ProxyModule and keeps the settings store and the module
 * in step. Settings flow from the store into the module at construction and on every apply;
 * changes come back through a callback that emits `changed` under a mutex. Calls that need the
 * relay or the sniffer fetch it from the module each time, and do nothing or return an empty
 * result when it is null.
 */
#include "services/proxy_service.h"

#include <utility>

namespace kv::editor {

ProxyServiceImpl::ProxyServiceImpl(kv::proxy::ProxyModule& module, IProxySettingsStore& store)
    : module_(module), store_(store) {
  // The settings go in before the callback is installed, so handing them over cannot fire this
  // service's `changed`.
  module_.set_settings(store_.settings());
  module_.set_on_changed([this] { emit_changed_(); });
}

ProxyServiceImpl::~ProxyServiceImpl() { module_.set_on_changed({}); }

void ProxyServiceImpl::emit_changed_() {
  // Held until the last subscriber returns: a slow subscriber makes a connect or an emission on
  // another thread wait.
  std::lock_guard lock(signal_mutex_);
  changed_.emit();
}

Connection ProxyServiceImpl::connect_changed(Signal<>::Callback callback) {
  std::lock_guard lock(signal_mutex_);
  return changed_.connect(std::move(callback));
}

kv::proxy::ProxyStatus ProxyServiceImpl::status() const {
  if (const auto& relay = module_.relay()) return relay->status();
  return {};
}

kv::proxy::ProxySettings ProxyServiceImpl::settings() const { return module_.settings(); }

void ProxyServiceImpl::apply_settings(kv::proxy::ProxySettings settings) {
  // The store takes a copy; the module gets the moved value, so its call has to stay last.
  store_.set(settings);
  store_.save();
  module_.set_settings(std::move(settings));
}

void ProxyServiceImpl::drop_client() {
  if (const auto& relay = module_.relay()) relay->drop_client();
}

void ProxyServiceImpl::open_upstream() {
  // The relay's own: it leaves a live link alone and reopens one that gave up.
  if (const auto& relay = module_.relay()) relay->open_upstream();
}

void ProxyServiceImpl::close_upstream() {
  if (const auto& relay = module_.relay()) relay->shutdown();
}

std::vector<kv::proxy::ProxyLogEntry> ProxyServiceImpl::log_tail(std::size_t n) const {
  return module_.log().tail(n);
}

kv::proxy::ProxyLogSlice ProxyServiceImpl::log_entries_since(std::uint64_t sequence,
                                                             std::size_t max) const {
  return module_.log().entries_since(sequence, max);
}

std::optional<kv::devices::ZevaReply> ProxyServiceImpl::sensor_info(
    std::string_view command) const {
  const auto* sniffer = module_.sniffer();
  if (sniffer == nullptr || command.size() < 2) return std::nullopt;
  // Only the first two characters count and case matters: "VV" and "VV1" both look up "VV", while
  // "V" and "vv" give none.
  const auto name = command.substr(0, 2);
  if (name != "VV" && name != "PP" && name != "II") return std::nullopt;
  return sniffer->cached_reply(name);
}

kv::core::Result<void> ProxyServiceImpl::start_log_recording(std::filesystem::path path) {
  return module_.log().start_recording(path.string());
}

void ProxyServiceImpl::stop_log_recording() { module_.log().stop_recording(); }

bool ProxyServiceImpl::log_recording_active() const { return module_.log().recording(); }

std::string ProxyServiceImpl::log_recording_path() const { return module_.log().path(); }

kv::core::Result<void> ProxyServiceImpl::start_raw_recording(std::filesystem::path path) {
  return module_.raw_recorder().start_recording(path.string());
}

void ProxyServiceImpl::stop_raw_recording() { module_.raw_recorder().stop_recording(); }

bool ProxyServiceImpl::raw_recording_active() const { return module_.raw_recorder().active(); }

std::string ProxyServiceImpl::raw_recording_path() const { return module_.raw_recorder().path(); }

std::uint64_t ProxyServiceImpl::raw_bytes_written() const {
  return module_.raw_recorder().bytes_written();
}

// Counts chunks, not bytes, so it cannot be added to or compared with raw_bytes_written.
std::uint64_t ProxyServiceImpl::raw_dropped() const {
  return module_.raw_recorder().dropped_chunks();
}

std::vector<std::string> ProxyServiceImpl::raw_tail(std::size_t n) const {
  return module_.raw_recorder().tail(n);
}

}  // namespace kv::editor
