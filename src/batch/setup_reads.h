// The setup's files as this run reads them: each file looked at and read once, by its path,
// however many type folders take it. Every folder without a list or a board file of its own
// takes the setup root's, so all of them get the same bytes and the same problems, and an
// upload hook's run does not read the root's files once for each folder.
#pragma once

#include <sys/stat.h>

#include <map>
#include <string>
#include <variant>

#include "base/errors.h"

namespace hawklet::batch {

class SetupReads {
 public:
  // What stat(2) said of path: 0 with its facts (the file's identity, its kind and size), or
  // the call's errno.
  int Stat(const std::string& path, struct stat& facts);

  // The file's bytes as the setup reader reads them, or the Error that read raised, raised
  // again for every later asker.
  const std::string& Bytes(const std::string& path);

 private:
  struct Looked {
    int error = 0;
    struct stat facts {};
  };
  std::map<std::string, Looked> looked_;
  std::map<std::string, std::variant<std::string, Error>> read_;
};

}  // namespace hawklet::batch
