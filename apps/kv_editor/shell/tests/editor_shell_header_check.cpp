// Every shell file and shell test includes the shell's header, so what it pulls in is paid many
// times over: it names SDL's and the settings' types without their headers. This file includes
// it alone and stops the build when SDL or the JSON library comes back through it.

#include "shell/editor_shell.h"

#if defined(SDL_stdinc_h_)
#error "shell/editor_shell.h pulls in SDL: declare the SDL type instead of including its header"
#endif

#if defined(INCLUDE_NLOHMANN_JSON_HPP_)
#error "shell/editor_shell.h pulls in the JSON library: declare the settings type instead"
#endif
