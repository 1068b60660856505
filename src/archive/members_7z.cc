// A 7z's members from its headers, read in process where the reader knows them; otherwise as
// 7zz lists them (path, size, CRC), which knows every layout. 7zz runs as an archiver run
// does: in a process group of its own, under the same time and memory limits.
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "archive/header_bytes.h"
#include "archive/members.h"
#include "base/child_run.h"
#include "base/program_path.h"

extern char** environ;

namespace hawklet::archive {
namespace {

// The listing program: 7zz, or the older 7z that takes the same switches.
std::string FindLister() {
  for (const char* name : {"7zz", "7z"}) {
    if (std::optional<std::string> found = FindOnPath(name)) return *found;
  }
  return "";
}

// Reads one listing line by line: the archive's own block up to "----------", then one
// record of "Key = value" lines a member, a blank line after each.
class ListingParser {
 public:
  ListingParser(std::string path, const ListingBounds& bounds)
      : path_(std::move(path)), bounds_(bounds) {}
  // The listing holds more than the bounds allow: the rest is not read.
  bool PastBound() const { return result_.pastBound; }
  void Line(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t equals = line.find(" = ");
    const bool field =
        equals != std::string_view::npos && equals > 0 &&
        line.substr(0, equals).find_first_not_of(
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz ") == std::string_view::npos;
    if (field) {
      Field(line.substr(0, equals), line.substr(equals + 3));
      return;
    }
    if (inMember_) Finish();
    if (line == "----------") {
      members_ = true;
      inMessage_ = false;
      return;
    }
    if (line.empty()) {
      inMessage_ = false;
      return;
    }
    // What 7zz says of a damaged archive: "ERRORS:" or "WARNINGS:" above the lines that
    // name the damage, "Open ERROR: ...", "ERROR: name : ...", "Errors: 1" at the end.
    if (line == "ERRORS:" || line == "WARNINGS:") {
      inMessage_ = true;
      return;
    }
    if (inMessage_ || line.starts_with("ERROR") || line.starts_with("Open ERROR") ||
        line.starts_with("WARNING") || line.starts_with("Open WARNING")) {
      Complain(line);
    } else if (line.starts_with("Errors:") || line.starts_with("Warnings:")) {
      damaged_ = true;
    }
  }

  Members Result(int status) {
    if (inMember_) Finish();
    if (!problem_.empty()) damaged_ = true;
    result_.crcKind = CrcKind::kCrc32;
    if (status != 0 && !damaged_) problem_ = "7zz ended with status " + std::to_string(status);
    if (status != 0 || damaged_ || !members_) {
      if (problem_.empty()) problem_ = "7zz listed no members";
      result_.problem = "7zz: " + problem_;
      result_.members.clear();
      return std::move(result_);
    }
    result_.readable = true;
    return std::move(result_);
  }

 private:
  void Field(std::string_view key, std::string_view value) {
    if (!members_) {
      if (key == "Type" && value != "7z") Complain("not a 7z archive");
      return;
    }
    if (key == "Path") {
      if (inMember_) Finish();
      inMember_ = true;
      member_ = Member();
      member_.path = std::string(value);
    } else if (!inMember_) {
      return;
    } else if (key == "Size") {
      member_.size = std::strtoull(std::string(value).c_str(), nullptr, 10);
    } else if (key == "CRC") {
      // An empty member has no CRC: 0 is the CRC-32 of no bytes.
      member_.crc =
          static_cast<std::uint32_t>(std::strtoul(std::string(value).c_str(), nullptr, 16));
    } else if (key == "Attributes") {
      if (value.starts_with('D')) member_.directory = true;
    } else if (key == "Folder") {
      if (value == "+") member_.directory = true;
    } else if (key == "Encrypted") {
      if (value == "+") result_.encrypted = true;
    }
  }
  void Finish() {
    AddMember(result_, std::move(member_), bounds_);
    inMember_ = false;
  }
  void Complain(std::string_view line) {
    damaged_ = true;
    // "ERROR: PATH : what": the path is known, the rest is news unless it is the path again.
    const std::string prefix = "ERROR: " + path_ + " : ";
    if (line.starts_with(prefix)) line.remove_prefix(prefix.size());
    if (line == path_) return;
    if (line.starts_with("Open ERROR: ")) line.remove_prefix(12);
    if (line.find("encrypted archive") != std::string_view::npos ||
        line.find("Wrong password") != std::string_view::npos) {
      result_.encrypted = true;
    }
    if (problem_.size() > 400) return;
    if (!problem_.empty()) problem_ += "; ";
    problem_ += line;
  }

  std::string path_;
  const ListingBounds& bounds_;
  Members result_;
  Member member_;
  std::string problem_;
  bool members_ = false;  // past the archive's own block
  bool inMember_ = false;
  bool inMessage_ = false;
  bool damaged_ = false;
};

}  // namespace

Members List7zMembers(const std::string& path, const ListingBounds& bounds) {
  Members failed;
  failed.crcKind = CrcKind::kCrc32;
  const std::string lister = FindLister();
  if (lister.empty()) {
    failed.problem = "neither 7zz nor 7z is found along PATH";
    return failed;
  }
  ListingParser parser(path, bounds);
  std::string pending;
  ChildStart start;
  start.program = lister;
  // l -slt: one "Key = value" record a member; -t7z: read as a 7z whatever the name says;
  // -sccUTF-8: names in UTF-8 whatever the locale; -p with a password: encrypted headers
  // fail at once instead of asking; --: the path is no switch.
  start.arguments = {lister, "l", "-slt", "-t7z", "-sccUTF-8", "-pnone", "--", path};
  for (char** entry = environ; *entry != nullptr; ++entry) start.environment.emplace_back(*entry);
  start.folder = ".";
  // Its messages come with the listing: a damaged archive is told on standard error.
  start.output = [&](std::string_view chunk) {
    pending.append(chunk);
    std::size_t from = 0;
    for (std::size_t newline; (newline = pending.find('\n', from)) != std::string::npos;
         from = newline + 1) {
      parser.Line(std::string_view(pending).substr(from, newline - from));
    }
    pending.erase(0, from);
    // A line of megabytes is no listing: drop it rather than hold it.
    if (pending.size() > (1u << 20)) {
      parser.Line("ERROR: a line of the listing is too long");
      pending.clear();
    }
    return !parser.PastBound();
  };
  CancelHandle own;
  const ChildEnd end = RunChild(start, bounds.lister, bounds.cancel ? *bounds.cancel : own);
  if (!end.started) {
    failed.problem = "7zz cannot be started: " + end.startProblem;
    return failed;
  }
  if (!pending.empty() && !parser.PastBound()) parser.Line(pending);
  if (parser.PastBound()) return TooManyMembers(std::move(failed), bounds);
  // Stopped at a limit: what it listed so far is no listing.
  if (end.timedOut) {
    failed.pastBound = true;
    failed.problem = "7zz ran past the time limit of " +
                     std::to_string(bounds.lister.time.count() / 1000) + " s";
    return failed;
  }
  const int status = end.waitStatus;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  Members members = parser.Result(code);
  // Its last words tell a run short of memory, whatever the parser made of them.
  const std::string_view said =
      std::string_view(end.errorOutput)
          .substr(end.errorOutput.size() - std::min<std::size_t>(end.errorOutput.size(), 512));
  if (!members.readable && bounds.lister.dataBytes > 0 && SaysShortOfMemory(said)) {
    members.pastBound = true;
    members.problem = "7zz ran short of memory under the limit of " +
                      std::to_string(bounds.lister.dataBytes >> 20) + " MiB";
  }
  return members;
}

std::string DamageTold(ArchiveType type, std::string_view said) {
  if (type != ArchiveType::k7z) return "";
  for (const std::string_view words : {"CRC Failed", "Data Error", "Unexpected end of data"}) {
    const std::size_t at = said.find(words);
    if (at == std::string_view::npos) continue;
    std::string_view line = said.substr(at);
    line = line.substr(0, line.find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line.size() > 160) line = line.substr(0, 160);
    return "its packed data is damaged (7zz: " + std::string(line) + ")";
  }
  return "";
}

}  // namespace hawklet::archive
