/*
 * Switches a serial line to an arbitrary baud rate and reads back its output speed, using the
 * Linux termios2 ioctls, which carry the rate as a plain number.
 */
#include "kv/network/detail/serial_speed.h"

// termios2 and BOTHER; this file must not include <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace kv::network::detail {

bool needs_custom_speed(std::int32_t baud_rate) {
  return baud_rate == 250000 || baud_rate == 750000;
}

std::error_code set_custom_speed(int fd, std::uint32_t baud_rate) {
  struct termios2 tio {};
  // Reading the current settings first keeps everything except the speed as it was.
  if (::ioctl(fd, TCGETS2, &tio) != 0) return {errno, std::generic_category()};
  // Old speed bits must go before BOTHER is or-ed in, or the two would mix.
  tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD);
  tio.c_cflag |= BOTHER;
  tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD << IBSHIFT);
  tio.c_cflag |= static_cast<tcflag_t>(BOTHER) << IBSHIFT;
  tio.c_ispeed = baud_rate;
  tio.c_ospeed = baud_rate;
  if (::ioctl(fd, TCSETS2, &tio) != 0) return {errno, std::generic_category()};
  return {};
}

std::optional<std::uint32_t> line_output_speed(int fd) {
  struct termios2 tio {};
  if (::ioctl(fd, TCGETS2, &tio) != 0) return std::nullopt;
  return static_cast<std::uint32_t>(tio.c_ospeed);
}

}  // namespace kv::network::detail
