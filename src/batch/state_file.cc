#include "batch/state_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "archive/digest.h"
#include "base/beneath.h"
#include "base/replace_file.h"
#include "batch/batch_error.h"

namespace hawklet::batch {

using archive::ContentFacts;
using archive::Digest64;

namespace {

// A line longer than this is no line of ours: it is passed over unread, so a file of NUL
// bytes left by a crash costs no more memory than a good one.
constexpr std::size_t kLineCap = std::size_t{16} * 1024;
constexpr std::size_t kReadBuffer = std::size_t{64} * 1024;

// The file is rewritten once it holds this many more lines than archives.
constexpr std::uint64_t kSlackLines = 1000;

// The first line of a file of this version, and how every version's begins. A reader that
// knows no version line takes it for a comment.
constexpr std::string_view kVersionLine = "# hawklet-batch state v2";
constexpr std::string_view kVersionPrefix = "# hawklet-batch state v";
// As much of the file's start as is read for its version line.
constexpr std::size_t kFirstLineCap = 256;

std::int64_t MtimeNs(const struct stat& info) {
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

// A path as one field: a backslash, a space, a control character and DEL are written \xHH
// (a backslash also as \\), so the fields split at spaces and a line ends at its line feed.
std::string EscapePath(std::string_view path) {
  std::string text;
  text.reserve(path.size());
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      text += "\\\\";
    } else if (byte <= 0x20 || byte == 0x7f) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      text += escaped;
    } else {
      text += c;
    }
  }
  return text;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// False for what EscapePath never writes.
bool UnescapePath(std::string_view text, std::string& path) {
  path.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte <= 0x20 || byte == 0x7f) return false;
    if (text[i] != '\\') {
      path += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == '\\') {
      path += '\\';
      ++i;
    } else if (i + 3 < text.size() && text[i + 1] == 'x' && HexValue(text[i + 2]) >= 0 &&
               HexValue(text[i + 3]) >= 0) {
      path += static_cast<char>(HexValue(text[i + 2]) * 16 + HexValue(text[i + 3]));
      i += 3;
    } else {
      return false;
    }
  }
  return !path.empty();
}

// The next field of a line, up to a single space; an empty field (two spaces) is damage.
bool NextField(std::string_view& rest, std::string_view& field) {
  if (rest.empty()) return false;
  const std::size_t space = rest.find(' ');
  field = rest.substr(0, space);
  rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
  return !field.empty();
}

template <typename Number>
bool ParseNumber(std::string_view field, Number& value, int base = 10) {
  if (field.empty() || field[0] == '+') return false;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value, base);
  return error == std::errc() && end == field.data() + field.size();
}

std::string Hex(std::uint64_t value, int digits) {
  char text[17];
  std::snprintf(text, sizeof text, "%0*llx", digits, static_cast<unsigned long long>(value));
  return text;
}

// The mode and owner a failure was met with, and the user the batch ran as, as one number
// that is never 0 (0: not known).
std::uint32_t AccessKey(std::uint32_t mode, std::uint64_t uid, std::uint64_t gid,
                        std::uint64_t batchUid) {
  const std::string text = std::to_string(mode & 07777) + ' ' + std::to_string(uid) + ' ' +
                           std::to_string(gid) + ' ' + std::to_string(batchUid);
  return static_cast<std::uint32_t>(Digest64(text)) | 1u;
}

std::uint32_t AccessKey(const struct stat& info) {
  return AccessKey(info.st_mode, info.st_uid, info.st_gid, geteuid());
}

