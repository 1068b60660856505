// The board's comment and FILE_ID.DIZ lines as a setup holds them: HAWKLET.CMT and HAWKLET.DIZ
// (the text, in the setup root for every type or in a type folder for its own) and HAWKLET.BRD
// (the settings and the type's commands, read from the root and then the type folder, a setting
// of the type folder's winning).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_type.h"
#include "batch/board_text.h"

namespace hawklet::batch {

using archive::ArchiveType;

struct SetupProblem;  // type_setup.h, which holds a BoardSetup in each type's setup
class SetupReads;     // setup_reads.h

constexpr const char* kBoardCommentFile = "HAWKLET.CMT";
constexpr const char* kBoardDizFile = "HAWKLET.DIZ";
constexpr const char* kBoardSettingsFile = "HAWKLET.BRD";

struct BoardSetup {
  std::vector<std::string> commentLines;  // empty: no comment is set
  std::string commentFrom;                // the file it came from, as the check names it
  std::vector<std::string> dizLines;      // empty: FILE_ID.DIZ is left alone
  std::string dizFrom;
  UploaderComment uploaderComment = UploaderComment::kAbove;
  bool addDiz = false;  // give an archive without FILE_ID.DIZ one
  // Shell lines with {archive} (and {comment}, {member}) standing for names the batch puts in.
  // The comment command gets the comment on its standard input as well.
  std::string commentCommand;
  std::string extractCommand;  // writes {member} of {archive} to its standard output

  bool SetsComment() const { return !commentLines.empty(); }
  bool SetsDiz() const { return !dizLines.empty(); }
};

// Settings read from HAWKLET.BRD's bytes, over those already in setup; where names the file.
// Lines are "name = value"; a line starting with ';' or '#', and an empty one, say nothing.
void ReadBoardSettings(std::string_view bytes, const std::string& where, BoardSetup& setup,
                       std::vector<SetupProblem>& problems);

// The board setup of one type folder of the root ("" for none), checked: a comment the type's
// archiver cannot store whole, a setting it does not know, a text without the command it needs are
// problems; DIZ lines past 10 lines or 45 columns, a comment for a type that takes none, are notes.
// The root's files are read once for every type folder that loads through reads.
BoardSetup LoadBoardSetup(ArchiveType type, const std::string& root, const std::string& typeFolder,
                          std::vector<SetupProblem>& problems, std::vector<SetupProblem>& notes,
                          SetupReads& reads);

// The checks alone, on values read.
void CheckBoardSetup(ArchiveType type, const std::string& typeName, const BoardSetup& setup,
                     std::vector<SetupProblem>& problems, std::vector<SetupProblem>& notes);

// The commands --init writes into a type folder's HAWKLET.BRD, tried with Debian's archivers:
// "" where the type's archiver has none.
std::string DefaultCommentCommand(ArchiveType type);
std::string DefaultExtractCommand(ArchiveType type);
// The whole HAWKLET.BRD --init writes for a type folder, and the root's, which says what the
// files are and holds the settings shared by every type.
std::string InitialTypeSettings(ArchiveType type);
std::string InitialRootSettings();

// A command line of the setup with its names put in, each quoted for the shell.
std::string BoardCommandLine(std::string_view command, const std::string& archive,
                             const std::string& comment, const std::string& member);

}  // namespace hawklet::batch
