#pragma once
// The profiling tool from its command line to its exit code.

#include <ostream>

namespace kv::profile_sensor {

// 0 done (or help, or the list of names); 2 missing --output or unknown baseline; 1 any
// other failure, with its "error: " or "fatal: " line on `err`.
int run_program(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace kv::profile_sensor