// "v2 DEV INO SIZE MTIME-NS OUTCOME SETUP-DIGEST PATH [MODE UID GID BATCH-UID]": the fields a
// reader of this version knows; a later version adds its own after them, and this one reads
// past them. A done archive that holds the board's texts says so after its path: "board
// COMMENT-SIZE COMMENT-CRC DIZ-SIZE DIZ-CRC", for the operator; readers pass it by. A failure keeps
// the mode (octal) and owner it was met with and the user the batch ran as: a permission put right,
// or a batch run as another user, makes it worth another try though the archive itself is
// unchanged.
std::string ArchiveLine(std::uint64_t device, std::uint64_t inode, std::uint64_t size,
                        std::int64_t mtimeNs, const StateRecord& record, std::string_view path,
                        const struct stat* access = nullptr) {
  std::string line = "v2 " + std::to_string(device) + " " + std::to_string(inode) + " " +
                     std::to_string(size) + " " + std::to_string(mtimeNs) + " " +
                     (record.outcome == StateOutcome::kDone ? "done " : "failed ") +
                     Hex(record.setupDigest, 16) + " " + EscapePath(path);
  if (record.outcome == StateOutcome::kDone && (record.comment.size > 0 || record.diz.size > 0)) {
    char fields[96];
    std::snprintf(fields, sizeof fields, " board %llu %08x %llu %08x",
                  static_cast<unsigned long long>(record.comment.size),
                  static_cast<unsigned>(record.comment.crc32),
                  static_cast<unsigned long long>(record.diz.size),
                  static_cast<unsigned>(record.diz.crc32));
    line += fields;
  }
  if (access != nullptr && record.outcome == StateOutcome::kFailed) {
    char fields[96];
    std::snprintf(fields, sizeof fields, " %o %llu %llu %llu", access->st_mode & 07777u,
                  static_cast<unsigned long long>(access->st_uid),
                  static_cast<unsigned long long>(access->st_gid),
                  static_cast<unsigned long long>(geteuid()));
    line += fields;
  }
  return line + "\n";
}

std::string AdLine(const ContentFacts& ad) {
  return "ad " + std::to_string(ad.size) + " " + Hex(ad.crc32, 8) + " " + Hex(ad.crc16, 4) + "\n";
}

// Holds the state's lock from its taking until it goes.
class LockHold {
 public:
  explicit LockHold(int fd) : fd_(fd) {
    while (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) fd_ = -1;
    }
  }
  ~LockHold() {
    if (fd_ >= 0) flock(fd_, LOCK_UN);
  }
  LockHold(const LockHold&) = delete;
  LockHold& operator=(const LockHold&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Opens the state file for reading without waiting: a FIFO or a device of the name would
// hang the batch, so only a plain file is read. Invalid when there is none yet.
UniqueFd OpenForReading(const std::string& path) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return fd;
  struct stat info;
  if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    throw BatchError("the state file " + path + " is not a plain file");
  }
  return fd;
}

// The file's first line, without its line feed, as far as a version line can reach; "" for
// an empty file.
std::string FirstLine(int fd) {
  char text[kFirstLineCap];
  ssize_t n;
  do {
    n = pread(fd, text, sizeof text, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return "";
  const std::string_view start(text, static_cast<std::size_t>(n));
  return std::string(start.substr(0, start.find('\n')));
}

// True for the version line of a version other than this one.
bool IsOtherVersion(std::string_view firstLine) {
  return firstLine.starts_with(kVersionPrefix) && firstLine != kVersionLine;
}

// Where a file of another version is set aside: beside it, named after its version
// ("STATE.v9"), or "STATE.old" for a version that is no plain number.
std::string AsideName(const std::string& path, std::string_view firstLine) {
  const std::string_view number = firstLine.substr(kVersionPrefix.size());
  const bool plain = !number.empty() && number.size() <= 9 &&
                     number.find_first_not_of("0123456789") == std::string_view::npos;
  return path + (plain ? ".v" + std::string(number) : std::string(".old"));
}

// What reading a file's lines found beside the lines themselves.
struct LinesRead {
  std::uint64_t lines = 0;  // as many as a compaction would count
  std::uint64_t damaged = 0;
  std::uint64_t firstDamaged = 0;
};

// Splits what is read of the file into lines: of a line only as much as a line may hold is
// kept, and each whole line is counted and handed on.
class LineSplitter {
 public:
  explicit LineSplitter(const std::function<bool(std::string_view)>& take) : take_(take) {}

  const LinesRead& read() const { return read_; }

  // Takes the bytes of one read, which began at chunkStart.
  void TakeChunk(std::string_view chunk, std::uint64_t chunkStart) {
    for (std::size_t at = 0; at < chunk.size();) {
      const std::size_t end = chunk.find('\n', at);
      Add(chunk.substr(at, end - at));
      if (end == std::string_view::npos) break;
      Finish(chunkStart + end);
      line_.clear();
      overlong_ = false;
      at = end + 1;
      lineStart_ = chunkStart + at;
    }
  }

  // The line being read is damaged past repair; what follows it is not kept.
  void Damage() {
    overlong_ = true;
    line_.clear();
  }

  // The file ended at end. A last line without its line feed is one another batch is still
  // writing, or one a crash cut: either way not ours to read yet. One longer than a line may
  // be is damage all the same.
  void End(std::uint64_t end) {
    if (overlong_) Finish(end);
  }

 private:
  void Add(std::string_view part) {
    if (!overlong_ && line_.size() + part.size() <= kLineCap) {
      line_.append(part);
    } else {
      Damage();
    }
  }

  // The line that ends at end is whole: counted, and handed on unless it is blank or a comment.
  void Finish(std::uint64_t end) {
    ++number_;
    if (!overlong_ && (line_.empty() || line_[0] == '#')) return;
    // A long damaged line counts as the lines it could have held, so a file filled by a
    // crash is worth compacting.
    read_.lines += overlong_ ? 1 + (end - lineStart_) / kLineCap : 1;
    if (overlong_ || !take_(line_)) {
      if (read_.damaged++ == 0) read_.firstDamaged = number_;
    }
  }

  const std::function<bool(std::string_view)>& take_;
  LinesRead read_;
  std::string line_;
  bool overlong_ = false;
  std::uint64_t number_ = 0;
  std::uint64_t lineStart_ = 0;  // where the current line begins
};

bool AllNul(std::string_view chunk) {
  return chunk[0] == '\0' && std::memcmp(chunk.data(), chunk.data() + 1, chunk.size() - 1) == 0;
}

// Where the file open at fd next holds data from offset on: a hole in the file is passed over
// without reading it. Gives offset itself when that cannot be told.
std::uint64_t NextData(int fd, std::uint64_t offset) {
  off_t data = lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
  if (data < 0 && errno == ENXIO) data = lseek(fd, 0, SEEK_END);
  return data >= 0 ? static_cast<std::uint64_t>(data) : offset;
}

// Hands every line of the file open at fd to take (false: damaged), in bounded memory: a fixed
// buffer, and of a line only as much as a line may hold, so what the file is filled with does
// not decide what reading it costs.
LinesRead ReadLines(int fd, const std::string& path,
                    const std::function<bool(std::string_view)>& take) {
  std::vector<char> buffer(kReadBuffer);
  LineSplitter lines(take);
  std::uint64_t offset = 0;  // where the next read begins
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw BatchError("the state file " + path + " cannot be read");
    if (n == 0) break;
    const std::uint64_t chunkStart = offset;
    offset += static_cast<std::uint64_t>(n);
    const std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
    if (AllNul(chunk)) {
      // NUL bytes only: the line they are in is damaged, and a hole in the file (a crash
      // leaves them) is all NUL bytes too, so it is passed over without reading it.
      lines.Damage();
      offset = NextData(fd, offset);
      continue;
    }
    lines.TakeChunk(chunk, chunkStart);
  }
  lines.End(offset);
  return lines.read();
}
}  // namespace

