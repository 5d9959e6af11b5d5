// Lua orders two strings (<, <=, >, >= and table.sort's default order) by calling the C
// library's strcoll once for each NUL-separated piece of them, all inside one instruction of
// the virtual machine, where the budget's hook cannot look at the clock: two 16 MiB strings of
// NUL bytes took a third of a second to compare. The function below takes the place of the
// library's for the whole program (the dynamic linker finds the program's own definition
// first), answers exactly as the library's does, and while a script's budget is armed on the
// calling thread it looks at the clock every few hundred calls and raises the budget error
// once the deadline has passed.
//
// Lua calls it with its state in a consistent place (as for a comparison metamethod), so the
// error may unwind from here; nothing in this file holds anything that needs unwinding.

#include <dlfcn.h>

#include <cstdint>
#include <cstring>

#include "lua_internal.h"

namespace {

using Collate = int (*)(const char*, const char*);

// Calls between two looks at the clock: a call over a piece of a few bytes costs tens of
// nanoseconds, a look at the clock about as much as one call.
constexpr std::uint32_t kCallsBetweenChecks = 256;

thread_local std::uint32_t t_calls = 0;
thread_local lua_State* t_armed_state = nullptr;

Collate library_strcoll() {
  static const Collate next = [] {
    void* symbol = ::dlsym(RTLD_NEXT, "strcoll");
    // Without a library to defer to, order by bytes, as the "C" locale does.
    if (symbol == nullptr) {
      return static_cast<Collate>([](const char* x, const char* y) { return std::strcmp(x, y); });
    }
    return reinterpret_cast<Collate>(symbol);
  }();
  return next;
}

}  // namespace

namespace kv::lua {

lua_State* armed_state_on_this_thread() { return t_armed_state; }

void set_armed_state_on_this_thread(lua_State* L) { t_armed_state = L; }

void clear_armed_state_on_this_thread(lua_State* L) {
  if (t_armed_state == L) t_armed_state = nullptr;
}

}  // namespace kv::lua

extern "C" int strcoll(const char* a, const char* b) noexcept {
  if (lua_State* L = kv::lua::armed_state_on_this_thread()) {
    if (++t_calls % kCallsBetweenChecks == 0 && kv::lua::budget_expired(L)) {
      kv::lua::raise_budget_exceeded(L);
    }
  }
  return library_strcoll()(a, b);
}
