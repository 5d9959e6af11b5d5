// The leak checks' programs, each with one library whose constructor leaks. Built with
// KV_LEAKY_LIBRARY_LINKED, the program is linked against it and opens it again by name, as the
// window layer opens libraries the editor is already linked with; otherwise it opens it at run
// time into the global scope, as the window layer opens the GL driver stack. Either way the
// loader keeps the records that the window processes' suppressions name. Each exits 0 once the
// constructor has run; the report LeakSanitizer prints at exit is what the check reads.

#include <dlfcn.h>

#include <cstdio>

#ifdef KV_LEAKY_LIBRARY_LINKED
extern "C" bool kv_leaky_constructor_ran();
#endif

int main() {
  void* library = ::dlopen(KV_LEAKY_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
  if (library == nullptr) {
    std::fprintf(stderr, "%s\n", ::dlerror());
    return 2;
  }
#ifdef KV_LEAKY_LIBRARY_LINKED
  return kv_leaky_constructor_ran() ? 0 : 3;
#else
  using RanFn = bool (*)();
  const auto ran = reinterpret_cast<RanFn>(::dlsym(library, "kv_leaky_constructor_ran"));
  return ran != nullptr && ran() ? 0 : 3;
#endif
}
