#pragma once
// The handle both client transports are: an ITransport that forwards to the link kept on the
// I/O thread (the transport's Impl), which outlives the handle until the last pending
// operation has completed.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "kv/network/transport.h"

namespace kv::network::detail {

class LinkTransport : public ITransport {
 public:
  // Hands the close to the I/O thread (at once when called there) and returns.
  ~LinkTransport() override { core_->close(); }

  LinkTransport(const LinkTransport&) = delete;
  LinkTransport& operator=(const LinkTransport&) = delete;

  void open() override { core_->open(); }
  void close() override { core_->close(); }
  void write(std::vector<char> bytes) override { core_->write(std::move(bytes)); }
  std::size_t write_room() const override { return core_->write_room(); }
  std::uint32_t attempts() const override { return core_->attempts(); }
  std::int32_t attempt_budget() const override { return core_->attempt_budget(); }
  std::uint64_t reconnects() const override { return core_->reconnects(); }
  std::optional<std::int64_t> connected_since() const override { return core_->connected_since(); }

 protected:
  explicit LinkTransport(std::shared_ptr<ITransport> core) : core_(std::move(core)) {}

 private:
  std::shared_ptr<ITransport> core_;
};

}  // namespace kv::network::detail
