// What stops the batch as a whole, or the mode it runs (--check, --ads): one exception, thrown
// where the fault is found with its text, and told once by main, which gives the exit status.
// What ends one archive's job is its Verdict instead (doc/style.md).
#pragma once

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace hawklet::batch {

class BatchError : public std::runtime_error {
 public:
  explicit BatchError(const std::string& text) : std::runtime_error(text) {}
};

// "cannot make a folder in /srv/files: Permission denied": what failed, and why in the system's
// words, from the errno of the call that failed, read where it failed.
inline BatchError SystemFailure(const std::string& what, int error = errno) {
  return BatchError(what + ": " + std::strerror(error));
}

}  // namespace hawklet::batch
