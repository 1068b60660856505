#include "batch/child_verdict.h"

#include <string.h>
#include <sys/wait.h>

#include <vector>

#include "archive/members.h"
#include "base/run_record.h"

namespace hawklet::batch {

namespace {

std::string FirstLine(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  if (line.size() > 160) line = line.substr(0, 157) + "...";
  return line;
}

// The last lines of what a program said, joined, for a verdict.
std::string Said(const std::string& errorOutput) {
  std::string text, line;
  std::vector<std::string> lines;
  for (char c : errorOutput) {
    if (c == '\n') {
      if (!line.empty()) lines.push_back(line);
      line.clear();
    } else if (c != '\r') {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  const std::size_t from = lines.size() > 2 ? lines.size() - 2 : 0;
  for (std::size_t i = from; i < lines.size(); ++i) {
    text += (text.empty() ? "" : " / ") + FirstLine(lines[i]);
  }
  return text;
}

std::string ProgramOf(const std::string& line) { return line.substr(0, line.find(' ')); }

// What a program's end says when it did not end well; nothing when it did.
std::optional<Verdict> Ended(const std::string& program, const ChildEnd& end,
                             const ChildLimits& limits) {
  if (!end.started) return Left(VerdictKind::kRefusedSetup, end.startProblem);
  const std::string said = Said(end.errorOutput);
  if (end.timedOut) {
    return Left(VerdictKind::kLimit, program + " ran past the time limit of " +
                                         std::to_string(limits.time.count() / 1000) + " s");
  }
  const int status = end.waitStatus;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  if (limits.dataBytes > 0 && SaysShortOfMemory(said)) {
    return Left(VerdictKind::kLimit, program + " ran short of memory under the limit of " +
                                         std::to_string(limits.dataBytes >> 20) + " MiB" +
                                         (said.empty() ? "" : ": " + said));
  }
  // A full disk is what the operator must know; the archiver's own words for it vary (lha's
  // are a Java stack trace).
  if (said.find("No space left") != std::string::npos || said.find("ENOSPC") != std::string::npos) {
    return Left(VerdictKind::kArchiverFailed,
                program + " ran out of room: no space left on the disk");
  }
  if (WIFSIGNALED(status)) {
    const char* name = sigabbrev_np(WTERMSIG(status));
    return Left(VerdictKind::kArchiverFailed, program + " was ended by SIG" + (name ? name : "?") +
                                                  (said.empty() ? "" : ": " + said));
  }
  return Left(VerdictKind::kArchiverFailed, program + " ended with status " +
                                                std::to_string(WEXITSTATUS(status)) +
                                                (said.empty() ? "" : ": " + said));
}

// A stop by a signal, told by hawklet's end or by its record.
std::optional<Verdict> Stopped(const ChildEnd& end, const RunRecord& record) {
  // A run the batch stopped is interrupted, whatever its command made of the signal.
  if (end.started && !end.timedOut) {
    if (Verdict own = VerdictFromStatus(end.waitStatus); own.kind == VerdictKind::kInterrupted)
      return own;
  }
  // hawklet as a worker goes on after an archive: its result tells a stop by a signal. One
  // the batch sent at the time limit is that limit, told by the command it ended.
  if (record.finished && record.errorNumber > 128 && !end.timedOut) {
    const char* name = sigabbrev_np(record.errorNumber - 128);
    return Verdict{VerdictKind::kInterrupted, record.errorNumber - 128,
                   std::string("hawklet ended by SIG") + (name ? name : "?")};
  }
  return std::nullopt;
}

// A program the batch stopped, having passed a signal on to it (passedOn, 0 for none), is
// interrupted whatever it made of the signal. 7zz says "Break signaled" and ends 255: no
// failure to keep it from the next run.
std::optional<Verdict> StoppedByTheBatch(const std::string& program, const ChildEnd& end,
                                         int passedOn) {
  if (passedOn == 0 || !end.started || end.timedOut) return std::nullopt;
  const char* name = sigabbrev_np(passedOn);
  return Verdict{VerdictKind::kInterrupted, passedOn,
                 program + " stopped by SIG" + (name ? name : "?")};
}

// The first command of the record that did not end well, told as its own end would be.
std::optional<Verdict> CommandFailed(const ChildEnd& end, const RunRecord& record,
                                     const ChildLimits& limits) {
  for (const CommandRecord& command : record.commands) {
    if (!command.ended) continue;
    if (command.bySignal || command.status != 0) {
      ChildEnd as = end;
      as.errorOutput = command.errorOutput;
      as.waitStatus = command.bySignal ? command.status : (command.status & 0xff) << 8;
      if (auto verdict = Ended(ProgramOf(command.line), as, limits)) return verdict;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Verdict> HawkletEnded(const ChildEnd& end, const ChildLimits& limits) {
  const RunRecord record = ParseRunRecord(end.record);
  if (auto stopped = Stopped(end, record)) return stopped;
  if (auto failed = CommandFailed(end, record, limits)) return failed;
  if (!end.started || end.timedOut) return Ended("hawklet", end, limits);
  Verdict own = VerdictFromStatus(end.waitStatus);
  if (own.kind != VerdictKind::kDone) {
    if (own.kind == VerdictKind::kHawkletError) {
      own.detail = record.doing.empty() ? Said(end.errorOutput) : "while " + record.doing;
    }
    return own;
  }
  if (!record.finished) return Left(VerdictKind::kHawkletError, "hawklet left no result");
  if (record.errorNumber != 0) {
    return Verdict{VerdictKind::kHawkletError, record.errorNumber, "while " + record.doing};
  }
  return std::nullopt;
}

std::optional<Verdict> DeleteEnded(const std::string& program, archive::ArchiveType type,
                                   const ChildEnd& end, const ChildLimits& limits, int passedOn) {
  std::optional<Verdict> verdict = Ended(program, end, limits);
  if (!verdict) return std::nullopt;
  if (auto stopped = StoppedByTheBatch(program, end, passedOn)) return stopped;
  if (std::string damage = archive::DamageTold(type, end.errorOutput); !damage.empty()) {
    return Left(VerdictKind::kDamaged, damage);
  }
  return verdict;
}

std::string BoardCommandEnded(const ChildEnd& end) {
  if (!end.started) return end.startProblem;
  if (end.timedOut) return "it passed the time limit";
  std::string said = end.errorOutput;
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
  said = said.substr(said.find_last_of('\n') + 1);
  std::string why;
  if (WIFSIGNALED(end.waitStatus)) {
    why = "ended by signal " + std::to_string(WTERMSIG(end.waitStatus));
  } else if (WIFEXITED(end.waitStatus) && WEXITSTATUS(end.waitStatus) != 0) {
    why = "ended with status " + std::to_string(WEXITSTATUS(end.waitStatus));
  } else {
    return "";
  }
  return said.empty() ? why : why + " (" + said + ")";
}

std::optional<Verdict> ListingStopped(bool readable, int passedOn) {
  if (readable || passedOn == 0) return std::nullopt;
  const char* name = sigabbrev_np(passedOn);
  return Verdict{VerdictKind::kInterrupted, passedOn,
                 std::string("its listing stopped by SIG") + (name ? name : "?")};
}

}  // namespace hawklet::batch
