/*
 * Opens libpq at run time and fills a table with the addresses of its functions. The first call of
 * load() does the work under a once flag; later calls return the stored error text, and
 * functions() goes through load() before it hands out the table.
 */
#include "database/libpq.h"

#include <dlfcn.h>

#include <mutex>

namespace possum::pq {
namespace {

struct Loaded {
  std::once_flag once;
  std::string error;
  Functions functions;
};

Loaded& loaded() {
  static Loaded instance;
  return instance;
}

std::string loadError(const char* reason) {
  return std::string("Cannot load the PostgreSQL client library ") + kLibraryName + ": " +
         (reason != nullptr ? reason : "unknown reason");
}

// Fills `out` from the library, or says why not. The library stays loaded for the life of
// the process once every function is found.
std::string loadInto(Functions& out) {
  void* library = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return loadError(::dlerror());
  Functions found;
  const char* missing = nullptr;
// Once one name is missing, the later lookups are skipped, so the error names the first. The
// dlerror() call before dlsym clears an older message.
#define POSSUM_LIBPQ_FIND(name)                                                      \
  if (missing == nullptr) {                                                          \
    ::dlerror();                                                                     \
    found.name = reinterpret_cast<decltype(found.name)>(::dlsym(library, #name));    \
    if (found.name == nullptr) missing = ::dlerror();                                \
    if (found.name == nullptr && missing == nullptr) missing = #name " is null";     \
  }
  POSSUM_LIBPQ_FUNCTIONS(POSSUM_LIBPQ_FIND)
#undef POSSUM_LIBPQ_FIND
  if (missing != nullptr) {
    // The loader's text is copied before dlclose, which may overwrite it.
    std::string error = loadError(missing);
    ::dlclose(library);
    return error;
  }
  out = found;
  return {};
}

}  // namespace

const std::string& load() {
  Loaded& state = loaded();
  std::call_once(state.once, [&state] { state.error = loadInto(state.functions); });
  return state.error;
}

const Functions& functions() {
  load();
  return loaded().functions;
}

}  // namespace possum::pq
