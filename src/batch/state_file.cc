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

#include "base/replace_file.h"

namespace hawklet::batch {
namespace {

// A line longer than this is no line of ours: it is passed over unread, so a file of NUL
// bytes left by a crash costs no more memory than a good one.
constexpr std::size_t kLineCap = 16 * 1024;
constexpr std::size_t kReadBuffer = 64 * 1024;

// The file is rewritten once it holds this many more lines than archives.
constexpr std::uint64_t kSlackLines = 1000;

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

// The old format's path: the rest of the line, with a backslash and a line feed escaped.
std::string EscapeOldPath(std::string_view path) {
  std::string text;
  for (const char c : path) {
    if (c == '\\') {
      text += "\\\\";
    } else if (c == '\n') {
      text += "\\n";
    } else {
      text += c;
    }
  }
  return text;
}

std::string UnescapeOldPath(std::string_view text) {
  std::string path;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      path += text[i + 1] == 'n' ? '\n' : text[i + 1];
      ++i;
    } else {
      path += text[i];
    }
  }
  return path;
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

bool IsDigestHex(std::string_view field) {
  if (field.size() != 64) return false;
  for (const char c : field) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string Hex(std::uint64_t value, int digits) {
  char text[17];
  std::snprintf(text, sizeof text, "%0*llx", digits, static_cast<unsigned long long>(value));
  return text;
}

// "v2 DEV INO SIZE MTIME-NS OUTCOME SETUP-DIGEST PATH": the fields a reader of this version
// knows; a later version adds its own after the path, and this one reads past them.
std::string ArchiveLine(std::uint64_t device, std::uint64_t inode, std::uint64_t size,
                        std::int64_t mtimeNs, const StateRecord& record, std::string_view path) {
  return "v2 " + std::to_string(device) + " " + std::to_string(inode) + " " + std::to_string(size) +
         " " + std::to_string(mtimeNs) + " " +
         (record.outcome == StateOutcome::kDone ? "done " : "failed ") +
         Hex(record.setupDigest, 16) + " " + EscapePath(path) + "\n";
}

std::string OldLine(std::string_view digestHex, std::uint64_t size, std::int64_t mtimeNs,
                    std::string_view path) {
  return std::string(digestHex) + " " + std::to_string(size) + " " + std::to_string(mtimeNs) + " " +
         EscapeOldPath(path) + "\n";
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
    throw std::runtime_error("the state file " + path + " is not a plain file");
  }
  return fd;
}

}  // namespace


std::size_t StateFile::KeyHash::operator()(const Key& key) const {
  return std::hash<std::uint64_t>()(key.inode ^ (key.device * 0x9e3779b97f4a7c15ull));
}

std::size_t StateFile::AdHash::operator()(const ContentFacts& ad) const {
  return std::hash<std::uint64_t>()(ad.size * 0x9e3779b97f4a7c15ull ^
                                    (std::uint64_t{ad.crc32} << 16 | ad.crc16));
}

StateFile::StateFile(std::string path, std::vector<std::string>& notes) : path_(std::move(path)) {
  // The lock lives beside the file the name leads to, so a link to the state file shares it.
  char* real = realpath(path_.c_str(), nullptr);
  lockPath_ = (real != nullptr ? std::string(real) : path_) + ".lock";
  std::free(real);
  // Anything else of the lock's name would leave every record unwritten.
  struct stat lock;
  if (lstat(lockPath_.c_str(), &lock) == 0 && !S_ISREG(lock.st_mode)) {
    throw std::runtime_error("the state file's lock " + lockPath_ + " is not a plain file");
  }
  const UniqueFd fd = OpenForReading(path_);
  if (fd.valid()) ReadAll(fd.get(), notes);  // else none yet: it is made by the first record
}

