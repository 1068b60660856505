// libarchive, libmagic and liblzma, each loaded at its first use. Most batches need neither of
// the first two (zip, 7z, arj, lha and arc are told by their signatures and read from their own
// headers), and loading them with the libraries they bring costs more than the rest of the
// start-up; liblzma only unpacks a 7z's packed headers, and a batch of zips needs none.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <lzma.h>
#include <magic.h>

namespace hawklet::archive {

// The list stays a table: clang-format would stagger each line further in.
// clang-format off
#define HAWKLET_ARCHIVE_FUNCTIONS(F)                                                         \
  F(archive_read_new) F(archive_read_free) F(archive_read_support_format_all)               \
  F(archive_read_support_format_tar) F(archive_read_support_filter_gzip)                    \
  F(archive_read_support_filter_bzip2) F(archive_read_support_filter_xz)                    \
  F(archive_read_support_filter_zstd) F(archive_read_support_filter_compress)               \
  F(archive_error_string) F(archive_read_open_fd) F(archive_read_next_header)               \
  F(archive_read_data_skip) F(archive_read_has_encrypted_entries) F(archive_filter_code)    \
  F(archive_entry_is_encrypted) F(archive_entry_pathname_utf8) F(archive_entry_pathname)    \
  F(archive_entry_filetype) F(archive_entry_size_is_set) F(archive_entry_size)
// clang-format on

#define HAWKLET_MAGIC_FUNCTIONS(F) \
  F(magic_open) F(magic_load) F(magic_buffer) F(magic_close) F(magic_error)

#define HAWKLET_LZMA_FUNCTIONS(F) \
  F(lzma_raw_decoder) F(lzma_code) F(lzma_end) F(lzma_properties_decode)

// NOLINTNEXTLINE(bugprone-macro-parentheses): name is declared here, a parenthesis cannot go.
#define HAWKLET_LIBRARY_POINTER(name) decltype(&::name) name = nullptr;

struct ArchiveLibrary {
  HAWKLET_ARCHIVE_FUNCTIONS(HAWKLET_LIBRARY_POINTER)
  // Loaded once for the whole batch; nullptr when it cannot be loaded.
  static const ArchiveLibrary* Get();
};

struct MagicLibrary {
  HAWKLET_MAGIC_FUNCTIONS(HAWKLET_LIBRARY_POINTER)
  static const MagicLibrary* Get();
};

struct LzmaLibrary {
  HAWKLET_LZMA_FUNCTIONS(HAWKLET_LIBRARY_POINTER)
  static const LzmaLibrary* Get();
};

#undef HAWKLET_LIBRARY_POINTER

}  // namespace hawklet::archive
