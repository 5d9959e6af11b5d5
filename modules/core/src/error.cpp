/*
 * Pairs a message with the matching error code, moving the text so a long message is not copied.
 */
#include "kv/core/error.h"

#include <utility>

namespace kv::core {

Error make_invalid_argument_error(std::string message) {
  return {kInvalidArgument, std::move(message)};
}
Error make_io_error(std::string message) { return {kIoError, std::move(message)}; }
Error make_parse_error(std::string message) { return {kParseError, std::move(message)}; }

}  // namespace kv::core
