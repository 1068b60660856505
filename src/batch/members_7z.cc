// A 7z's members from its headers, read in process where the reader knows them; otherwise as
// 7zz lists them (path, size, CRC), which knows every layout.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/file_descriptor.h"
#include "base/program_path.h"
#include "batch/header_bytes.h"
#include "batch/members.h"

extern char** environ;

namespace hawklet::batch {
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
  explicit ListingParser(std::string path) : path_(std::move(path)) {}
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
    result_.members.push_back(std::move(member_));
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
  Members result_;
  Member member_;
  std::string problem_;
  bool members_ = false;  // past the archive's own block
  bool inMember_ = false;
  bool inMessage_ = false;
  bool damaged_ = false;
};

}  // namespace

Members List7zMembers(const std::string& path) {
  Members failed;
  failed.crcKind = CrcKind::kCrc32;
  const std::string lister = FindLister();
  if (lister.empty()) {
    failed.problem = "neither 7zz nor 7z is found along PATH";
    return failed;
  }
  std::optional<Pipe> output = OpenPipe();
  if (!output) {
    failed.problem = std::string("no pipe for 7zz: ") + std::strerror(errno);
    return failed;
  }
  UniqueFd& readEnd = output->read;
  UniqueFd& writeEnd = output->write;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Its messages come through the same pipe: a damaged archive is told on standard error.
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDERR_FILENO);
  // Nothing to answer a question with: a prompt reads the end of input at once.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD}) {
    sigaddset(&defaults, signal);
  }
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // l -slt: one "Key = value" record a member; -t7z: read as a 7z whatever the name says;
  // -sccUTF-8: names in UTF-8 whatever the locale; -p with a password: encrypted headers
  // fail at once instead of asking; --: the path is no switch.
  std::string args[] = {lister, "l", "-slt", "-t7z", "-sccUTF-8", "-pnone", "--", path};
  char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), args[4].data(),
                  args[5].data(), args[6].data(), args[7].data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, lister.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    failed.problem = "7zz cannot be started: " + std::string(std::strerror(spawned));
    return failed;
  }
  writeEnd.Reset();

  ListingParser parser(path);
  std::string pending;
  char chunk[65536];
  for (;;) {
    const ssize_t got = read(readEnd.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    pending.append(chunk, static_cast<std::size_t>(got));
    std::size_t start = 0;
    for (std::size_t newline; (newline = pending.find('\n', start)) != std::string::npos;
         start = newline + 1) {
      parser.Line(std::string_view(pending).substr(start, newline - start));
    }
    pending.erase(0, start);
    // A line of megabytes is no listing: drop it rather than hold it.
    if (pending.size() > (1u << 20)) {
      parser.Line("ERROR: a line of the listing is too long");
      pending.clear();
    }
  }
  if (!pending.empty()) parser.Line(pending);
  readEnd.Reset();
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return parser.Result(code);
}

}  // namespace hawklet::batch