std::size_t StateFile::KeyHash::operator()(const Key& key) const noexcept {
  return std::hash<std::uint64_t>()(key.inode ^ (key.device * 0x9e3779b97f4a7c15ull));
}

std::size_t StateFile::AdHash::operator()(const ContentFacts& ad) const noexcept {
  return std::hash<std::uint64_t>()(ad.size * 0x9e3779b97f4a7c15ull ^
                                    (std::uint64_t{ad.crc32} << 16 | ad.crc16));
}

std::optional<std::string> SafeStatePath(const std::string& path, std::string& problem) {
  std::optional<std::string> resolved = TrustedPath(path, problem);
  if (!resolved) return std::nullopt;
  for (std::size_t slash = 0; slash != std::string::npos && slash + 1 < resolved->size();
       slash = resolved->find('/', slash + 1)) {
    const std::string folder = slash == 0 ? "/" : resolved->substr(0, slash);
    struct stat info;
    if (stat(folder.c_str(), &info) != 0) break;  // made by the batch, as its user's
    const bool others = info.st_uid != 0 && info.st_uid != geteuid();
    const bool shared = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0;
    if (others || shared) {
      problem = "its folder " + folder + " may be changed by " +
                (others ? "the user who owns it" : "other users") +
                ": keep the state file where only the batch's user and root may write";
      return std::nullopt;
    }
  }
  return resolved;
}

StateFile::StateFile(std::string path, std::vector<std::string>& notes) : path_(std::move(path)) {
  // The lock lives beside the file the name leads to, so a link to the state file shares it.
  char* real = realpath(path_.c_str(), nullptr);
  lockPath_ = (real != nullptr ? std::string(real) : path_) + ".lock";
  std::free(real);
  // Anything else of the lock's name would leave every record unwritten.
  struct stat lock;
  if (lstat(lockPath_.c_str(), &lock) == 0 && !S_ISREG(lock.st_mode)) {
    throw BatchError("the state file's lock " + lockPath_ + " is not a plain file");
  }
  const UniqueFd fd = OpenForReading(path_);
  if (fd.valid()) ReadFile(fd.get(), notes);  // else none yet: it is made by the first record
}

