// The state file: what the batch did to each archive, so a later batch passes over what has
// not changed since. An archive is known by device, inode, size and modification time, with a
// digest of its type's setup, and a failure by its mode and owner too. The master ads used
// were kept here by size and CRC before the setup's own record of them (AdRecord): they are
// still read, and written only where that record cannot be. Lines are appended under a lock, one an
// archive, and the file is compacted under the same lock by a whole-file replace. The file's
// first line names its version ("# hawklet-batch state v2"); a file of another version is set
// aside whole, its ads taken, and the batch starts over. One StateFile may be shared by the
// batch's threads: each method takes the object's own lock.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "archive/members.h"
#include "base/file_descriptor.h"

namespace hawklet::batch {

using archive::ContentFacts;

enum class StateOutcome : std::uint8_t { kDone, kFailed };

struct StateRecord {
  StateOutcome outcome = StateOutcome::kDone;
  std::uint64_t setupDigest = 0;
  // The board's comment and FILE_ID.DIZ lines a done archive holds (size 0: none of ours), by
  // their size and CRC-32: written in its line for the operator, not kept in memory (Find gives
  // them as none).
  ContentFacts comment{};
  ContentFacts diz{};
  // Whether it holds for the archive under the setup of this digest: a failure is tried
  // again once its setup is mended.
  bool HoldsUnder(std::uint64_t digest) const { return setupDigest == digest; }
};

// The state file's path with no link in it, where no other user may put one: each link on the
// way root's or the batch's user's, and every folder from the root down to the file's own
// either theirs and written by no one else, or sticky (as /tmp). The batch appends to the file
// and makes files beside it, so a place others may change would lead its writes anywhere.
// nullopt, with problem set, otherwise.
std::optional<std::string> SafeStatePath(const std::string& path, std::string& problem);

class StateFile {
 public:
  // Reads the file when it exists, in bounded memory; a damaged line is passed over and
  // appended to notes ("the state file's line 12 cannot be read; passed over"). A file of
  // another version gives one note, and only its ads are read: the first write sets it aside.
  // Throws BatchError when the file or its lock is no plain file, or the file cannot be read.
  StateFile(std::string path, std::vector<std::string>& notes);
  StateFile(const StateFile&) = delete;
  StateFile& operator=(const StateFile&) = delete;

  // The record for the file as it is now (same device, inode, size and modification time).
  std::optional<StateRecord> Find(const struct stat& info) const;
  // Appends the archive as it is now; false when the file cannot be written.
  bool Record(const std::string& realPath, const struct stat& info, const StateRecord& record);

  // Every master ad used so far, and recording one (once; false when it cannot be written).
  std::vector<ContentFacts> Ads() const;
  bool RecordAd(const ContentFacts& ad);

  // Rewrites the file with one line a known archive, when it holds many more lines than that.
  void CompactIfWorthIt();

  const std::string& path() const { return path_; }

 private:
  struct Key {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const noexcept;  // noexcept: no hash kept a node
  };
  struct AdHash {
    std::size_t operator()(const ContentFacts& ad) const noexcept;
  };
  // An archive as a line of the file knows it, packed: a batch of 100,000 archives holds as
  // many. Its path stays in the file only: a compaction takes it from the line itself.
  struct Entry {
    std::uint64_t size = 0;
    std::int64_t mtimeNs = 0;
    std::uint64_t setupDigest = 0;
    std::uint32_t sequence = 0;  // its place among the archive lines, so the later of two counts
    std::uint32_t access = 0;    // a failure's mode and owner, as AccessKey gives them; 0: any
    StateOutcome outcome = StateOutcome::kDone;
    StateRecord record() const { return {outcome, setupDigest}; }
  };
  using Archives = std::unordered_map<Key, Entry, KeyHash>;
  // One line of the file as read: what it says, by its kind.
  struct Line {
    enum class Kind { kArchive, kAd } kind = Kind::kAd;
    Key key;
    Entry entry;
    std::string path;  // the line's path, its escapes undone
    ContentFacts ad;
  };
  // Reads one line; false when it is damaged.
  static bool Parse(std::string_view text, Line& line);

  // Takes in the file open at fd, by its version; gives the notes on what was passed over.
  // False for a file of another version, of which only the ads are taken.
  bool ReadFile(int fd, std::vector<std::string>& notes);
  // Takes in the lines of the file open at fd; gives the notes on what was passed over.
  void ReadAll(int fd, std::vector<std::string>& notes);
  // Takes in only the ad lines of the file of another version open at fd.
  void TakeAdsOf(int fd);
  // Takes one line in; false when it is damaged.
  bool TakeLine(std::string_view line);
  void TakeAd(const ContentFacts& ad);
  // Appends one line under the lock, to the file that is at the path now.
  bool Append(const std::string& line);
  bool OpenLock();
  bool OpenCurrentFile();
  // Renames the file of another version at the path, its first line given, to the name of
  // its version beside it; false when it cannot be.
  bool SetAside(std::string_view firstLine) const;
  // Writes the compacted file from the one open at from (or none, -1), read again line by
  // line with its archive lines numbered from base: the version line, the last line of each
  // archive, then the lines this batch could not write, then the ads.
  bool WriteCompacted(int from, int to, std::uint32_t base);
  // What the compacted file holds of one archive line read again, numbered at: the line
  // itself when it is its archive's last.
  void CompactArchiveLine(std::string_view text, const Line& line, std::uint32_t at,
                          std::string& out) const;

  std::string path_;
  std::string lockPath_;
  mutable std::mutex mutex_;  // over all that follows, for the batch's threads
  Archives archives_;
  std::vector<ContentFacts> ads_;
  std::unordered_set<ContentFacts, AdHash> adSet_;
  std::vector<std::string> unwritten_;  // lines of this batch the file may lack
  std::uint64_t lines_ = 0;             // lines in the file as far as this batch knows
  std::uint32_t sequence_ = 0;          // the next line's place
  bool otherVersion_ = false;           // the file read was of another version: set it aside
  UniqueFd fd_;                         // the file appended to, while it is the one at the path
  UniqueFd lockFd_;
};

}  // namespace hawklet::batch
