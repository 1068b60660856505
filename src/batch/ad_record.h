// The ads a setup has used, kept beside its files (hawklet-batch.ads in the setup root), so
// every batch over the setup knows every earlier ad whatever its state file, and an archive
// holding one is not given a second. A small text file, its version on its first line:
//
//   hawklet-batch ads v1
//   ad SIZE CRC32 CRC16          an ad in use or used before
//   forgotten SIZE CRC32 CRC16   one the operator forgot: no longer taken for ours
//
// Lines are appended, and the file rewritten, under a lock on the setup root itself (flock on
// the folder), so the record needs no file of its own to lock and readers need no lock.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/members.h"

namespace hawklet::batch {

using archive::ContentFacts;

// What a record keeps, in a file of its own each: the ads, and in the same form the board's
// comments and FILE_ID.DIZ lines (board_text.h), so an earlier text is known as an earlier ad.
struct RecordKind {
  const char* fileName;
  const char* versionPrefix;  // the first line less its version's number
  const char* word;           // what a line of it starts with: "ad"
  const char* what;           // as a note names it: "the ad record"
};
inline constexpr RecordKind kAdRecordKind{"hawklet-batch.ads", "hawklet-batch ads v", "ad",
                                          "the ad record"};
inline constexpr RecordKind kCommentRecordKind{"hawklet-batch.comments", "hawklet-batch comments v",
                                               "comment", "the comment record"};
inline constexpr RecordKind kDizRecordKind{"hawklet-batch.diz", "hawklet-batch diz v", "diz",
                                           "the FILE_ID.DIZ record"};

class AdRecord {
 public:
  static constexpr const char* kFileName = kAdRecordKind.fileName;

  // Reads the record of the setup root, when there is one; what is wrong with it is appended
  // to notes (a damaged line, a version this program does not know).
  AdRecord(std::string root, std::vector<std::string>& notes)
      : AdRecord(std::move(root), kAdRecordKind, notes) {}
  AdRecord(std::string root, const RecordKind& kind, std::vector<std::string>& notes);

  // The ads in the record, not forgotten, in the order they were first used.
  const std::vector<ContentFacts>& Ads() const { return ads_; }
  // True for an ad the record holds, forgotten or not.
  bool Knows(const ContentFacts& ad) const;
  bool Forgot(const ContentFacts& ad) const;

  enum class Added { kAlready, kRecorded, kCannot };
  // Records the ad as in use (again, if it was forgotten); kCannot, with why set, when the
  // record may not be written here (a setup root of another user, a newer version's file).
  Added Add(const ContentFacts& ad);
  // Forgets an ad, named by its place in Ads() (from 1) or by its CRC-32 in hex, and gives it.
  // Throws BatchError when none is so named or the record cannot be written.
  ContentFacts Forget(const std::string& which);

  const std::string& path() const { return path_; }
  // Why the last change could not be made: Add's kCannot.
  const std::string& why() const { return why_; }

 private:
  struct Known {
    ContentFacts ad;
    bool forgotten = false;
  };
  // Takes in the record as the file holds it now; notes get what is wrong with it.
  void Read(std::vector<std::string>* notes);
  // Runs change with the root locked and the file read again; false when it may not be done.
  template <typename Change>
  bool Locked(const Change& change);
  std::string VersionNote(std::string_view line) const;
  void Take(const ContentFacts& ad, bool forgotten);
  void Rebuild();

  const RecordKind& kind_;
  std::string versionLine_;
  std::string root_;
  std::string path_;
  std::vector<Known> known_;  // every ad the file names, each once, by its last line
  std::vector<ContentFacts> ads_;
  bool foreign_ = false;  // a version this program does not write: read, never written
  std::string why_;
};

}  // namespace hawklet::batch
