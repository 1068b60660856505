#include "archive/lazy_libraries.h"

#include <dlfcn.h>

namespace hawklet::archive {
namespace {

void* Open(const char* soname, const char* fallback) {
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  return handle != nullptr ? handle : dlopen(fallback, RTLD_NOW | RTLD_LOCAL);
}

#define HAWKLET_LIBRARY_RESOLVE(name)                                            \
  library.name = reinterpret_cast<decltype(library.name)>(dlsym(handle, #name)); \
  whole = whole && library.name != nullptr;

// The library once for the whole batch, whichever worker thread comes first (a function-local
// static of each instantiation), or nullptr when it cannot be loaded or lacks a function.
// resolve fills in the functions from the handle and says whether it found them all.
template <typename Library>
const Library* Loaded(const char* soname, const char* fallback,
                      bool (*resolve)(Library& library, void* handle)) {
  static const Library* const loaded = [&]() -> const Library* {
    static Library library;
    void* handle = Open(soname, fallback);
    return handle != nullptr && resolve(library, handle) ? &library : nullptr;
  }();
  return loaded;
}

}  // namespace

const ArchiveLibrary* ArchiveLibrary::Get() {
  return Loaded<ArchiveLibrary>(HAWKLET_LIBARCHIVE_SONAME, "libarchive.so",
                                [](ArchiveLibrary& library, void* handle) {
                                  bool whole = true;
                                  HAWKLET_ARCHIVE_FUNCTIONS(HAWKLET_LIBRARY_RESOLVE)
                                  return whole;
                                });
}

const MagicLibrary* MagicLibrary::Get() {
  return Loaded<MagicLibrary>(HAWKLET_LIBMAGIC_SONAME, "libmagic.so",
                              [](MagicLibrary& library, void* handle) {
                                bool whole = true;
                                HAWKLET_MAGIC_FUNCTIONS(HAWKLET_LIBRARY_RESOLVE)
                                return whole;
                              });
}

const LzmaLibrary* LzmaLibrary::Get() {
  return Loaded<LzmaLibrary>(HAWKLET_LIBLZMA_SONAME, "liblzma.so",
                             [](LzmaLibrary& library, void* handle) {
                               bool whole = true;
                               HAWKLET_LZMA_FUNCTIONS(HAWKLET_LIBRARY_RESOLVE)
                               return whole;
                             });
}

}  // namespace hawklet::archive
