#include "batch/listing.h"

#include <archive.h>
#include <archive_entry.h>
#include <fnmatch.h>
#include <strings.h>

#include <memory>

namespace hawklet::batch {
namespace {

// A member's name without a leading "./", as it is compared with names from the setup.
std::string MemberName(const char* name) {
  std::string text = name != nullptr ? name : "";
  while (text.starts_with("./")) text.erase(0, 2);
  return text;
}

}  // namespace

Listing ListArchive(const std::string& path) {
  Listing listing;
  std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(),
                                                                &archive_read_free);
  archive_read_support_filter_all(reader.get());
  archive_read_support_format_all(reader.get());
  if (archive_read_open_filename(reader.get(), path.c_str(), 16384) != ARCHIVE_OK) {
    listing.problem = archive_error_string(reader.get()) ? archive_error_string(reader.get()) : "";
    return listing;
  }
  archive_entry* entry = nullptr;
  for (;;) {
    const int result = archive_read_next_header(reader.get(), &entry);
    if (result == ARCHIVE_EOF) break;
    if (result != ARCHIVE_OK && result != ARCHIVE_WARN) {
      const char* text = archive_error_string(reader.get());
      listing.problem = text != nullptr ? text : "unreadable";
      return listing;
    }
    if (archive_entry_is_encrypted(entry)) listing.encrypted = true;
    const char* utf8 = archive_entry_pathname_utf8(entry);
    listing.names.push_back(MemberName(utf8 != nullptr ? utf8 : archive_entry_pathname(entry)));
    archive_read_data_skip(reader.get());
  }
  if (archive_read_has_encrypted_entries(reader.get()) > 0) listing.encrypted = true;
  listing.readable = true;
  return listing;
}

int CountNamed(const Listing& listing, const std::vector<std::string>& names) {
  int count = 0;
  for (const std::string& member : listing.names) {
    for (const std::string& name : names) {
      if (!name.empty() && strcasecmp(member.c_str(), name.c_str()) == 0) {
        ++count;
        break;
      }
    }
  }
  return count;
}

std::string FirstMatching(const Listing& listing, const std::vector<std::string>& patterns) {
  for (const std::string& member : listing.names) {
    for (const std::string& pattern : patterns) {
      if (!pattern.empty() && fnmatch(pattern.c_str(), member.c_str(), FNM_CASEFOLD) == 0) {
        return member;
      }
    }
  }
  return "";
}

}  // namespace hawklet::batch
