#include "batch/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace hawklet::batch {
namespace {

std::int64_t MtimeNs(const struct stat& info) {
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

std::uint64_t DigestPrefix(const Digest& digest) {
  std::uint64_t prefix = 0;
  for (int i = 0; i < 8; ++i) prefix = prefix << 8 | digest[i];
  return prefix;
}

// A path on one line: a backslash and a line feed are written escaped.
std::string EscapePath(const std::string& path) {
  std::string text;
  for (char c : path) {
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

std::string UnescapePath(std::string_view text) {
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

}  // namespace

std::uint64_t PathKey(const std::string& path) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : path) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

StateFile::StateFile(std::string path) : path_(std::move(path)) {
  // Opened without waiting and looked at first: a FIFO or a device of the name would hang
  // the batch before it began.
  const int fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;  // none yet: it is made by the first record
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    throw std::runtime_error("the state file " + path_ + " is not a plain file");
  }
  std::FILE* in = fdopen(fd, "rb");
  if (in == nullptr) {
    close(fd);
    throw std::runtime_error("the state file " + path_ + " cannot be read");
  }
  // Room for every line at once: a vector that doubles as it grows would hold it twice.
  std::size_t lines = 0;
  for (int c; (c = std::getc(in)) != EOF;) lines += c == '\n';
  entries_.reserve(lines + 1);
  std::rewind(in);
  char* buffer = nullptr;
  std::size_t capacity = 0;
  // "DIGEST SIZE MTIME-NS PATH": the digest's first 16 hex digits are enough to compare.
  for (ssize_t n; (n = getline(&buffer, &capacity, in)) >= 0;) {
    std::string line(buffer, static_cast<std::size_t>(n));
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    unsigned long long prefix = 0, size = 0;
    long long mtime = 0;
    int consumed = 0;
    if (std::sscanf(line.c_str(), "%16llx%*48[0-9a-f] %llu %lld %n", &prefix, &size, &mtime,
                    &consumed) != 3 ||
        consumed == 0) {
      continue;
    }
    const std::string real = UnescapePath(std::string_view(line).substr(consumed));
    entries_.push_back(
        {PathKey(real), size, mtime, prefix, static_cast<std::uint32_t>(entries_.size())});
  }
  std::free(buffer);
  std::fclose(in);
  // The last line recorded for a path is the one that counts; kept in place, one a path.
  // Sorted in place by path and line (a stable sort would take a buffer as large again).
  std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
    return a.pathKey != b.pathKey ? a.pathKey < b.pathKey : a.line < b.line;
  });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (i + 1 < entries_.size() && entries_[i + 1].pathKey == entries_[i].pathKey) continue;
    entries_[kept++] = entries_[i];
  }
  entries_.resize(kept);
}

StateFile::~StateFile() {
  if (fd_ >= 0) close(fd_);
}

const StateFile::Entry* StateFile::Find(const std::string& realPath) const {
  const std::uint64_t key = PathKey(realPath);
  for (auto it = added_.rbegin(); it != added_.rend(); ++it) {
    if (it->pathKey == key) return &*it;
  }
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                   [](const Entry& e, std::uint64_t k) { return e.pathKey < k; });
  return it != entries_.end() && it->pathKey == key ? &*it : nullptr;
}

bool StateFile::MayKnow(const std::string& realPath, const struct stat& info) const {
  const Entry* entry = Find(realPath);
  return entry != nullptr && entry->size == static_cast<std::uint64_t>(info.st_size) &&
         entry->mtimeNs == MtimeNs(info);
}

bool StateFile::Knows(const std::string& realPath, const struct stat& info,
                      const Digest& digest) const {
  const Entry* entry = Find(realPath);
  return MayKnow(realPath, info) && entry->digestPrefix == DigestPrefix(digest);
}

bool StateFile::Record(const std::string& realPath, const struct stat& info, const Digest& digest) {
  added_.push_back({PathKey(realPath), static_cast<std::uint64_t>(info.st_size), MtimeNs(info),
                    DigestPrefix(digest), 0});
  if (fd_ < 0) {
    fd_ = open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) return false;
  }
  // One write a line: batches that share the file append whole lines.
  const std::string line = HexDigest(digest) + " " + std::to_string(info.st_size) + " " +
                           std::to_string(MtimeNs(info)) + " " + EscapePath(realPath) + "\n";
  for (;;) {
    const ssize_t n = write(fd_, line.data(), line.size());
    if (n < 0 && errno == EINTR) continue;
    return n == static_cast<ssize_t>(line.size());
  }
}

}  // namespace hawklet::batch
