// One setup folder of the root (zip/, 7z/, ...): its values, read as hawklet reads them, and
// the problems that would make hawklet refuse or misread them, each with its file and line.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/members.h"
#include "batch/board_setup.h"
#include "batch/setup_reads.h"

namespace hawklet::batch {

// "zip/HAWKLET.CFG line 1: the add command is empty"
struct SetupProblem {
  std::string where;
  std::string message;
  std::string Text() const { return where + ": " + message; }
};

struct TypeSetup {
  std::string type;    // the folder's name: "zip", "7z", ...
  std::string folder;  // its path
  std::string addCommand;
  std::string deleteCommand;
  std::string masterAdFile;
  // HAWKLET.CFG as it was read: what every worker's copy holds, so hawklet runs the commands
  // and takes the ad this setup says however the file changes during the run.
  std::string config;
  // Where each of the files a folder may take from the setup root was found: the folder's own,
  // else the root's; "" where none was looked for.
  std::string masterAdPath;
  std::string entriesPath;
  std::string deletesPath;
  // The master ad file a run copies.
  std::string MasterAdPath() const {
    return masterAdPath.empty() ? folder + "/" + masterAdFile : masterAdPath;
  }
  std::vector<std::string> adEntries;    // the entries that name a file
  std::vector<std::string> deleteNames;  // up to the first empty one
  bool hasImage = false;                 // the folder holds its own HAWKLET.001
  BoardSetup board;                      // the board's comment and FILE_ID.DIZ lines
  // Worth the operator's look but no reason to refuse the setup: an entry with a blank or tab
  // at either end, a delete name the archivers would take as a wildcard.
  std::vector<SetupProblem> notes;
};

// The files a type folder without its own takes from the setup root: the master ad file (by
// the name its HAWKLET.CFG gives), HAWKLET.LST and HAWKLET.DEL. HAWKLET.CFG is a folder's own.
// The path of name for the folder: its own file when it has an entry of that name, else the
// shared root's ("" for none).
std::string SharedOrOwn(const std::string& folder, const std::string& sharedRoot,
                        const std::string& name);

// Reads the folder and checks it, taking from sharedRoot (when not "") each shared file it
// has none of; problems are appended, and the values read are returned (only trustworthy when
// no problem was appended), with their notes.
// The folders of one root loaded through one SetupReads read each of the root's files once.
TypeSetup LoadTypeSetup(const std::string& type, const std::string& folder,
                        std::vector<SetupProblem>& problems, const std::string& sharedRoot,
                        SetupReads& reads);

// Appends a problem for each command line that would pass 124 characters for an archive name
// of this length (the private name an archive is worked on under).
void CheckCommandLengths(const TypeSetup& setup, const std::string& longestArchiveName,
                         std::vector<SetupProblem>& problems);

// A setup file as a run read it, for the copies hawklet works with.
struct SetupCopy {
  std::string bytes;
  mode_t mode = 0600;  // the permissions an archiver gives the member added from it
};

// What a type's setup brings to every archive of the type.
struct TypeFacts {
  const TypeSetup* setup = nullptr;
  ContentFacts ad;                // the master ad file's content
  std::uint64_t setupDigest = 0;  // of everything in the setup that changes a result
  // That content as the run read it, and the file's permissions then: what every worker's copy
  // holds, so the ad put in is the one the check looks for however the file changes during
  // the run.
  std::shared_ptr<const SetupCopy> masterAd;
};

}  // namespace hawklet::batch
