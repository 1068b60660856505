#include "batch/ad_record.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "base/errors.h"
#include "base/file_descriptor.h"
#include "base/replace_file.h"
#include "batch/batch_error.h"

namespace hawklet::batch {

using archive::ContentFacts;

namespace {

// A record of ads is a few lines; more than this is no record of ours, and is not read whole.
constexpr std::size_t kLongest = std::size_t{1} << 20;

template <typename Number>
bool ParseNumber(std::string_view field, Number& value, int base = 10) {
  if (field.empty() || field[0] == '+' || field[0] == '-') return false;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value, base);
  return error == std::errc() && end == field.data() + field.size();
}

// "ad SIZE CRC32 CRC16" or "forgotten SIZE CRC32 CRC16" (the kind's word for "ad"); false for
// anything else.
bool ParseAdLine(std::string_view line, std::string_view word, ContentFacts& ad, bool& forgotten) {
  std::string_view fields[4];
  std::size_t count = 0;
  while (!line.empty() && count < 4) {
    const std::size_t space = line.find(' ');
    fields[count++] = line.substr(0, space);
    line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  }
  if (count != 4 || !line.empty()) return false;
  if (fields[0] != word && fields[0] != "forgotten") return false;
  forgotten = fields[0] == "forgotten";
  return fields[2].size() <= 8 && fields[3].size() <= 4 && ParseNumber(fields[1], ad.size) &&
         ParseNumber(fields[2], ad.crc32, 16) && ParseNumber(fields[3], ad.crc16, 16);
}

std::string AdLine(const char* word, const ContentFacts& ad, bool forgotten) {
  char text[80];
  std::snprintf(text, sizeof text, "%s %llu %08x %04x\n", forgotten ? "forgotten" : word,
                static_cast<unsigned long long>(ad.size), static_cast<unsigned>(ad.crc32),
                static_cast<unsigned>(ad.crc16));
  return text;
}

// The file's bytes, or "" when there is none; a FIFO or a device of the name is never opened
// for a wait.
std::string ReadRecord(const std::string& path) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat info;
  if (!fd.valid() || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return "";
  std::string text;
  char buffer[4096];
  ssize_t n;
  while (text.size() < kLongest &&
         ((n = read(fd.get(), buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))) {
    if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// Holds a lock on the setup root from its taking until it goes.
class RootLock {
 public:
  explicit RootLock(const std::string& root)
      : fd_(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    while (fd_.valid() && flock(fd_.get(), LOCK_EX) != 0) {
      if (errno != EINTR) fd_.Reset();
    }
  }
  bool held() const { return fd_.valid(); }

 private:
  UniqueFd fd_;  // closing it lets the lock go
};

}  // namespace

AdRecord::AdRecord(std::string root, const RecordKind& kind, std::vector<std::string>& notes)
    : kind_(kind),
      versionLine_(std::string(kind.versionPrefix) + "1"),
      root_(std::move(root)),
      path_(root_ + "/" + kind.fileName) {
  Read(&notes);
}

// The note on a first line that is not this version's, or "" for ours.
std::string AdRecord::VersionNote(std::string_view line) const {
  const std::string_view prefix = kind_.versionPrefix;
  if (line == versionLine_) return "";
  return std::string(kind_.what) + " " + path_ + " is " +
         (line.starts_with(prefix) ? "of version " + std::string(line.substr(prefix.size() - 1))
                                   : std::string("no record of this version")) +
         ": its ads are read, and it is left as it is";
}

void AdRecord::Take(const ContentFacts& ad, bool forgotten) {
  const auto it = std::find_if(known_.begin(), known_.end(),
                               [&](const Known& known) { return known.ad == ad; });
  if (it == known_.end()) {
    known_.push_back({ad, forgotten});
  } else {
    it->forgotten = forgotten;
  }
}

void AdRecord::Read(std::vector<std::string>* notes) {
  known_.clear();
  foreign_ = false;
  const std::string text = ReadRecord(path_);
  std::size_t damaged = 0, firstDamaged = 0, number = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    // A last line without its line feed is one being written, or one a crash cut.
    if (end == std::string::npos) break;
    std::string_view line(text.data() + at, end - at);
    at = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (++number == 1) {
      // Another version's file, or none of ours: its ad lines count all the same (an ad
      // missed is a second ad in an archive), but it is not written over.
      const std::string note = VersionNote(line);
      foreign_ = !note.empty();
      if (foreign_ && notes != nullptr) notes->push_back(note);
      if (line.starts_with(kind_.versionPrefix)) continue;
    }
    ContentFacts ad;
    bool forgotten = false;
    if (ParseAdLine(line, kind_.word, ad, forgotten)) {
      Take(ad, forgotten);
    } else if (!foreign_ && damaged++ == 0) {
      // A later version's own lines are its own; in ours they are damage.
      firstDamaged = number;
    }
  }
  if (damaged > 0 && notes != nullptr) {
    notes->push_back(std::string(kind_.what) + " " + path_ + ": " +
                     (damaged == 1 ? "line " + std::to_string(firstDamaged) + " cannot be read"
                                   : std::to_string(damaged) + " lines cannot be read (the first " +
                                         "is line " + std::to_string(firstDamaged) + ")") +
                     "; passed over");
  }
  Rebuild();
}

void AdRecord::Rebuild() {
  ads_.clear();
  for (const Known& known : known_) {
    if (!known.forgotten) ads_.push_back(known.ad);
  }
}

bool AdRecord::Knows(const ContentFacts& ad) const {
  return std::any_of(known_.begin(), known_.end(),
                     [&](const Known& known) { return known.ad == ad; });
}

bool AdRecord::Forgot(const ContentFacts& ad) const {
  return std::any_of(known_.begin(), known_.end(),
                     [&](const Known& known) { return known.ad == ad && known.forgotten; });
}

template <typename Change>
bool AdRecord::Locked(const Change& change) {
  const RootLock lock(root_);
  if (!lock.held()) {
    why_ = std::string("the setup root cannot be locked: ") + std::strerror(errno);
    return false;
  }
  // Another batch may have written it since it was read.
  Read(nullptr);
  if (foreign_) {
    why_ = "it is of another version";
    return false;
  }
  return change();
}

AdRecord::Added AdRecord::Add(const ContentFacts& ad) {
  if (std::find(ads_.begin(), ads_.end(), ad) != ads_.end()) return Added::kAlready;
  Added added = Added::kCannot;
  const bool done = Locked([&] {
    if (std::find(ads_.begin(), ads_.end(), ad) != ads_.end()) {
      added = Added::kAlready;
      return true;
    }
    UniqueFd fd(open(path_.c_str(),
                     O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
    struct stat info;
    if (!fd.valid() || fstat(fd.get(), &info) != 0) {
      why_ = std::strerror(errno);
      return false;
    }
    if (!S_ISREG(info.st_mode)) {
      why_ = "it is not a plain file";
      return false;
    }
    // One write, so a reader sees the whole line or none of it; after a line a crash cut,
    // on a line of its own.
    std::string text = info.st_size == 0 ? versionLine_ + "\n" : "";
    char last = '\n';
    if (info.st_size > 0 && pread(fd.get(), &last, 1, info.st_size - 1) != 1) last = '\n';
    if (last != '\n') text += '\n';
    text += AdLine(kind_.word, ad, false);
    if (!WriteAll(fd.get(), text)) {
      why_ = std::strerror(errno);
      return false;
    }
    added = Added::kRecorded;
    return true;
  });
  if (!done) added = Added::kCannot;
  // Known to this batch even when it could not be written.
  if (added != Added::kAlready || !done) {
    Take(ad, false);
    Rebuild();
  }
  return added;
}

ContentFacts AdRecord::Forget(const std::string& which) {
  const auto named = [&]() -> const ContentFacts* {
    // Eight hex digits are a CRC, as --ads shows it; anything shorter a place in the list.
    if (which.size() != 8) {
      std::size_t place = 0;
      if (!ParseNumber(which, place) || place < 1 || place > ads_.size()) return nullptr;
      return &ads_[place - 1];
    }
    std::uint32_t crc = 0;
    if (!ParseNumber(which, crc, 16)) return nullptr;
    const auto it = std::find_if(ads_.begin(), ads_.end(),
                                 [&](const ContentFacts& ad) { return ad.crc32 == crc; });
    return it == ads_.end() ? nullptr : &*it;
  };
  ContentFacts forgotten;
  const bool done = Locked([&] {
    const ContentFacts* ad = named();
    if (ad == nullptr) {
      why_ = "the record holds no ad " + which + " (hawklet-batch --ads lists them)";
      return false;
    }
    forgotten = *ad;
    for (Known& known : known_) known.forgotten = known.forgotten || known.ad == forgotten;
    std::string text = versionLine_ + "\n";
    for (const Known& known : known_) text += AdLine(kind_.word, known.ad, known.forgotten);
    try {
      ReplaceFileWhole(path_, text);
    } catch (const Error& error) {
      why_ = std::string(ErrorText(error.number())) + " while " + error.doing();
      Read(nullptr);
      return false;
    }
    Rebuild();
    return true;
  });
  if (!done) throw BatchError(why_);
  return forgotten;
}

}  // namespace hawklet::batch
