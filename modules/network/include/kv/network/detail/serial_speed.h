#pragma once
// Line speeds that have no B-constant in <termios.h> (250000, 750000 baud), set and read
// through the kernel's termios2 interface with BOTHER. Kept apart from <termios.h>: the two
// headers that declare the termios structures cannot meet in one file.

#include <cstdint>
#include <optional>
#include <system_error>

namespace kv::network::detail {

// Whether the rate needs the custom-speed path (asio refuses it).
bool needs_custom_speed(std::int32_t baud_rate);

// Sets the input and output speed of an open tty to `baud_rate`; the other line settings stay.
std::error_code set_custom_speed(int fd, std::uint32_t baud_rate);

// The tty's output speed as the kernel holds it; none when the descriptor is no tty.
std::optional<std::uint32_t> line_output_speed(int fd);

}  // namespace kv::network::detail