bool StateFile::ReadFile(int fd, std::vector<std::string>& notes) {
  const std::string first = FirstLine(fd);
  if (!IsOtherVersion(first)) {
    // Ours, or a file of this version from before the version line: read as it is.
    ReadAll(fd, notes);
    return true;
  }
  TakeAdsOf(fd);
  otherVersion_ = true;
  notes.push_back("the state file " + path_ +
                  " is of another version: this batch starts over, and sets it aside as " +
                  AsideName(path_, first) + " when it first writes the state");
  return false;
}

void StateFile::TakeAdsOf(int fd) {
  // Another version's archive lines are its own, but an ad missed would be a second ad in an
  // archive: its ad lines are taken, the rest passed over unread.
  ReadLines(fd, path_, [this](std::string_view text) {
    Line line;
    if (Parse(text, line) && line.kind == Line::Kind::kAd) TakeAd(line.ad);
    return true;
  });
}

void StateFile::ReadAll(int fd, std::vector<std::string>& notes) {
  const LinesRead read =
      ReadLines(fd, path_, [this](std::string_view line) { return TakeLine(line); });
  lines_ += read.lines;
  if (read.damaged == 1) {
    notes.push_back("the state file " + path_ + ": line " + std::to_string(read.firstDamaged) +
                    " cannot be read; passed over");
  } else if (read.damaged > 1) {
    notes.push_back("the state file " + path_ + ": " + std::to_string(read.damaged) +
                    " damaged lines passed over (the first is line " +
                    std::to_string(read.firstDamaged) + ")");
  }
}

bool StateFile::Parse(std::string_view text, Line& line) {
  if (text.find('\0') != std::string_view::npos) return false;
  std::string_view rest = text, tag;
  if (!NextField(rest, tag)) return false;
  if (tag == "v2") {
    std::string_view device, inode, size, mtime, outcome, setup, path;
    line.kind = Line::Kind::kArchive;
    line.entry = Entry{};
    if (!NextField(rest, device) || !NextField(rest, inode) || !NextField(rest, size) ||
        !NextField(rest, mtime) || !NextField(rest, outcome) || !NextField(rest, setup) ||
        !NextField(rest, path) || !ParseNumber(device, line.key.device) ||
        !ParseNumber(inode, line.key.inode) || !ParseNumber(size, line.entry.size) ||
        !ParseNumber(mtime, line.entry.mtimeNs) || setup.size() > 16 ||
        !ParseNumber(setup, line.entry.setupDigest, 16) || !UnescapePath(path, line.path)) {
      return false;
    }
    std::string_view mode, uid, gid, batch;
    std::uint32_t modeBits = 0;
    std::uint64_t uidNumber = 0, gidNumber = 0, batchUid = 0;
    if (NextField(rest, mode) && NextField(rest, uid) && NextField(rest, gid) &&
        NextField(rest, batch) && ParseNumber(mode, modeBits, 8) && ParseNumber(uid, uidNumber) &&
        ParseNumber(gid, gidNumber) && ParseNumber(batch, batchUid)) {
      line.entry.access = AccessKey(modeBits, uidNumber, gidNumber, batchUid);
    }
    if (outcome == "done") {
      line.entry.outcome = StateOutcome::kDone;
    } else if (outcome == "failed") {
      line.entry.outcome = StateOutcome::kFailed;
    } else {
      return false;
    }
    return true;
  }
  if (tag == "ad") {
    std::string_view size, crc32, crc16;
    line.kind = Line::Kind::kAd;
    return NextField(rest, size) && NextField(rest, crc32) && NextField(rest, crc16) &&
           crc32.size() <= 8 && crc16.size() <= 4 && ParseNumber(size, line.ad.size) &&
           ParseNumber(crc32, line.ad.crc32, 16) && ParseNumber(crc16, line.ad.crc16, 16);
  }
  return false;
}

bool StateFile::TakeLine(std::string_view text) {
  Line line;
  if (!Parse(text, line)) return false;
  switch (line.kind) {
    case Line::Kind::kArchive:
      line.entry.sequence = sequence_++;
      archives_.insert_or_assign(line.key, line.entry);
      break;
    case Line::Kind::kAd:
      TakeAd(line.ad);
      break;
  }
  return true;
}

void StateFile::TakeAd(const ContentFacts& ad) {
  if (adSet_.insert(ad).second) ads_.push_back(ad);
}

