// The record hawklet writes for whoever started it, when HAWKLET_RECORD_FD names an open
// descriptor: each command it started and how it ended, and the run's result. The batch reads
// it as data instead of reading back a screen transcript.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hawklet {

// The environment variable that names the descriptor.
inline constexpr const char* kRecordFdVariable = "HAWKLET_RECORD_FD";

struct CommandRecord {
  std::string line;         // the command line as started
  pid_t processGroup = 0;   // the group the command ran in
  bool ended = false;       // false: started, and the record ends before it ended
  bool bySignal = false;    // ended by a signal (status is the signal's number)
  int status = 0;           // its exit status or signal
  std::string errorOutput;  // what it wrote to standard error (at most a few KiB kept)
};

struct RunRecord {
  std::vector<CommandRecord> commands;
  bool finished = false;  // the result line was written
  // The run's exit status: 0 when it completed with its add done, else the error number, 128 +
  // signal, or 100 for a completed run whose add command failed.
  std::uint16_t errorNumber = 0;
  std::string doing;  // what the run was doing when the error came, or how its add failed
};

// One record line each; text fields escaped so that a line is one line.
std::string StartLine(pid_t processGroup, std::string_view commandLine);
std::string EndLine(bool bySignal, int status, std::string_view errorOutput);
std::string ResultLine(std::uint16_t errorNumber, std::string_view doing);

// Reads what a run wrote; lines it cannot read are passed over.
RunRecord ParseRunRecord(std::string_view text);

// The variable that names the descriptor a worker reads its requests from (honoured only with
// a record to answer them in).
inline constexpr const char* kWorkerFdVariable = "HAWKLET_WORKER_FD";

// One archive for a worker: the folder it is processed in (the setup files' one) and its name
// there, as `hawklet ARCHIVE` run in that folder would take it.
struct ArchiveRequest {
  std::string folder;
  std::string archive;
};

// "FOLDER<TAB>ARCHIVE\n", both fields escaped as the record's text fields are.
std::string RequestLine(std::string_view folder, std::string_view archive);
// A request line without its line end; nothing for one that cannot be read.
std::optional<ArchiveRequest> ParseRequest(std::string_view line);

}  // namespace hawklet
