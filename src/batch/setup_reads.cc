/*
 * Remembers the first stat and the first read of each path, failures included, so a later asker
 * gets the same answer even if the file has changed.
 */
#include "batch/setup_reads.h"

#include <cerrno>

#include "setup/setup_file.h"

namespace hawklet::batch {

int SetupReads::Stat(const std::string& path, struct stat& facts) {
  auto [at, added] = looked_.try_emplace(path);
  Looked& looked = at->second;
  if (added && stat(path.c_str(), &looked.facts) != 0) looked.error = errno;
  facts = looked.facts;
  return looked.error;
}

const std::string& SetupReads::Bytes(const std::string& path) {
  auto at = read_.find(path);
  if (at == read_.end()) {
    try {
      at = read_.emplace(path, ReadSetupFile(path)).first;
    } catch (const Error& error) {
      at = read_.emplace(path, error).first;
    }
  }
  if (const Error* error = std::get_if<Error>(&at->second)) throw *error;
  // The reference stays valid as more files are read: map nodes do not move.
  return std::get<std::string>(at->second);
}

}  // namespace hawklet::batch
