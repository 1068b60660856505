// Numbered errors: every failing operation raises one of these instead of returning.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace hawklet {

// The error numbers the program raises.
enum ErrorNumber : std::uint16_t {
  kIllegalFunctionCall = 5,
  kOutOfMemory = 7,
  kFileNotFound = 53,
  kBadFileMode = 54,
  kDeviceIoError = 57,
  kFileAlreadyExists = 58,
  kDiskFull = 61,
  kInputPastEndOfFile = 62,
  kBadFileName = 64,
  kTooManyFiles = 67,
  kPermissionDenied = 70,
  kDiskNotReady = 71,
  kDiskMediaError = 72,
  kRenameAcrossDisks = 74,
  kPathFileAccessError = 75,
  kPathNotFound = 76,
};

// Illegal function call is the number of several unrelated causes; each raise names its own,
// and the user sees the one number and text for all of them.
inline constexpr ErrorNumber kCommandLineTooLong = kIllegalFunctionCall;    // over the longest line
inline constexpr ErrorNumber kEmptyArchiverCommand = kIllegalFunctionCall;  // in HAWKLET.CFG
inline constexpr ErrorNumber kInterpreterNotFound = kIllegalFunctionCall;   // COMSPEC, along PATH
inline constexpr ErrorNumber kCommandNotStarted = kIllegalFunctionCall;     // no pipe, no process
inline constexpr ErrorNumber kRenameFailed = kIllegalFunctionCall;  // for a cause without a number
inline constexpr ErrorNumber kBadWorkerRequest = kIllegalFunctionCall;  // unreadable, or no archive
inline constexpr ErrorNumber kConsoleArgumentOutOfRange = kIllegalFunctionCall;

// An error number, its text, and what it usually means when hawklet ends with it.
struct ErrorFacts {
  ErrorNumber number;
  const char* text;
  const char* meaning;  // "see hawklet(1)" where no one cause stands out
};
// Every number the program raises, once, in ascending order. For tests, which go through them all.
std::span<const ErrorFacts> KnownErrors();

// The text of an error number; "Unprintable error" for a number without one.
const char* ErrorText(std::uint16_t number);
// What an error number usually means, in a few words; "see hawklet(1)" for one without.
const char* ErrorMeaning(std::uint16_t number);

// A raised error: its number and what the program was doing when it arose, in words a user
// understands ("opening HAWKLET.CFG"), for the error report.
class Error : public std::runtime_error {
 public:
  Error(std::uint16_t number, std::string doing);
  std::uint16_t number() const { return number_; }
  const std::string& doing() const { return doing_; }

 private:
  std::uint16_t number_;
  std::string doing_;
};

// Where a file-system call failed, which decides the number an errno maps to.
enum class FileStep { kOpenForReading, kCreate, kDataMoving };

// True when the directory a path names its file in exists (always, for a bare name).
bool DirectoryOfPathExists(const std::string& path);

// The error number for a failed file-system call on path: a missing file is 53 when its
// directory exists and 76 when it does not.
std::uint16_t FileErrorNumber(int errnum, FileStep step, const std::string& path);

// Raises the error for a failed file-system call on path; errnum is the call's errno.
[[noreturn]] void RaiseFileError(int errnum, FileStep step, const std::string& path,
                                 std::string doing);

}  // namespace hawklet
