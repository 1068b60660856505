#include "base/run_record.h"

#include <charconv>

namespace hawklet {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// A text field as one stretch without a tab or a line end: the backslash, tab, line feed and
// carriage return by their usual escapes, every other control byte as \xNN. Bytes from 0x80 on
// go as they are, so a name in any encoding comes back byte for byte.
void AppendEscaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          out += "\\x";
          out += kHexDigits[byte >> 4];
          out += kHexDigits[byte & 0xf];
        } else {
          out += c;
        }
    }
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The field's text, or nothing for an escape that AppendEscaped never writes.
std::optional<std::string> Unescaped(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      out += field[i];
      continue;
    }
    if (++i == field.size()) return std::nullopt;
    switch (field[i]) {
      case '\\':
        out += '\\';
        break;
      case 't':
        out += '\t';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 'x': {
        if (i + 2 >= field.size()) return std::nullopt;
        const int high = HexValue(field[i + 1]);
        const int low = HexValue(field[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

// A decimal number without sign or padding that fits T.
template <typename T>
std::optional<T> Number(std::string_view field) {
  if (field.empty() || field.front() < '0' || field.front() > '9') return std::nullopt;
  T value{};
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t tab = line.find('\t');
    fields.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return fields;
    line.remove_prefix(tab + 1);
  }
}

// Takes one whole line into the record; false for a line that cannot be read.
bool ReadLine(std::string_view line, RunRecord& record) {
  const std::vector<std::string_view> fields = Fields(line);
  if (fields[0] == "start" && fields.size() == 3) {
    const auto group = Number<pid_t>(fields[1]);
    auto text = Unescaped(fields[2]);
    if (!group || *group <= 0 || !text) return false;
    CommandRecord command;
    command.processGroup = *group;
    command.line = std::move(*text);
    record.commands.push_back(std::move(command));
    return true;
  }
  if (fields[0] == "end" && fields.size() == 4) {
    // An end belongs to the command last started, and only once.
    if (record.commands.empty() || record.commands.back().ended) return false;
    const bool bySignal = fields[1] == "signal";
    if (!bySignal && fields[1] != "exit") return false;
    const auto status = Number<int>(fields[2]);
    auto text = Unescaped(fields[3]);
    if (!status || !text) return false;
    CommandRecord& command = record.commands.back();
    command.ended = true;
    command.bySignal = bySignal;
    command.status = *status;
    command.errorOutput = std::move(*text);
    return true;
  }
  if (fields[0] == "result" && fields.size() == 3) {
    const auto number = Number<std::uint16_t>(fields[1]);
    auto text = Unescaped(fields[2]);
    if (!number || !text) return false;
    record.finished = true;
    record.errorNumber = *number;
    record.doing = std::move(*text);
    return true;
  }
  return false;
}

}  // namespace

std::string StartLine(pid_t processGroup, std::string_view commandLine) {
  std::string line = "start\t" + std::to_string(processGroup) + '\t';
  AppendEscaped(line, commandLine);
  return line += '\n';
}

std::string EndLine(bool bySignal, int status, std::string_view errorOutput) {
  std::string line =
      std::string(bySignal ? "end\tsignal\t" : "end\texit\t") + std::to_string(status) + '\t';
  AppendEscaped(line, errorOutput);
  return line += '\n';
}

std::string ResultLine(std::uint16_t errorNumber, std::string_view doing) {
  std::string line = "result\t" + std::to_string(errorNumber) + '\t';
  AppendEscaped(line, doing);
  return line += '\n';
}

std::string RequestLine(std::string_view folder, std::string_view archive) {
  std::string line;
  AppendEscaped(line, folder);
  line += '\t';
  AppendEscaped(line, archive);
  return line += '\n';
}

std::optional<ArchiveRequest> ParseRequest(std::string_view line) {
  const std::vector<std::string_view> fields = Fields(line);
  if (fields.size() != 2) return std::nullopt;
  auto folder = Unescaped(fields[0]);
  auto archive = Unescaped(fields[1]);
  if (!folder || !archive) return std::nullopt;
  return ArchiveRequest{std::move(*folder), std::move(*archive)};
}

RunRecord ParseRunRecord(std::string_view text) {
  RunRecord record;
  // Each line went out whole, with its line feed; what follows the last one is a line cut off
  // by the writer's end, and is not read.
  for (std::size_t end; (end = text.find('\n')) != std::string_view::npos;
       text.remove_prefix(end + 1)) {
    ReadLine(text.substr(0, end), record);
  }
  return record;
}

}  // namespace hawklet
