/*
 * Loads libarchive, libmagic and liblzma at run time, each on the first call of its Get, which
 * fills a static table of function pointers and returns it, or null when the library or one of its
 * functions is missing.
 */
#include "batch/lazy_libraries.h"

#include <dlfcn.h>

namespace hawklet::batch {
namespace {

void* Open(const char* soname, const char* fallback) {
  // RTLD_NOW makes a library with unresolvable functions fail here, not at a later call.
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  return handle != nullptr ? handle : dlopen(fallback, RTLD_NOW | RTLD_LOCAL);
}

// Expects handle, library and whole in the scope that expands it; one missing symbol leaves whole
// false for good.
#define HAWKLET_LIBRARY_RESOLVE(name)                                            \
  library.name = reinterpret_cast<decltype(library.name)>(dlsym(handle, #name)); \
  whole = whole && library.name != nullptr;

}  // namespace

const ArchiveLibrary* ArchiveLibrary::Get() {
  // A function-local static is made once, whichever worker thread comes first.
  static const ArchiveLibrary* const loaded = []() -> const ArchiveLibrary* {
    static ArchiveLibrary library;
    void* handle = Open(HAWKLET_LIBARCHIVE_SONAME, "libarchive.so");
    if (handle == nullptr) return nullptr;
    bool whole = true;
    HAWKLET_ARCHIVE_FUNCTIONS(HAWKLET_LIBRARY_RESOLVE)
    return whole ? &library : nullptr;
  }();
  return loaded;
}

const MagicLibrary* MagicLibrary::Get() {
  static const MagicLibrary* const loaded = []() -> const MagicLibrary* {
    static MagicLibrary library;
    // Never closed, since the table's pointers lead into the library.
    void* handle = Open(HAWKLET_LIBMAGIC_SONAME, "libmagic.so");
    if (handle == nullptr) return nullptr;
    bool whole = true;
    HAWKLET_MAGIC_FUNCTIONS(HAWKLET_LIBRARY_RESOLVE)
    return whole ? &library : nullptr;
  }();
  return loaded;
}

const LzmaLibrary* LzmaLibrary::Get() {
  // A null result is kept too: later calls do not try again.
  static const LzmaLibrary* const loaded = []() -> const LzmaLibrary* {
    static LzmaLibrary library;
    void* handle = Open(HAWKLET_LIBLZMA_SONAME, "liblzma.so");
    if (handle == nullptr) return nullptr;
    bool whole = true;
    HAWKLET_LZMA_FUNCTIONS(HAWKLET_LIBRARY_RESOLVE)
    return whole ? &library : nullptr;
  }();
  return loaded;
}

}  // namespace hawklet::batch
