#pragma once
// The error record in which expected failures travel.

#include <cstdint>
#include <string>

namespace kv::core {

// Codes in use: 1 invalid argument or state, 3 input/output or system failure, 4 parse or
// format error; 6 is the "no failure" code of a default-constructed error.
struct Error {
  std::int16_t code = 6;
  std::string message;

  friend bool operator==(const Error&, const Error&) = default;
};

inline constexpr std::int16_t kInvalidArgument = 1;
inline constexpr std::int16_t kIoError = 3;
inline constexpr std::int16_t kParseError = 4;
inline constexpr std::int16_t kNoError = 6;

// Code 1 with the message.
Error make_invalid_argument_error(std::string message);
// Code 3 with the message.
Error make_io_error(std::string message);
// Code 4 with the message.
Error make_parse_error(std::string message);

}  // namespace kv::core
