#include "kv/headless/headless_app.h"

int main(int argc, char** argv) { return kv::headless::run_headless(argc, argv); }
