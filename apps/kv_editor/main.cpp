#include <langinfo.h>

#include <clocale>
#include <cstring>

#include "kv/platform/process.h"
#include "shell/editor_startup.h"

// The command line is already UTF-8 here; standard output and error are the console.
int main(int argc, char** argv) {
  // The window title and the clipboard go to the window system as UTF-8, which refuses what the
  // character type of the plain C locale cannot hold (an em dash in the title, say): the user's
  // locale when it is UTF-8, C.UTF-8 otherwise. Only the character type: numbers keep the C form.
  if (std::setlocale(LC_CTYPE, "") == nullptr || std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) {
    (void)std::setlocale(LC_CTYPE, "C.UTF-8");
  }
  // The console log may be a pipe whose reader goes away while the window is still open.
  kv::platform::ignore_broken_pipe_signal();
  return kv::editor::editor_main(argc, argv, true);
}