void StateFile::ReadAll(int fd, std::vector<std::string>& notes) {
  // A fixed buffer, and of a line only as much as a line may hold: what the file is filled
  // with does not decide what reading it costs.
  std::vector<char> buffer(kReadBuffer);
  std::string line;
  bool overlong = false;
  std::uint64_t number = 0, damaged = 0, firstDamaged = 0;
  std::uint64_t offset = 0, lineStart = 0;  // where the next read and the current line begin
  const auto finish = [&](std::uint64_t end) {
    ++number;
    if (!overlong && (line.empty() || line[0] == '#')) return;
    // A long damaged line counts as the lines it could have held, so a file filled by a
    // crash is worth compacting.
    lines_ += overlong ? 1 + (end - lineStart) / kLineCap : 1;
    if (overlong || !TakeLine(line)) {
      if (damaged++ == 0) firstDamaged = number;
    }
  };
  for (;;) {
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error("the state file " + path_ + " cannot be read");
    if (n == 0) break;
    const std::uint64_t chunkStart = offset;
    offset += static_cast<std::uint64_t>(n);
    const std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
    if (chunk[0] == '\0' && std::memcmp(chunk.data(), chunk.data() + 1, chunk.size() - 1) == 0) {
      // NUL bytes only: the line they are in is damaged, and a hole in the file (a crash
      // leaves them) is all NUL bytes too, so it is passed over without reading it.
      overlong = true;
      line.clear();
      off_t data = lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
      if (data < 0 && errno == ENXIO) data = lseek(fd, 0, SEEK_END);
      if (data >= 0) offset = static_cast<std::uint64_t>(data);
      continue;
    }
    for (std::size_t at = 0; at < chunk.size();) {
      const std::size_t end = chunk.find('\n', at);
      const std::string_view part = chunk.substr(at, end - at);
      if (!overlong && line.size() + part.size() <= kLineCap) {
        line.append(part);
      } else {
        overlong = true;
        line.clear();
      }
      if (end == std::string_view::npos) break;
      finish(chunkStart + end);
      line.clear();
      overlong = false;
      at = end + 1;
      lineStart = chunkStart + at;
    }
  }
  // A last line without its line feed is one another batch is still writing, or one a crash
  // cut: either way not ours to read yet. One longer than a line may be is damage all the same.
  if (overlong) finish(offset);
  if (damaged == 1) {
    notes.push_back("the state file " + path_ + ": line " + std::to_string(firstDamaged) +
                    " cannot be read; passed over");
  } else if (damaged > 1) {
    notes.push_back("the state file " + path_ + ": " + std::to_string(damaged) +
                    " damaged lines passed over (the first is line " +
                    std::to_string(firstDamaged) + ")");
  }
}

bool StateFile::TakeLine(std::string_view line) {
  if (line.find('\0') != std::string_view::npos) return false;
  std::string_view rest = line, tag;
  if (!NextField(rest, tag)) return false;
  if (tag == "v2") {
    std::string_view device, inode, size, mtime, outcome, setup, path;
    Key key;
    Entry entry;
    if (!NextField(rest, device) || !NextField(rest, inode) || !NextField(rest, size) ||
        !NextField(rest, mtime) || !NextField(rest, outcome) || !NextField(rest, setup) ||
        !NextField(rest, path) || !ParseNumber(device, key.device) ||
        !ParseNumber(inode, key.inode) || !ParseNumber(size, entry.size) ||
        !ParseNumber(mtime, entry.mtimeNs) || setup.size() > 16 ||
        !ParseNumber(setup, entry.record.setupDigest, 16) || !UnescapePath(path, entry.path)) {
      return false;
    }
    if (outcome == "done") {
      entry.record.outcome = StateOutcome::kDone;
    } else if (outcome == "failed") {
      entry.record.outcome = StateOutcome::kFailed;
    } else {
      return false;
    }
    entry.sequence = sequence_++;
    archives_.insert_or_assign(key, std::move(entry));
    return true;
  }
  if (tag == "ad") {
    std::string_view size, crc32, crc16;
    ContentFacts ad;
    if (!NextField(rest, size) || !NextField(rest, crc32) || !NextField(rest, crc16) ||
        crc32.size() > 8 || crc16.size() > 4 || !ParseNumber(size, ad.size) ||
        !ParseNumber(crc32, ad.crc32, 16) || !ParseNumber(crc16, ad.crc16, 16)) {
      return false;
    }
    TakeAd(ad);
    return true;
  }
  // The old format, "DIGEST SIZE MTIME-NS PATH", the path to the end of the line.
  std::string_view size, mtime;
  LegacyEntry entry;
  if (!IsDigestHex(tag) || !NextField(rest, size) || !NextField(rest, mtime) || rest.empty() ||
      !ParseNumber(size, entry.size) || !ParseNumber(mtime, entry.mtimeNs)) {
    return false;
  }
  entry.digestHex = tag;
  entry.sequence = sequence_++;
  legacy_.insert_or_assign(UnescapeOldPath(rest), std::move(entry));
  return true;
}

void StateFile::TakeAd(const ContentFacts& ad) {
  if (adSet_.insert(ad).second) ads_.push_back(ad);
}

const StateRecord* StateFile::Find(const std::string& realPath, const struct stat& info) const {
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const std::int64_t mtime = MtimeNs(info);
  const Entry* entry = nullptr;
  const LegacyEntry* legacy = nullptr;
  const auto it = archives_.find({static_cast<std::uint64_t>(info.st_dev), info.st_ino});
  if (it != archives_.end() && it->second.size == size && it->second.mtimeNs == mtime) {
    entry = &it->second;
  }
  if (!legacy_.empty()) {
    const auto old = legacy_.find(realPath);
    if (old != legacy_.end() && old->second.size == size && old->second.mtimeNs == mtime) {
      legacy = &old->second;
    }
  }
  if (entry != nullptr && (legacy == nullptr || entry->sequence > legacy->sequence)) {
    return &entry->record;
  }
  return legacy != nullptr ? &legacy->record : nullptr;
}

