// The main job: the delete pass and the ad insertion for one archive.
#pragma once

#include <cstdint>
#include <string>

#include "console/console.h"
#include "process/random.h"

namespace hawklet {

// Deletes the names of HAWKLET.DEL from the archive, then adds the master ad file under an ad
// entry of HAWKLET.LST chosen at random, with the archiver commands of HAWKLET.CFG. Gives the
// error number the exit line shows, 0 for none: an error while the setup files are read or the
// delete commands run, or while the master ad file is renamed, ends the processing there (with
// its row-19 message, if it has one), and doing, when given, gets what that error was doing.
// Any other error is thrown on.
std::uint16_t ProcessArchive(Console& console, RandomGenerator& random,
                             const std::string& archiveName, std::string* doing = nullptr);

}  // namespace hawklet
