// The main job: the delete pass and the ad insertion for one archive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "console/console.h"
#include "process/random.h"

namespace hawklet {

// The exit status of a run that completed but whose add command ended with a status other than
// 0, or by a signal: the ad may not be in the archive. Clear of the error numbers (5 to 76,
// with room for more), of the shell's own 126 and 127, and of 128 + signal.
inline constexpr int kAddFailedStatus = 100;

// An add command that did not end well, for the lines under the completion line.
struct AddFailure {
  std::string line;  // the command line, as the shell reads it without its discard
  bool bySignal = false;
  int status = 0;        // its exit status, or the signal that ended it
  std::string lastLine;  // the last line it wrote, never shown while it ran
};

// Deletes the names of HAWKLET.DEL from the archive, then adds the master ad file under an ad
// entry of HAWKLET.LST chosen at random, with the archiver commands of HAWKLET.CFG. Gives the
// error number the exit line shows, 0 for none: an error while the setup files are read or the
// delete commands run, or while the master ad file is renamed, ends the processing there (with
// its row-19 message, if it has one), and doing, when given, gets what that error was doing.
// Any other error is thrown on. What a delete command makes of its name is not read (a name
// the archive does not hold is normal); an add command that fails is told in addFailure, when
// given, once the master ad file has its own name again.
std::uint16_t ProcessArchive(Console& console, RandomGenerator& random,
                             const std::string& archiveName, std::string* doing = nullptr,
                             std::optional<AddFailure>* addFailure = nullptr);

// The add command's failure under the completion line, from column 1: on row 23 how it ended
// and the command, on row 24 its last line of output, each cut to the row. Names and output are
// shown by their glyphs, so nothing the archiver wrote reaches the terminal as a control code.
void ShowAddFailure(Console& console, const AddFailure& failure);

// How the record and the exit line's neighbours tell it: "the add command ended with status 12".
std::string AddFailureText(const AddFailure& failure);

}  // namespace hawklet
