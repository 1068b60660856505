// The check of a setup folder: each problem hawklet would meet, named with its file and line.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "batch/batch_error.h"
#include "batch/setup_problems.h"
#include "batch/setup_root.h"
#include "batch/type_setup.h"
#include "support.h"

namespace hawklet::batch {

using archive::ArchiveType;

namespace {

using hawklet::testing::ReadFile;
using hawklet::testing::Texts;
using hawklet::testing::WriteFile;

// One folder on its own, through reads of its own.
TypeSetup LoadAlone(const std::string& type, const std::string& folder,
                    std::vector<SetupProblem>& problems, const std::string& sharedRoot = "") {
  // A new SetupReads for each call, so nothing held in it passes from one load to the next; the
  // tests rewrite the same paths and load them again.
  SetupReads reads;
  return LoadTypeSetup(type, folder, problems, sharedRoot, reads);
}

// The tests name files by relative paths, which resolve under scratch: a fixture's members are
// built before SetUp runs, so the folder zip is made there.
class SetupCheckTest : public ::testing::Test {
 protected:
  // Writes a folder that loads with no problem. Tests also call it by hand, in the middle of a
  // loop, to undo the last case: create_directory accepts a folder that is already there, and the
  // four files are written again. It removes nothing, so anything else a test put in the folder
  // stays.
  void SetUp() override {
    std::filesystem::create_directory("zip");
    // Three lines, each ended by CR LF: the add command, the delete command, the name of the
    // master ad file.
    WriteFile("zip/HAWKLET.CFG", "zip -q\r\nzip -q -d\r\nADVERT.TXT\r\n");
    WriteFile("zip/HAWKLET.LST", "NEST.TXT\r\nVISIT.US\r\n\r\n\r\n\r\n");
    // The empty line after JUNK.TXT ends the delete list. HAWKLET.DEL needs one, and a list
    // without it is a problem, while HAWKLET.LST may stop right after its last entry.
    WriteFile("zip/HAWKLET.DEL", "JUNK.TXT\r\n\r\n\r\n\r\n\r\n");
    WriteFile("zip/ADVERT.TXT", "The ad.\r\n");
  }
  // Loads the folder as it is on disk at this moment and drops the setup, keeping the texts alone.
  // Each call reads anew, so a test can change a file between two calls.
  std::vector<std::string> Problems() {
    std::vector<SetupProblem> problems;
    LoadAlone("zip", "zip", problems);
    return Texts(problems);
  }
  hawklet::testing::ScratchDirectory scratch;
};

TEST_F(SetupCheckTest, AGoodFolderReadsAsHawkletReadsIt) {
  std::vector<SetupProblem> problems;
  const TypeSetup setup = LoadAlone("zip", "zip", problems);
  EXPECT_TRUE(problems.empty());
  EXPECT_EQ(setup.addCommand, "zip -q");
  EXPECT_EQ(setup.deleteCommand, "zip -q -d");
  EXPECT_EQ(setup.masterAdFile, "ADVERT.TXT");
  // The empty lines that pad the list add no entries: five lines in HAWKLET.LST give two names.
  EXPECT_EQ(setup.adEntries, (std::vector<std::string>{"NEST.TXT", "VISIT.US"}));
  EXPECT_EQ(setup.deleteNames, (std::vector<std::string>{"JUNK.TXT"}));
}

TEST_F(SetupCheckTest, EachProblemWithItsFileAndLine) {
  struct Case {
    const char* file;
    std::string content;
    std::string problem;  // the start of the one problem expected
  };
  const Case cases[] = {
      {"zip/HAWKLET.CFG", "zip -q\nzip -q -d\nADVERT.TXT\n",
       "zip/HAWKLET.CFG line 1: ends in a line feed alone"},
      {"zip/HAWKLET.CFG", "zip -q\r\nzip -q -d\r\nADVERT.TXT\n",
       "zip/HAWKLET.CFG line 3: ends in a line feed alone"},
      {"zip/HAWKLET.CFG", "zip -q\r\n\r\nADVERT.TXT\r\n",
       "zip/HAWKLET.CFG line 2: the delete command is empty"},
      {"zip/HAWKLET.CFG", "zip -q\r\nzip -q -d\r\n", "zip/HAWKLET.CFG: holds fewer than three"},
      {"zip/HAWKLET.CFG", "zip -q\r\nzip -q -d\r\nMISSING.TXT\r\n",
       "zip/HAWKLET.CFG line 3: the master ad file MISSING.TXT is missing"},
      {"zip/HAWKLET.CFG", "zip -q\r\nzip -q -d\r\n../ADVERT.TXT\r\n",
       "zip/HAWKLET.CFG line 3: the master ad file name names another directory"},
      {"zip/HAWKLET.LST", "NEST.TXT\r\nVI?SIT.US\r\n",
       "zip/HAWKLET.LST line 2: the ad entry VI?SIT.US"},
      {"zip/HAWKLET.LST", "\r\n\r\n\r\n", "zip/HAWKLET.LST: names no ad entry"},
      {"zip/HAWKLET.LST", "", "zip/HAWKLET.LST: is empty"},
      {"zip/HAWKLET.LST", "ADVERT.TXT\r\n",
       "zip/HAWKLET.LST line 1: the ad entry ADVERT.TXT names"},
      {"zip/HAWKLET.DEL", "JUNK.TXT\r\nSPAM.NFO\r\n", "zip/HAWKLET.DEL: runs out before"},
  };
  for (const Case& c : cases) {
    // Puts back what the case before changed. Without it a spoiled HAWKLET.CFG would still be
    // there when the HAWKLET.LST cases run, and the count of one would fail.
    SetUp();
    WriteFile(c.file, c.content);
    const std::vector<std::string> problems = Problems();
    // ASSERT and not EXPECT, since the next line reads problems[0], which an empty list does not
    // have.
    ASSERT_EQ(problems.size(), 1u) << c.problem;
    EXPECT_EQ(problems[0].substr(0, c.problem.size()), c.problem) << problems[0];
  }
  SetUp();
  std::filesystem::remove("zip/HAWKLET.DEL");
  ASSERT_EQ(Problems().size(), 1u);
  // 24 is the length of the expected text, so whatever follows "missing" is not compared.
  EXPECT_EQ(Problems()[0].substr(0, 24), "zip/HAWKLET.DEL: missing");
  // A master ad file that is there but no file is not called missing.
  SetUp();
  // The file has to go first, as a directory cannot be made under a name a file holds.
  std::filesystem::remove("zip/ADVERT.TXT");
  std::filesystem::create_directory("zip/ADVERT.TXT");
  ASSERT_EQ(Problems().size(), 1u);
  EXPECT_NE(Problems()[0].find("ADVERT.TXT in "), std::string::npos) << Problems()[0];
  EXPECT_NE(Problems()[0].find("is not a plain file"), std::string::npos) << Problems()[0];
}

// Notes come back in setup.notes, apart from the problems vector, which has to stay empty here: a
// doubtful name is told but does not refuse the folder.
TEST_F(SetupCheckTest, NotesForEntriesTheArchiversMayReadOtherwiseRefuseNothing) {
  struct Case {
    const char* file;
    std::string content;
    std::vector<std::string> notes;
  };
  // In these cases a quoted entry is placed by "field" and an unquoted one by "line". One entry
  // can earn two notes, the blank before the wildcard, as "\t*.BAK" does. In the last case the
  // empty line ends the list, so *.TMP after it is not looked at.
  const Case cases[] = {
      {"zip/HAWKLET.DEL",
       "\" JUNK.TXT\"\r\n\r\n",
       {"zip/HAWKLET.DEL field 1: the delete name \" JUNK.TXT\" begins with a blank or tab"}},
      {"zip/HAWKLET.DEL",
       "JUNK.TXT\r\n\"SPAM.NFO \"\r\n\r\n",
       {"zip/HAWKLET.DEL field 2: the delete name \"SPAM.NFO \" ends with a blank or tab"}},
      {"zip/HAWKLET.DEL",
       "JUNK.TXT\t\r\n\r\n",
       {"zip/HAWKLET.DEL line 1: the delete name \"JUNK.TXT\t\" ends with a blank or tab"}},
      {"zip/HAWKLET.DEL",
       "*.TMP\r\nREAD?.ME\r\n[AB].NFO\r\n\r\n",
       {"zip/HAWKLET.DEL line 1: the delete name \"*.TMP\" holds '*', which the archivers take as "
        "a wildcard: it may match more names than this one",
        "zip/HAWKLET.DEL line 2: the delete name \"READ?.ME\" holds '?', which the archivers take "
        "as a wildcard: it may match more names than this one",
        "zip/HAWKLET.DEL line 3: the delete name \"[AB].NFO\" holds '[', which the archivers take "
        "as a wildcard: it may match more names than this one"}},
      {"zip/HAWKLET.DEL",
       "\"\t*.BAK\"\r\n\r\n",
       {"zip/HAWKLET.DEL field 1: the delete name \"\t*.BAK\" begins with a blank or tab",
        "zip/HAWKLET.DEL field 1: the delete name \"\t*.BAK\" holds '*', which the archivers "
        "take as a wildcard: it may match more names than this one"}},
      {"zip/HAWKLET.LST",
       "NEST.TXT\r\n\" VISIT.US\"\r\n",
       {"zip/HAWKLET.LST field 2: the ad entry \" VISIT.US\" begins with a blank or tab"}},
      {"zip/HAWKLET.LST",
       "\"NEST.TXT \"\r\n",
       {"zip/HAWKLET.LST field 1: the ad entry \"NEST.TXT \" ends with a blank or tab"}},
      // Blanks inside a name and names past the delete pass's end are no note.
      {"zip/HAWKLET.DEL", "READ ME.TXT\r\n\r\n*.TMP\r\n", {}},
  };
  for (const Case& c : cases) {
    SetUp();
    WriteFile(c.file, c.content);
    std::vector<SetupProblem> problems;
    const TypeSetup setup = LoadAlone("zip", "zip", problems);
    // The text after << is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(problems.empty()) << c.content << ": " << problems.front().Text();
    std::vector<std::string> notes;
    for (const SetupProblem& note : setup.notes) notes.push_back(note.Text());
    EXPECT_EQ(notes, c.notes) << c.content;
  }
  // A good folder has no note.
  SetUp();
  std::vector<SetupProblem> problems;
  EXPECT_TRUE(LoadAlone("zip", "zip", problems).notes.empty());
}

// A master ad that cannot be read stops the batch, named in the text main tells: nothing is
// written on the way.
TEST_F(SetupCheckTest, AMasterAdThatCannotBeReadStopsTheBatch) {
  std::vector<SetupProblem> problems;
  std::map<std::string, TypeSetup> setups;
  setups.emplace("zip", LoadAlone("zip", "zip", problems));
  ASSERT_TRUE(problems.empty());
  // "The ad." is 7 characters, and CR LF makes 9.
  EXPECT_EQ(ReadTypeFacts(setups).at("zip").ad.size, 9u);
  // The setups were loaded while the ad was still there, so it is ReadTypeFacts, not the load,
  // that must notice the loss.
  std::filesystem::remove("zip/ADVERT.TXT");
  ::testing::internal::CaptureStderr();
  try {
    ReadTypeFacts(setups);
    // Reached only if nothing was thrown. It records the failure and goes on, so the capture of
    // stderr is still ended below.
    ADD_FAILURE() << "read without its master ad";
  } catch (const BatchError& error) {
    EXPECT_STREQ(error.what(), "zip/ADVERT.TXT cannot be read; no archive was touched");
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// Finds the longest archive name that still fits, then adds one character. The longest delete line
// allowed is 124 characters.
TEST_F(SetupCheckTest, CommandLinesCountedAsHawkletCountsThem) {
  std::vector<SetupProblem> problems;
  const TypeSetup setup = LoadAlone("zip", "zip", problems);
  // The delete line: "zip -q -d", blank, name, blank, JUNK.TXT, and 4 for the discard.
  const std::size_t fixed = setup.deleteCommand.size() + 1 + 1 + 8 + 4;
  // fixed is 9 + 1 + 1 + 8 + 4 = 23, so the name may take 124 - 23 = 101 characters: "a/" and 99
  // times x. One more x gives the 125 that the message must name.
  const std::string fits = "a/" + std::string(124 - fixed - 2, 'x');
  CheckCommandLengths(setup, fits, problems);
  EXPECT_TRUE(problems.empty()) << problems.front().Text();
  CheckCommandLengths(setup, fits + "x", problems);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].where, "zip/HAWKLET.DEL line 1");
  EXPECT_NE(problems[0].message.find("125 characters"), std::string::npos);
}

// The setup root's ADVERT.TXT, HAWKLET.LST and HAWKLET.DEL serve every type folder without a
// file of its own; one of its own wins, each file on its own.
TEST_F(SetupCheckTest, AFolderTakesTheRootsFileWhereItHasNoneOfItsOwn) {
  // A root of its own, beside the fixture's zip folder. HAWKLET.CFG stays in root/zip for the
  // whole test, since only the other three files are shared here.
  std::filesystem::create_directories("root/zip");
  WriteFile("root/zip/HAWKLET.CFG", "zip -q\r\nzip -q -d\r\nADVERT.TXT\r\n");
  WriteFile("root/ADVERT.TXT", "The shared ad.\r\n");
  WriteFile("root/HAWKLET.LST", "SHARED.TXT\r\n\r\n\r\n\r\n\r\n");
  WriteFile("root/HAWKLET.DEL", "SHARED.DEL\r\n\r\n\r\n\r\n\r\n");
  struct Case {
    std::vector<std::string> own;  // the files zip/ holds of its own
    const char* ad;
    const char* entry;
    const char* deleted;
  };
  const Case cases[] = {
      {{}, "root/ADVERT.TXT", "SHARED.TXT", "SHARED.DEL"},
      {{"HAWKLET.LST"}, "root/ADVERT.TXT", "OWN.TXT", "SHARED.DEL"},
      {{"ADVERT.TXT", "HAWKLET.DEL"}, "root/zip/ADVERT.TXT", "SHARED.TXT", "OWN.DEL"},
      {{"ADVERT.TXT", "HAWKLET.LST", "HAWKLET.DEL"}, "root/zip/ADVERT.TXT", "OWN.TXT", "OWN.DEL"},
  };
  // The keys are also the list of files to clear before each case, so a file left out of this map
  // could not be used in own: at() would throw.
  const std::map<std::string, std::string> ownContent = {
      {"ADVERT.TXT", "Our own ad.\r\n"},
      {"HAWKLET.LST", "OWN.TXT\r\n\r\n\r\n\r\n\r\n"},
      {"HAWKLET.DEL", "OWN.DEL\r\n\r\n\r\n\r\n\r\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ad + std::string(" ") + c.entry + " " + c.deleted);
    // Clears the files of the case before; remove returns false for a file that is not there and
    // does not throw.
    for (const auto& [name, content] : ownContent) std::filesystem::remove("root/zip/" + name);
    for (const std::string& name : c.own) WriteFile("root/zip/" + name, ownContent.at(name));
    std::vector<SetupProblem> problems;
    const TypeSetup setup = LoadAlone("zip", "root/zip", problems, "root");
    EXPECT_TRUE(problems.empty()) << problems.front().Text();
    EXPECT_EQ(setup.MasterAdPath(), c.ad);
    EXPECT_EQ(setup.adEntries, std::vector<std::string>{c.entry});
    EXPECT_EQ(setup.deleteNames, std::vector<std::string>{c.deleted});
  }
  // A problem in a shared file is named as the root holds it; a file neither has is missing
  // from both.
  for (const auto& [name, content] : ownContent) std::filesystem::remove("root/zip/" + name);
  // This list also lacks the empty line that ends it, but only the bare line feed is reported.
  WriteFile("root/HAWKLET.DEL", "SHARED.DEL\n");
  std::filesystem::remove("root/HAWKLET.LST");
  std::vector<SetupProblem> problems;
  LoadAlone("zip", "root/zip", problems, "root");
  // Places are told by type and root, not by the path read: root/zip/HAWKLET.LST is called
  // zip/HAWKLET.LST, and root/HAWKLET.DEL just HAWKLET.DEL.
  EXPECT_EQ(Texts(problems),
            (std::vector<std::string>{
                "zip/HAWKLET.LST: missing (HAWKLET.LST is needed in every setup folder, or "
                "once in the setup root for all)",
                "HAWKLET.DEL line 1: ends in a line feed alone; lines must end in CR LF "
                "(the reader would join it with the next line)"}));
}

TEST_F(SetupCheckTest, RootAndInit) {
  std::filesystem::create_directory("notes");  // not a type: left alone
  std::vector<SetupProblem> problems;
  const auto setups = LoadSetupRoot(".", problems);
  EXPECT_TRUE(problems.empty());
  ASSERT_EQ(setups.size(), 1u);
  EXPECT_EQ(setups.begin()->first, "zip");
  // The vector was empty until here, so the one problem counted next comes from the root that does
  // not exist.
  LoadSetupRoot("nowhere", problems);
  ASSERT_EQ(problems.size(), 1u);

  // The order of choice, step by step: the root given by the caller, HAWKLET_SETUP, the hawklet
  // folder under XDG_CONFIG_HOME if it exists, then /etc/hawklet. The environment belongs to the
  // whole process, so each variable is unset again; the checks between are EXPECTs, and a failed
  // one still reaches the unsetenv.
  setenv("HAWKLET_SETUP", "/srv/setup", 1);
  EXPECT_EQ(FindSetupRoot(""), "/srv/setup");
  EXPECT_EQ(FindSetupRoot("given"), "given");
  unsetenv("HAWKLET_SETUP");
  setenv("XDG_CONFIG_HOME", (scratch.path() / "config").c_str(), 1);
  EXPECT_EQ(FindSetupRoot(""), "/etc/hawklet");
  std::filesystem::create_directories("config/hawklet");
  EXPECT_EQ(FindSetupRoot(""), (scratch.path() / "config/hawklet").string());
  unsetenv("XDG_CONFIG_HOME");

  // --init copies a folder for each archiver on PATH and leaves existing folders alone.
  std::filesystem::create_directories("examples/zip");
  std::filesystem::create_directories("examples/arj");
  for (const char* name : {"HAWKLET.LST", "HAWKLET.DEL"}) {
    std::filesystem::copy_file(std::string("zip/") + name, std::string("examples/zip/") + name);
    std::filesystem::copy_file(std::string("zip/") + name, std::string("examples/arj/") + name);
  }
  // This folder's commands start with zip, so the test needs a zip program on PATH; the arj folder
  // names one that does not exist and must be passed over.
  std::filesystem::copy_file("zip/HAWKLET.CFG", "examples/zip/HAWKLET.CFG");
  WriteFile("examples/arj/HAWKLET.CFG", "no-such-archiver a\r\nno-such-archiver d\r\nAD.TXT\r\n");
  WriteFile("banner.001", "the installed image");
  const auto said = InitSetupRoot("made", "examples", "banner.001");
  EXPECT_TRUE(std::filesystem::exists("made/zip/HAWKLET.CFG"));
  // The lists once in the root, for every folder; the ad is the operator's to put there.
  EXPECT_TRUE(std::filesystem::exists("made/HAWKLET.LST"));
  EXPECT_TRUE(std::filesystem::exists("made/HAWKLET.DEL"));
  EXPECT_FALSE(std::filesystem::exists("made/zip/HAWKLET.LST"));
  // The copied HAWKLET.CFG names ADVERT.TXT and made/zip has none, so the load must find this one
  // in the root.
  WriteFile("made/ADVERT.TXT", "The ad.\r\n");
  std::vector<SetupProblem> initProblems;
  EXPECT_EQ(LoadSetupRoot("made", initProblems).at("zip").MasterAdPath(), "made/ADVERT.TXT");
  EXPECT_TRUE(initProblems.empty()) << initProblems.front().Text();
  // The folder's image is a link to the installed one, by its absolute path.
  ASSERT_TRUE(std::filesystem::is_symlink("made/zip/HAWKLET.001"));
  // A relative target would be looked up from made/zip, where there is no banner.001.
  EXPECT_EQ(std::filesystem::read_symlink("made/zip/HAWKLET.001"), scratch.path() / "banner.001");
  EXPECT_FALSE(std::filesystem::exists("made/arj"));
  // Guards the fixed indexes below, up to said[5].
  ASSERT_EQ(said.size(), 6u);
  EXPECT_NE(said[0].find("not on PATH"), std::string::npos);
  EXPECT_EQ(said[4].rfind("ADVERT.TXT: put your ad file here", 0), 0u);
  // The board's settings in the root and each folder's commands, nothing set until the texts
  // are there.
  EXPECT_EQ(said[5].rfind("HAWKLET.BRD: written", 0), 0u);
  EXPECT_EQ(ReadFile("made/zip/HAWKLET.BRD"), InitialTypeSettings(ArchiveType::kZip));
  EXPECT_EQ(ReadFile("made/HAWKLET.BRD"), InitialRootSettings());
  EXPECT_FALSE(LoadSetupRoot("made", initProblems).at("zip").board.SetsComment());
  // A second run over the same root: the zip folder is there now, and its line says so.
  EXPECT_NE(InitSetupRoot("made", "examples", "banner.001")[1].find("left as it is"),
            std::string::npos);
  // Without an installed image the folder gets none: the batch then reports it missing.
  EXPECT_EQ(InitSetupRoot("bare", "examples", "").size(), 6u);
  EXPECT_TRUE(std::filesystem::exists("bare/zip/HAWKLET.CFG"));
  // symlink_status does not follow the link, so a link to nowhere would be caught too; a plain
  // exists() would call it absent.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status("bare/zip/HAWKLET.001")));
}

}  // namespace
}  // namespace hawklet::batch