bool StateFile::Record(const std::string& realPath, const struct stat& info,
                       const StateRecord& record) {
  const Key key{static_cast<std::uint64_t>(info.st_dev), info.st_ino};
  Entry entry{static_cast<std::uint64_t>(info.st_size), MtimeNs(info), record, sequence_++,
              realPath};
  const std::string line =
      ArchiveLine(key.device, key.inode, entry.size, entry.mtimeNs, record, realPath);
  // Kept even when the line cannot be written: this batch does not do the archive twice.
  archives_.insert_or_assign(key, std::move(entry));
  return Append(line);
}

bool StateFile::RecordAd(const ContentFacts& ad) {
  if (adSet_.contains(ad)) return true;
  TakeAd(ad);
  return Append(AdLine(ad));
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
  fd_.Reset(
      open(path_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
  if (!fd_.valid()) return false;
  if (fstat(fd_.get(), &held) != 0 || !S_ISREG(held.st_mode)) {
    fd_.Reset();
    return false;
  }
  return true;
}

bool StateFile::Append(const std::string& line) {
  if (!OpenLock()) return false;
  const LockHold lock(lockFd_.get());
  if (!lock.held() || !OpenCurrentFile()) return false;
  struct stat info;
  if (fstat(fd_.get(), &info) != 0) return false;
  // After a line a crash cut, this one starts on a line of its own: only the cut one is lost.
  std::string text;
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
    ++lines_;
    return true;
  }
  // A line cut short by a full disk is taken back, so the file holds whole lines only.
  if (n > 0) {
    const int errnum = errno;
    if (ftruncate(fd_.get(), info.st_size) != 0) {
      // Nothing more to do: the next line starts on a line of its own.
    }
    errno = errnum;
  }
  return false;
}

std::string StateFile::CompactedText() const {
  // The old lines first: read again, a line of the new format for the same archive counts
  // over them, as it did.
  std::string text;
  for (const auto& [path, entry] : legacy_) {
    text += OldLine(entry.digestHex, entry.size, entry.mtimeNs, path);
  }
  for (const auto& [key, entry] : archives_) {
    text += ArchiveLine(key.device, key.inode, entry.size, entry.mtimeNs, entry.record, entry.path);
  }
  for (const ContentFacts& ad : ads_) text += AdLine(ad);
  return text;
}

void StateFile::CompactIfWorthIt() {
  if (lines_ <= 2 * (archives_.size() + legacy_.size()) + kSlackLines) return;
  if (!OpenLock()) return;
  const LockHold lock(lockFd_.get());
  if (!lock.held()) return;

  // Other batches may have appended since this one read the file: it is read again, under the
  // lock, and what this batch holds that the file lacks (a line it could not write) is kept.
  Archives archives = std::move(archives_);
  LegacyArchives legacy = std::move(legacy_);
  std::vector<ContentFacts> ads = std::move(ads_);
  const std::uint64_t lines = lines_;
  archives_.clear();
  legacy_.clear();
  ads_.clear();
  adSet_.clear();
  lines_ = 0;
  try {
    const UniqueFd fd = OpenForReading(path_);
    std::vector<std::string> notes;  // damaged lines go with the rewrite
    if (fd.valid()) ReadAll(fd.get(), notes);
  } catch (const std::exception&) {
    archives_ = std::move(archives);
    legacy_ = std::move(legacy);
    for (const ContentFacts& ad : ads) TakeAd(ad);
    lines_ = lines;
    return;
  }
  // What the file says counts over what only this batch holds.
  for (auto& [key, entry] : archives) {
    if (!archives_.contains(key)) {
      entry.sequence = 0;
      archives_.emplace(key, std::move(entry));
    }
  }
  for (auto& [path, entry] : legacy) {
    if (!legacy_.contains(path)) {
      entry.sequence = 0;
      legacy_.emplace(path, std::move(entry));
    }
  }
  for (const ContentFacts& ad : ads) TakeAd(ad);

  // An old line gets device and inode when its path still holds that archive.
  for (auto it = legacy_.begin(); it != legacy_.end();) {
    struct stat info;
    if (lstat(it->first.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) != it->second.size ||
        MtimeNs(info) != it->second.mtimeNs) {
      ++it;
      continue;
    }
    const Key key{static_cast<std::uint64_t>(info.st_dev), info.st_ino};
    const auto known = archives_.find(key);
    if (known == archives_.end() || known->second.sequence < it->second.sequence) {
      archives_.insert_or_assign(key, Entry{it->second.size, it->second.mtimeNs, it->second.record,
                                            it->second.sequence, it->first});
    }
    it = legacy_.erase(it);
  }

  const std::string text = CompactedText();
  try {
    // A new file beside it, on the disk before it is renamed over the old one: a crash
    // leaves the old file or the new one, never a part of either.
    ReplaceFileWhole(path_, text);
  } catch (const std::exception&) {
    return;  // the file stays as long as it was read
  }
  lines_ = archives_.size() + legacy_.size() + ads_.size();
}

}  // namespace hawklet::batch
