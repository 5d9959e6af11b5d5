#include <iostream>

#include "kv/profile_sensor/program.h"

int main(int argc, char** argv) {
  return kv::profile_sensor::run_program(argc, argv, std::cout, std::cerr);
}
