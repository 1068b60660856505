// The main job: the delete pass and the ad insertion for one archive.
#pragma once

#include <string>

#include "driver/run.h"

namespace hawklet {

// Deletes the names of HAWKLET.DEL from the archive, then adds the master ad file under an ad
// entry of HAWKLET.LST chosen at random, with the archiver commands of HAWKLET.CFG.
void ProcessArchive(RunContext& run, const std::string& archiveName);

}  // namespace hawklet
