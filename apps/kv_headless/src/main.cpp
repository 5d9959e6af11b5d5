#include "kv/headless/headless_app.h"
#include "kv/platform/process.h"

int main(int argc, char** argv) {
  // The log goes to standard output, which is often a pipe into a reader that may go away.
  kv::platform::ignore_broken_pipe_signal();
  return kv::headless::run_headless(argc, argv);
}
