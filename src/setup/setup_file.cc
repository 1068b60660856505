#include "setup/setup_file.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/errors.h"
#include "base/open_file.h"
#include "base/replace_file.h"
#include "base/signals.h"

namespace hawklet {
namespace {

constexpr int kEnd = -1;
constexpr int kCtrlZ = 26;

}  // namespace

SetupFile::SetupFile(const std::string& name)
    : name_(name),
      fd_(OpenPlainFileForReading(name, "opening " + name)),
      buffer_(std::make_unique_for_overwrite<char[]>(kStretch)) {}

std::string_view SetupFile::Next() {
  for (;;) {
    // A file of nothing but zero bytes (a sparse gigabyte) is read to its end without a field
    // growing, so an interrupt must be able to end the read on its way.
    ThrowIfInterrupted();
    const ssize_t n = read(fd_.get(), buffer_.get(), kStretch);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) RaiseFileError(errno, FileStep::kDataMoving, name_, "reading " + name_);
    return {buffer_.get(), static_cast<std::size_t>(n)};
  }
}

std::string ReadSetupFile(const std::string& name) {
  SetupFile file(name);
  std::string bytes;
  for (std::string_view stretch; !(stretch = file.Next()).empty();) bytes += stretch;
  return bytes;
}

SetupFileReader::SetupFileReader(std::string_view bytes, std::string name)
    : name_(std::move(name)), bytes_(bytes) {}

SetupFileReader::SetupFileReader(SetupFile file) : file_(std::move(file)), name_(file_->name()) {}

int SetupFileReader::Peek() {
  for (;;) {
    if (ended_) return kEnd;
    if (next_ == bytes_.size()) {
      if (!file_) {
        ended_ = true;
        continue;
      }
      bytes_ = file_->Next();
      next_ = 0;
      ended_ = bytes_.empty();
      continue;
    }
    if (atStart_) {
      // Editors of other systems may begin a file with a UTF-8 byte order mark; it is no part
      // of the first field (else the first name never matches and the add command is not found).
      atStart_ = false;
      if (bytes_.starts_with("\xEF\xBB\xBF")) {
        next_ = 3;
        continue;
      }
    }
    const unsigned char byte = static_cast<unsigned char>(bytes_[next_]);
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
  return Peek() == '"' ? ReadQuotedValue() : ReadBareValue();
}

// No value the program can use is longer than a path; a longer one ends the read before it
// takes the memory a file of any size could ask for.
void SetupFileReader::Append(std::string& value, char byte) const {
  if (value.size() == kLongestValue) {
    throw Error(kBadFileName, "reading a field of " + name_ + " (longer than " +
                                  std::to_string(kLongestValue) + " bytes)");
  }
  value += byte;
}

std::string SetupFileReader::ReadQuotedValue() {
  std::string value;
  Get();
  int byte;
  while ((byte = Get()) != kEnd && byte != '"') Append(value, static_cast<char>(byte));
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

std::string SetupFileReader::ReadBareValue() {
  // Leading blanks and tabs and trailing blanks are not part of the value, so they are counted
  // rather than held: only the value itself is bounded.
  std::string value;
  std::size_t blanksHeld = 0;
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
    if (afterDroppedLineFeed) continue;
    if (value.empty() && (byte == ' ' || byte == '\t')) continue;
    if (byte == ' ') {
      ++blanksHeld;
      continue;
    }
    for (; blanksHeld > 0; --blanksHeld) Append(value, ' ');
    Append(value, static_cast<char>(byte));
  }
  return value;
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