std::optional<StateRecord> StateFile::Find(const struct stat& info) const {
  const std::lock_guard<std::mutex> hold(mutex_);
  const auto it = archives_.find({static_cast<std::uint64_t>(info.st_dev), info.st_ino});
  if (it == archives_.end() || it->second.size != static_cast<std::uint64_t>(info.st_size) ||
      it->second.mtimeNs != MtimeNs(info)) {
    return std::nullopt;
  }
  if (it->second.outcome == StateOutcome::kFailed && it->second.access != 0 &&
      it->second.access != AccessKey(info)) {
    return std::nullopt;
  }
  return it->second.record();
}

std::vector<ContentFacts> StateFile::Ads() const {
  const std::lock_guard<std::mutex> hold(mutex_);
  return ads_;
}

bool StateFile::Record(const std::string& realPath, const struct stat& info,
                       const StateRecord& record) {
  const std::lock_guard<std::mutex> hold(mutex_);
  const Key key{static_cast<std::uint64_t>(info.st_dev), info.st_ino};
  const Entry entry{static_cast<std::uint64_t>(info.st_size),
                    MtimeNs(info),
                    record.setupDigest,
                    sequence_++,
                    record.outcome == StateOutcome::kFailed ? AccessKey(info) : 0,
                    record.outcome};
  std::string line =
      ArchiveLine(key.device, key.inode, entry.size, entry.mtimeNs, record, realPath, &info);
  // Kept even when the line cannot be written: this batch does not do the archive twice, and
  // a compaction writes it.
  archives_.insert_or_assign(key, entry);
  if (Append(line)) return true;
  unwritten_.push_back(std::move(line));
  return false;
}

bool StateFile::RecordAd(const ContentFacts& ad) {
  const std::lock_guard<std::mutex> hold(mutex_);
  if (adSet_.contains(ad)) return true;
  // Appended before it is taken, so a file begun by this line does not hold it twice.
  const bool written = Append(AdLine(ad));
  TakeAd(ad);
  return written;
}

