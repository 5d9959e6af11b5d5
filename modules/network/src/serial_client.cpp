#include "kv/network/serial_client.h"

#include <termios.h>

#include <type_traits>
#include <utility>

#include <asio/serial_port.hpp>

#include "kv/network/detail/serial_speed.h"
#include "line_transport.h"

namespace kv::network {
std::string describe_error(std::string_view operation, const std::error_code& ec) {
  std::string out(operation);
  out += ": ";
  out += ec.message();
  return out;
}

std::string serial_device_path(std::string_view port) {
  if (port.empty() || port.find('/') != std::string_view::npos) return std::string(port);
  return "/dev/" + std::string(port);
}

class SerialClient::Impl final : public detail::LineTransport<asio::serial_port> {
 public:
  Impl(asio::io_context& io, SerialClientSettings settings,
       std::shared_ptr<ITransportHandler> handler)
      : LineTransport(io, detail::policy_of(settings), std::move(handler), "serial client"),
        settings_(std::move(settings)) {}

 protected:
  // Opening and configuring are blocking calls on the I/O thread: Connecting and the outcome
  // are reported one right after the other.
  void start_attempt_() override {
    if (!can_attempt_()) return;
    if (!begin_attempt_()) return;

    std::error_code ec;
    stream_.open(serial_device_path(settings_.serial_port), ec);
    if (ec) {
      handle_failure_(describe_error("open", ec));
      return;
    }
    using base = asio::serial_port_base;
    // A speed without a B-constant is set after the other options, through termios2.
    const bool custom = detail::needs_custom_speed(settings_.baud_rate);
    if ((!custom &&
         !set_option_(base::baud_rate(static_cast<unsigned int>(settings_.baud_rate)))) ||
        !set_option_(base::character_size(8)) || !set_option_(base::parity(base::parity::none)) ||
        !set_option_(base::stop_bits(base::stop_bits::one)) ||
        !set_option_(base::flow_control(base::flow_control::none))) {
      return;
    }
    if (custom) {
      if (const auto ec = detail::set_custom_speed(
              stream_.native_handle(), static_cast<std::uint32_t>(settings_.baud_rate))) {
        std::error_code ignored;
        stream_.close(ignored);
        handle_failure_(describe_error("set_option", ec));
        return;
      }
    }
    // Bytes the driver held from before this attempt (a scanner's old stream, line noise
    // while the adapter was plugged in) are never delivered.
    ::tcflush(stream_.native_handle(), TCIOFLUSH);
    link_up_();
  }

  std::string describe_(std::string_view operation, const std::error_code& ec) const override {
    return describe_error(operation, ec);
  }

 private:
  // Applies one line option; on failure closes the port again and runs the failure step.
  template <class Option>
  bool set_option_(const Option& option) {
    std::error_code ec;
    // A speed of 0 or less is no line speed (0 would hang the line up): the driver is not asked.
    if constexpr (std::is_same_v<Option, asio::serial_port_base::baud_rate>) {
      if (settings_.baud_rate <= 0) ec = std::make_error_code(std::errc::invalid_argument);
    }
    if (!ec) stream_.set_option(option, ec);
    if (!ec) return true;
    std::error_code ignored;
    stream_.close(ignored);
    handle_failure_(describe_error("set_option", ec));
    return false;
  }

  SerialClientSettings settings_;
};

SerialClient::SerialClient(asio::io_context& io, SerialClientSettings settings,
                           std::shared_ptr<ITransportHandler> handler)
    : LinkTransport(std::make_shared<Impl>(io, std::move(settings), std::move(handler))) {}

}  // namespace kv::network
