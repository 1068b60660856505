#include "setup/setup_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "driver/errors.h"

namespace hawklet {
namespace {

constexpr int kEnd = -1;
constexpr int kCtrlZ = 26;

}  // namespace

SetupFileReader::SetupFileReader(const std::string& name) : name_(name) {
  fd_ = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) RaiseFileError(errno, FileStep::kOpenForReading, name, "opening " + name);
}

SetupFileReader::~SetupFileReader() { Close(); }

void SetupFileReader::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void SetupFileReader::Fill() {
  for (;;) {
    const ssize_t n = read(fd_, buffer_.data(), buffer_.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) RaiseFileError(errno, FileStep::kDataMoving, name_, "reading " + name_);
    have_ = static_cast<std::size_t>(n);
    next_ = 0;
    if (n == 0) ended_ = true;
    return;
  }
}

int SetupFileReader::Peek() {
  for (;;) {
    if (ended_ || fd_ < 0) return kEnd;
    if (next_ == have_) {
      Fill();
      continue;
    }
    const unsigned char byte = buffer_[next_];
    if (byte == 0) {  // byte 0 is dropped wherever it stands
      ++next_;
      continue;
    }
    if (byte == kCtrlZ) {  // Ctrl-Z ends the file; nothing after it is ever read
      ended_ = true;
      return kEnd;
    }
    return byte;
  }
}

int SetupFileReader::Get() {
  const int byte = Peek();
  if (byte != kEnd) ++next_;
  return byte;
}

bool SetupFileReader::AtEnd() { return Peek() == kEnd; }

std::string SetupFileReader::ReadField() {
  while (Peek() == ' ') Get();
  if (Peek() == kEnd) throw Error(kInputPastEndOfFile, "reading a field of " + name_);

  std::string value;
  if (Peek() == '"') {
    Get();
    int byte;
    while ((byte = Get()) != kEnd && byte != '"') value += static_cast<char>(byte);
    if (byte == '"') {
      while (Peek() == ' ') Get();
      if (Peek() == ',') {
        Get();
      } else if (Peek() == '\r') {
        Get();
        if (Peek() == '\n') Get();
      }
    }
    return value;
  }

  bool afterDroppedLineFeed = false;
  for (int byte; (byte = Peek()) != kEnd;) {
    Get();
    if (byte == ',') break;
    if (byte == '\r') {
      if (afterDroppedLineFeed) {
        afterDroppedLineFeed = false;
        continue;
      }
      if (Peek() == '\n') Get();
      break;
    }
    afterDroppedLineFeed = byte == '\n';
    if (!afterDroppedLineFeed) value += static_cast<char>(byte);
  }
  const std::size_t first = value.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  const std::size_t last = value.find_last_not_of(' ');
  return value.substr(first, last - first + 1);
}

void WriteSetupFile(const std::string& name, const std::vector<std::string>& values) {
  const std::string doing = "writing " + name;
  std::string content;
  for (const std::string& value : values) content += value + "\r\n";

  // The new file keeps the old one's permissions, or gets the usual ones for a new file.
  mode_t mode;
  struct stat old;
  if (stat(name.c_str(), &old) == 0) {
    mode = old.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }

  std::string temporary = "." + name + ".XXXXXX";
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
