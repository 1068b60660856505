// The setup files HAWKLET.CFG, HAWKLET.LST and HAWKLET.DEL: read field by field, written whole.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_descriptor.h"

namespace hawklet {

// One setup file open for reading, handed on a stretch at a time: memory stays bounded and an
// interrupt is heeded whatever the file holds. Failures raise numbered errors.
class SetupFile {
 public:
  // Opens the file (a bare name is in the current directory): 53 when missing, 75 refused or not
  // a plain file (a FIFO, socket, device or directory), 76, 70, 67, 57.
  explicit SetupFile(const std::string& name);

  const std::string& name() const { return name_; }
  // The file's next bytes, empty at its end; they stay valid until the next call. A failed read
  // raises its file error (57, ...); a pending interrupt ends the read.
  std::string_view Next();

 private:
  // Small enough to come from the heap the program starts with: a bigger buffer grows the
  // heap and gives it back for each setup file read.
  static constexpr std::size_t kStretch = 16384;

  std::string name_;
  UniqueFd fd_;
  std::unique_ptr<char[]> buffer_;
};

// The whole of a setup file, opened and read as SetupFile does it, with the same errors: for a
// check that looks at the file as a whole as well as field by field.
std::string ReadSetupFile(const std::string& name);

// Reads setup file bytes field by field. Failures raise numbered errors.
class SetupFileReader {
 public:
  // The longest value a read delivers: the longest path name. A longer one is error 64.
  static constexpr std::size_t kLongestValue = 4095;

  // Reads bytes held whole, which must outlive the reader; name is the file's, for the errors.
  SetupFileReader(std::string_view bytes, std::string name);
  SetupFileReader(std::string&& bytes, std::string name) = delete;  // the bytes would be gone
  // Reads an open file a stretch at a time; the file stays open while the reader lives.
  explicit SetupFileReader(SetupFile file);
  SetupFileReader(const SetupFileReader&) = delete;
  SetupFileReader& operator=(const SetupFileReader&) = delete;

  // The next field by the reading rules (a UTF-8 byte order mark opening the file is skipped); 62
  // when the end comes before the field's first byte, 64 for a value longer than kLongestValue. A
  // pending interrupt ends the read.
  std::string ReadField();
  // True when no byte is left before the physical end or the first Ctrl-Z; consumes nothing.
  bool AtEnd();

 private:
  int Peek();  // the next byte, or -1 at the end; byte 0 is never seen
  int Get();
  // The two forms of a field, from its first byte (a quote for the quoted one).
  std::string ReadQuotedValue();
  std::string ReadBareValue();
  void Append(std::string& value, char byte) const;  // 64 past kLongestValue

  std::optional<SetupFile> file_;  // where bytes_ comes from, a stretch at a time
  std::string name_;
  std::string_view bytes_;
  std::size_t next_ = 0;
  bool ended_ = false;
  bool atStart_ = true;  // a byte order mark is looked for once, before the first byte
};

// A value as a line holds it so that it reads back unchanged: in double quotes when it holds
// a comma or begins or ends with a blank or tab (a value with a quote inside stays bare).
std::string WrittenForm(const std::string& value);

// Writes the values one a line with CR LF, nothing else, so the file holds them all or the
// old file stays: the lines go to a new file that replaces the old one only once complete.
// Failures raise 61 (disk full), 57, 70, 75, 76 or 67; the old file is then untouched.
void WriteSetupFile(const std::string& name, const std::vector<std::string>& values);

}  // namespace hawklet