bool StateFile::OpenLock() {
  if (lockFd_.valid()) return true;
  // Its own file, never replaced, so a lock taken on it holds across the state file's
  // compaction; not followed through a link, and only a plain file.
  UniqueFd fd(open(lockPath_.c_str(),
                   O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
  struct stat info;
  if (!fd.valid() || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  lockFd_ = std::move(fd);
  return true;
}

bool StateFile::OpenCurrentFile() {
  // A compaction by another batch put a new file in its place: what is written to the old
  // one is lost, so the file at the path is taken again.
  struct stat held, named;
  if (fd_.valid() && fstat(fd_.get(), &held) == 0 && stat(path_.c_str(), &named) == 0 &&
      held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
    return true;
  }
  const auto openAtPath = [&] {
    fd_.Reset(
        open(path_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
    if (fd_.valid() && fstat(fd_.get(), &held) == 0 && S_ISREG(held.st_mode)) return true;
    fd_.Reset();
    return false;
  };
  if (!openAtPath()) return false;
  // A file of another version (the one read, or one put there since) is set aside with its
  // ads taken, and a new one begun.
  if (const std::string first = FirstLine(fd_.get()); IsOtherVersion(first)) {
    try {
      TakeAdsOf(fd_.get());
    } catch (const std::exception&) {
      fd_.Reset();
      return false;  // unread, it is not set aside
    }
    if (!SetAside(first)) {
      fd_.Reset();
      return false;
    }
    if (!openAtPath()) return false;
  }
  otherVersion_ = false;
  return true;
}

bool StateFile::SetAside(std::string_view firstLine) const {
  // Through a link the file it leads to is renamed, so the link leads to the new one.
  char* real = realpath(path_.c_str(), nullptr);
  const std::string target = real != nullptr ? std::string(real) : path_;
  std::free(real);
  return rename(target.c_str(), AsideName(target, firstLine).c_str()) == 0;
}

bool StateFile::Append(const std::string& line) {
  if (!OpenLock()) return false;
  const LockHold lock(lockFd_.get());
  if (!lock.held() || !OpenCurrentFile()) return false;
  struct stat info;
  if (fstat(fd_.get(), &info) != 0) return false;
  // A new file begins with the version line, and the ads this batch knows: a file set aside,
  // or one removed while the batch ran, loses none.
  std::string text;
  std::uint64_t lines = 1;
  if (info.st_size == 0) {
    text.append(kVersionLine).push_back('\n');
    for (const ContentFacts& ad : ads_) text += AdLine(ad);
    lines += ads_.size();
  }
  // After a line a crash cut, this one starts on a line of its own: only the cut one is lost.
  char last = '\n';
  if (info.st_size > 0 && pread(fd_.get(), &last, 1, info.st_size - 1) != 1) return false;
  if (last != '\n') text.push_back('\n');
  text += line;
  // One write a line, under the lock: batches that share the file append whole lines.
  ssize_t n;
  do {
    n = write(fd_.get(), text.data(), text.size());
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(text.size())) {
    lines_ += lines;
    return true;
  }
  // A line cut short by a full disk is taken back, so the file holds whole lines only.
  if (n > 0 && ftruncate(fd_.get(), info.st_size) != 0) {
    // Nothing more to do: the next line starts on a line of its own.
  }
  return false;
}

void StateFile::CompactArchiveLine(std::string_view text, const Line& line, std::uint32_t at,
                                   std::string& out) const {
  const auto it = archives_.find(line.key);
  if (it != archives_.end() && it->second.sequence == at) out.append(text).push_back('\n');
}

bool StateFile::WriteCompacted(int from, int to, std::uint32_t base) {
  std::string out(kVersionLine);
  out.push_back('\n');
  bool written = true;
  const auto flush = [&](std::size_t above) {
    if (out.size() > above) {
      written = written && WriteAll(to, out);
      out.clear();
    }
  };
  // The numbering the maps were read with: each archive's place tells its last line.
  std::uint32_t sequence = base;
  Line line;
  if (from >= 0)
    ReadLines(from, path_, [&](std::string_view text) {
      if (!Parse(text, line)) return false;
      if (line.kind == Line::Kind::kAd) return true;  // written once each, at the end
      CompactArchiveLine(text, line, sequence++, out);
      flush(kReadBuffer);
      return true;
    });
  for (const std::string& text : unwritten_) out += text;
  for (const ContentFacts& ad : ads_) out += AdLine(ad);
  flush(0);
  return written;
}

void StateFile::CompactIfWorthIt() {
  const std::lock_guard<std::mutex> hold(mutex_);
  // A line the disk refused is written now, however short the file; a file of another
  // version is set aside now, though this batch recorded nothing.
  if (unwritten_.empty() && !otherVersion_ && lines_ <= 2 * archives_.size() + kSlackLines) {
    return;
  }
  if (!OpenLock()) return;
  const LockHold lock(lockFd_.get());
  if (!lock.held()) return;

  // Other batches may have appended since this one read the file: it is read again, under the
  // lock, over what this batch holds (what the file says counts), and read a second time as
  // it is written out, so no path is held in memory.
  // The file's lines are numbered on from what this batch has numbered, so an archive the
  // file knows is told from one only this batch holds.
  const std::uint64_t lines = lines_;
  const std::uint32_t base = sequence_;
  try {
    UniqueFd fd = OpenForReading(path_);
    std::vector<std::string> notes;  // damaged lines go with the rewrite
    lines_ = 0;
    if (fd.valid() && !ReadFile(fd.get(), notes)) {
      // Of another version: set aside, and the new file holds this batch's lines alone.
      if (!SetAside(FirstLine(fd.get()))) throw BatchError("cannot set it aside");
      fd.Reset();
    }
    // A line this batch could not write is written now, unless the file knows the archive.
    std::erase_if(unwritten_, [&](const std::string& text) {
      Line line;
      std::string_view body = text;  // as the file would hold it, without its line end
      if (body.ends_with('\n')) body.remove_suffix(1);
      if (!Parse(body, line) || line.kind != Line::Kind::kArchive) return true;
      const auto known = archives_.find(line.key);
      if (known != archives_.end() && known->second.sequence >= base) return true;
      line.entry.sequence = sequence_++;
      archives_.insert_or_assign(line.key, line.entry);
      return false;
    });
    // A new file beside it, on the disk before it is renamed over the old one: a crash
    // leaves the old file or the new one, never a part of either.
    ReplaceFileWith(path_, [&](int to) {
      if (fd.valid() && lseek(fd.get(), 0, SEEK_SET) != 0) return false;
      return WriteCompacted(fd.valid() ? fd.get() : -1, to, base);
    });
  } catch (const std::exception&) {
    lines_ = std::max(lines, lines_);
    return;  // the file stays as long as it was read
  }
  unwritten_.clear();
  otherVersion_ = false;
  lines_ = archives_.size() + ads_.size();
}

}  // namespace hawklet::batch
