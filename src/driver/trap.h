// The error trap: the file trap over the setup file reads, the rename trap over the rename of
// the master ad file. A trap prints its row-19 message and hands over to the exit step.
#pragma once

#include <cstdint>
#include <string>

#include "base/errors.h"

namespace hawklet {

class Console;

// Thrown by a trap to reach the exit step with the pending error number set.
struct HandOver {};

enum class TrapKind { kNone, kFile, kRename };

class ErrorTrap {
 public:
  explicit ErrorTrap(Console& console) : console_(console) {}

  void MakeFileTrapActive() { active_ = TrapKind::kFile; }
  void MakeRenameTrapActive() { active_ = TrapKind::kRename; }
  void LeaveNoTrapActive() { active_ = TrapKind::kNone; }
  TrapKind active() const { return active_; }

  // Runs one step of a covered stretch. An error it raises goes to the active trap, which
  // either lets the program go on after the step or hands over to the exit step. With no trap
  // active, or from inside the trap's own steps, the error goes on to the untrapped report.
  template <class Step>
  void Cover(Step&& step) {
    try {
      step();
    } catch (const Error& error) {
      Receive(error);
    }
  }

  // The number the exit step prints; 0 for none.
  std::uint16_t pendingError() const { return pendingError_; }
  void SetPendingError(std::uint16_t number) { pendingError_ = number; }

  std::string fileTag;       // "CFG", "DEL" or "LST": the file the processing is reading
  bool editorMode = false;   // set while the setup editor runs
  bool fileMissing = false;  // a setup file was missing in editor mode

 private:
  void Receive(const Error& error);

  Console& console_;
  TrapKind active_ = TrapKind::kNone;
  bool handlerRunning_ = false;
  std::uint16_t pendingError_ = 0;
};

}  // namespace hawklet
