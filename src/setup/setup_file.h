// The setup files HAWKLET.CFG, HAWKLET.LST and HAWKLET.DEL: read field by field, written whole.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "base/file_descriptor.h"

namespace hawklet {

// One setup file open for reading. Failures raise numbered errors.
class SetupFileReader {
 public:
  // The longest value a read delivers: the longest path name. A longer one is error 64.
  static constexpr std::size_t kLongestValue = 4095;

  // Opens the file in the current directory: 53 when missing, 75 refused or not a plain file
  // (a FIFO, socket, device or directory), 76, 70, 67, 57.
  explicit SetupFileReader(const std::string& name);
  ~SetupFileReader();
  SetupFileReader(const SetupFileReader&) = delete;
  SetupFileReader& operator=(const SetupFileReader&) = delete;

  // The next field by the reading rules (a UTF-8 byte order mark opening the file is skipped); 62
  // when the end comes before the field's first byte, 64 for a value longer than kLongestValue. A
  // pending interrupt ends the read.
  std::string ReadField();
  // True when no byte is left before the physical end or the first Ctrl-Z; consumes nothing.
  bool AtEnd();
  // Releases the file; closing twice does nothing.
  void Close();

 private:
  int Peek();  // the next byte, or -1 at the end; byte 0 is never seen
  int Get();
  void Fill();

  std::string name_;
  UniqueFd fd_;
  std::array<unsigned char, 65536> buffer_{};
  std::size_t have_ = 0;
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
