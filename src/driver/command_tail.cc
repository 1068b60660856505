#include "driver/command_tail.h"

namespace hawklet {

std::string TakeCommandTail(int argc, const char* const* argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  const std::size_t start = line.find_first_not_of(' ');  // blanks only; a tab stays
  if (start == std::string::npos) return std::string();
  const std::size_t end = line.find('\r', start);
  // Letters stay as typed: file names here are case-sensitive. Trailing blanks stay too.
  return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

bool IsEditorSwitch(const std::string& tail) {
  if (tail.size() != 4) return false;
  std::string upper = tail;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper == "/ADS";
}

}  // namespace hawklet
