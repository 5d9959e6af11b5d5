#include "lua_internal.h"

namespace kv::lua {

void install_bounded_patterns(lua_State*) {}

}  // namespace kv::lua
