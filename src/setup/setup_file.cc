#include "setup/setup_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "driver/errors.h"
#include "setup/replace_file.h"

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

std::string WrittenForm(const std::string& value) {
  if (value.empty() || value.find('"') != std::string::npos) return value;
  // Written bare, a comma would cut the value in two, outer blanks would be trimmed and a
  // leading quote would start a quoted field; the reader's own quotes keep it whole.
  const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  if (value.find(',') != std::string::npos || isBlank(value.front()) || isBlank(value.back())) {
    return '"' + value + '"';
  }
  return value;
}

void WriteSetupFile(const std::string& name, const std::vector<std::string>& values) {
  std::string content;
  for (const std::string& value : values) content += WrittenForm(value) + "\r\n";
  ReplaceFileWhole(name, content);
}

}  // namespace hawklet
