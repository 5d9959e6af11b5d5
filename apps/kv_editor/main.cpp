#include "shell/editor_startup.h"

// The command line is already UTF-8 here; standard output and error are the console.
int main(int argc, char** argv) { return kv::editor::editor_main(argc, argv, true); }
