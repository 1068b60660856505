// The verdict every archive of a batch gets, and what each kind means to an operator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace hawklet::batch {

enum class VerdictKind {
  kDone,            // processed, and the listing shows the result
  kAlreadyDone,     // holds one of the ad entries already
  kUnchanged,       // the state file knows it, unchanged since it was processed
  kPassedOver,      // no archive and its name claims none (FILES.BBS), a set's volume, a document
  kNotArchive,      // named like an archive but none inside, or not a regular file, or missing
  kDamaged,         // an archive type, but it cannot be read
  kEncrypted,       // its names cannot be read without the password
  kReadOnly,        // no one may write it; left as it is
  kRefusedSetup,    // no setup folder for its type
  kBusy,            // another batch is processing it right now
  kHawkletError,    // hawklet ended with an error number
  kArchiverFailed,  // the check of the result failed, or an archiver run did
  kNoAccess,        // the batch may not read or write it, or its path is too long to reach
  kEntriesTaken,    // it holds every ad entry's name already, none is free for the ad
  kFailedBefore,    // it failed under this setup before and has not changed since
  kLimit,           // an archiver run passed the time or memory limit
  kInterrupted,     // stopped by a signal before it ended
  kCount,           // no kind: how many there are, each with its row in verdict.cc
};

inline constexpr std::size_t kVerdictKinds = static_cast<std::size_t>(VerdictKind::kCount);

struct Verdict {
  VerdictKind kind = VerdictKind::kDone;
  int errorNumber = 0;  // for kHawkletError; the signal for kInterrupted when known
  std::string detail;   // a few words on why
};

// The verdict of a job that ends with the archive left as it was, and why.
inline Verdict Left(VerdictKind kind, std::string why) { return {kind, 0, std::move(why)}; }

// True for the kinds that make the batch's status 1.
bool IsFailure(VerdictKind kind);
// True for a failure that stays while the file and the setup stay as they are: not a busy
// archive or an interrupted run, which the next run may find otherwise.
bool IsLasting(VerdictKind kind);
// A short stable word for plain lines, JSON and the summary: "done", "hawklet-error", ...
const char* VerdictName(VerdictKind kind);
// The verdict as an operator reads it: "hawklet error 58 (File already exists: an ad entry's
// name is taken or the directory is not writable)".
std::string DescribeVerdict(const Verdict& verdict);

// The verdict for hawklet's exit status; kDone when it completed (the listing decides more).
Verdict VerdictFromStatus(int waitStatus);

}  // namespace hawklet::batch
