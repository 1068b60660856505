#include "driver/open_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "console/signals.h"
#include "driver/errors.h"

namespace hawklet {

int OpenPlainFileForReading(const std::string& name, const std::string& doing) {
  int fd;
  // O_NONBLOCK: opening a FIFO returns at once instead of waiting for a writer.
  while ((fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)) < 0) {
    if (errno != EINTR) RaiseFileError(errno, FileStep::kOpenForReading, name, doing);
    ThrowIfInterrupted();
  }
  struct stat info;
  if (fstat(fd, &info) != 0) {
    const int errnum = errno;
    close(fd);
    RaiseFileError(errnum, FileStep::kOpenForReading, name, doing);
  }
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    throw Error(kPathFileAccessError, doing + ": not a plain file");
  }
  // Reads of a plain file wait for the disk as usual.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace hawklet
