#include "base/open_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/errors.h"
#include "base/file_descriptor.h"
#include "base/signals.h"

namespace hawklet {

UniqueFd OpenPlainFileForReading(const std::string& name, const std::string& doing) {
  UniqueFd file;
  int fd;
  // O_NONBLOCK: opening a FIFO returns at once instead of waiting for a writer.
  while ((fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)) < 0) {
    if (errno != EINTR) RaiseFileError(errno, FileStep::kOpenForReading, name, doing);
    ThrowIfInterrupted();
  }
  file.Reset(fd);
  struct stat info;
  if (fstat(fd, &info) != 0) RaiseFileError(errno, FileStep::kOpenForReading, name, doing);
  if (!S_ISREG(info.st_mode)) throw Error(kPathFileAccessError, doing + ": not a plain file");
  // O_NONBLOCK stays: it does nothing to a plain file's reads, which wait for the disk.
  return file;
}

}  // namespace hawklet
