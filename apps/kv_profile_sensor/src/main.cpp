#include <iostream>

#include "kv/platform/process.h"
#include "kv/profile_sensor/program.h"

int main(int argc, char** argv) {
  // Its results and log go to standard output, which may be a pipe whose reader goes away
  // before the profile is written.
  kv::platform::ignore_broken_pipe_signal();
  return kv::profile_sensor::run_program(argc, argv, std::cout, std::cerr);
}
