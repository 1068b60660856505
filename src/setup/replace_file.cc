/*
 * Replaces a file's content by way of a temporary file in the same directory: the mode is settled
 * first, then the temporary is created, given that mode, filled, synced, closed and renamed. Up to
 * the rename, name still leads to the old content. A failure after the creation removes the
 * temporary before the error is raised.
 */
#include "setup/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "driver/errors.h"

namespace hawklet {

void ReplaceFileWhole(const std::string& name, std::string_view content) {
  const std::string doing = "writing " + name;

  // The new file keeps the old one's permissions, or gets the usual ones for a new file.
  mode_t mode;
  struct stat old;
  if (stat(name.c_str(), &old) == 0) {
    mode = old.st_mode & 07777;
  } else {
    // The mask can only be read by setting it, hence the pair of calls; a mask of 022 gives 0644.
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }

  const std::size_t slash = name.rfind('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  std::string temporary = name.substr(0, base) + "." + name.substr(base) + ".XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) RaiseFileError(errno, FileStep::kCreate, name, doing);
  auto fail = [&](int errnum, FileStep step) {
    close(fd);
    unlink(temporary.c_str());
    RaiseFileError(errnum, step, name, doing);
  };
  if (fchmod(fd, mode) != 0) fail(errno, FileStep::kCreate);
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(errno, FileStep::kDataMoving);
    if (n == 0) fail(ENOSPC, FileStep::kDataMoving);
    written += static_cast<std::size_t>(n);
  }
  if (fsync(fd) != 0) fail(errno, FileStep::kDataMoving);
  // Not through fail, which would close the descriptor a second time; errno is saved because
  // unlink may change it.
  if (close(fd) != 0) {
    const int errnum = errno;
    unlink(temporary.c_str());
    RaiseFileError(errnum, FileStep::kDataMoving, name, doing);
  }
  if (rename(temporary.c_str(), name.c_str()) != 0) {
    const int errnum = errno;
    unlink(temporary.c_str());
    RaiseFileError(errnum, FileStep::kCreate, name, doing);
  }
}

}  // namespace hawklet
