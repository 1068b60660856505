// The processing against a recording archiver: a script that logs every argument it receives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>

#include "base/file_descriptor.h"
#include "process/directory_lock.h"
#include "process/process_archive.h"
#include "process/rename.h"
#include "process/run_command.h"
#include "support.h"

namespace hawklet {
namespace {

using testing::ErrorNumberOf;
using testing::Exists;
using testing::ReadFile;
using testing::WriteFile;

// One call of the recorder: the word after the recorder's name, then the arguments.
using Call = std::vector<std::string>;

class ProcessTest : public ::testing::Test, protected testing::TestRun {
 protected:
  void SetUp() override {
    AdoptWhatCommandsLeave();  // as main does before the first command
    unsetenv("COMSPEC");
    // Each call is a line: its arguments NUL-separated, ended by a NUL and a line feed.
    WriteFile("rec",
              "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done >> calls.log\n"
              "printf '\\n' >> calls.log\n");
    chmod("rec", 0755);
    rec = (scratch.path() / "rec").string();
    WriteFile("AD.TXT", "the master ad\n");
    WriteFile("HAWKLET.CFG", rec + " add\r\n" + rec + " del\r\nAD.TXT\r\n");
    WriteFile("HAWKLET.DEL", "JUNK.TXT\r\nSPAM.NFO\r\n\r\n\r\n\r\n");
    WriteFile("HAWKLET.LST", "AD1.TXT\r\n\r\n\r\n\r\n\r\n");
  }

  // Splits the log back into calls. A NUL ends an argument, and a line feed ends a call only when
  // it comes right after a NUL. So "del", "ARC.ZIP", "new\nline" comes back as one call of three
  // arguments, the line feed kept because "new" is already collected. This relies on no argument
  // beginning with a line feed.
  std::vector<Call> Calls() const {
    std::vector<Call> calls;
    const std::string log = ReadFile("calls.log");
    Call call;
    std::string arg;
    for (std::size_t i = 0; i < log.size(); ++i) {
      if (log[i] == '\0') {
        call.push_back(arg);
        arg.clear();
      } else if (log[i] == '\n' && arg.empty()) {
        calls.push_back(call);
        call.clear();
      } else {
        arg += log[i];
      }
    }
    return calls;
  }

  // Runs the processing as the driver does; gives the pending error number it ended with
  // (or, negated, the number of an error thrown on).
  int Process(const std::string& archive = "ARC.ZIP") {
    try {
      return ProcessArchive(console, random, archive);
    } catch (const Error& error) {
      // The sign tells the two ways out apart: 5 was returned by the processing, -5 left it as an
      // exception.
      return -error.number();
    }
  }

  // Row and column count from 1 as on the screen, while the string counts from 0.
  std::string Text(int row, int column, int length) const {
    return console.screen().Row(row).substr(column - 1, length);
  }

  testing::ScratchDirectory scratch;
  std::string rec;
};

TEST_F(ProcessTest, DeletesTheListedNamesThenAddsTheAdUnderTheChosenName) {
  EXPECT_EQ(Process(), 0);
  // Comparing the whole list checks the order too: the deletes come in the order of HAWKLET.DEL,
  // and the add is last.
  EXPECT_EQ(Calls(), (std::vector<Call>{{"del", "ARC.ZIP", "JUNK.TXT"},
                                        {"del", "ARC.ZIP", "SPAM.NFO"},
                                        {"add", "ARC.ZIP", "AD1.TXT"}}));
  EXPECT_EQ(Text(20, 27, 28), "Attempting to insert AD1.TXT");
  // For the add the master ad file is renamed to the chosen name, then renamed back, so afterwards
  // the old name exists and the new one does not.
  EXPECT_EQ(ReadFile("AD.TXT"), "the master ad\n");
  EXPECT_FALSE(Exists("AD1.TXT"));
}

TEST_F(ProcessTest, TheAddCommandSeesTheAdUnderItsChosenName) {
  WriteFile("peek", "#!/bin/sh\ncat \"$2\" > seen.txt\n");
  chmod("peek", 0755);
  // The add command here has no word of its own, so the archive is the script's first argument and
  // the ad's name its second.
  WriteFile("HAWKLET.CFG",
            (scratch.path() / "peek").string() + "\r\n" + rec + " del\r\nAD.TXT\r\n");
  EXPECT_EQ(Process(), 0);
  EXPECT_EQ(ReadFile("seen.txt"), "the master ad\n");
}

TEST_F(ProcessTest, HostileNamesArriveAsOneLiteralArgumentAndRunNothing) {
  const std::vector<std::string> names = {
      "a;touch PWNED1",
      "$(touch PWNED2)",
      "`touch PWNED3`",
      "it's",
      "two  blanks",
      "*",
      "a|touch PWNED4",
      "x>PWNED5",
      "2",
      "-rf",
      "~root",
      "#hash",
      "new\nline",
      "tab\there",
      "back\\slash",
      "&",
      "!bang",
      "{a,b}",
  };
  std::string del;
  // Quoted, so that commas, blanks and line feeds stay inside one field.
  for (const std::string& name : names) del += "\"" + name + "\"\r\n";
  WriteFile("HAWKLET.DEL", del);
  WriteFile("HAWKLET.LST", "\"it's $(touch PWNED6).txt\"\r\n");
  WriteFile("HAWKLET.CFG", rec + " add\r\n" + rec + " del\r\nAD.TXT\r\n");
  EXPECT_EQ(Process("my arc;touch PWNED7.zip"), 0);
  const std::vector<Call> calls = Calls();
  ASSERT_EQ(calls.size(), 6u);  // five names, then the add
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(calls[i], (Call{"del", "my arc;touch PWNED7.zip", names[i]}));
  }
  EXPECT_EQ(calls[5], (Call{"add", "my arc;touch PWNED7.zip", "it's $(touch PWNED6).txt"}));
  // Each touch or redirection in these names would leave a file with PWNED in its name here if a
  // shell had acted on it.
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    EXPECT_EQ(entry.path().filename().string().find("PWNED"), std::string::npos);
  }

  // And the rest of them, five at a time.
  for (std::size_t start = 5; start < names.size(); start += 5) {
    // The recorder appends, so the log has to go before each run or the earlier calls would be
    // counted again.
    std::filesystem::remove("calls.log");
    del.clear();
    for (std::size_t i = start; i < std::min(start + 5, names.size()); ++i) {
      del += "\"" + names[i] + "\"\r\n";
    }
    // The empty line ends the delete pass. The last group has only three names, and without that
    // line the pass would run into the end of the file, which is error 62.
    WriteFile("HAWKLET.DEL", del + "\r\n");
    EXPECT_EQ(Process(), 0);
    const std::vector<Call> more = Calls();
    ASSERT_EQ(more.size(), std::min(start + 5, names.size()) - start + 1);  // the names, the add
    for (std::size_t i = start; i < std::min(start + 5, names.size()); ++i) {
      EXPECT_EQ(more[i - start], (Call{"del", "ARC.ZIP", names[i]}));
    }
  }
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    EXPECT_EQ(entry.path().filename().string().find("PWNED"), std::string::npos);
  }
}

TEST_F(ProcessTest, EveryByteANameCanHoldArrivesLiterally) {
  // Names to delete, as quoted fields: every byte but 0, Ctrl-Z (the end of a setup file) and
  // the double quote (which ends a quoted field), five names a run.
  std::vector<std::string> names;
  for (int byte = 1; byte <= 255; ++byte) {
    if (byte == 26 || byte == '"') continue;
    std::string name = "xy";
    // The byte goes between x and y, so it is neither first nor last in the name; for byte 10 that
    // is also what lets Calls tell it from the end of a call.
    name.insert(name.begin() + 1, static_cast<char>(byte));
    names.push_back(name);
  }
  names.push_back("-leading dash");
  names.push_back("'\\''");
  for (std::size_t start = 0; start < names.size(); start += 5) {
    std::filesystem::remove("calls.log");
    std::string del;
    const std::size_t end = std::min(start + 5, names.size());
    for (std::size_t i = start; i < end; ++i) del += "\"" + names[i] + "\"\r\n";
    WriteFile("HAWKLET.DEL", del + "\r\n");
    ASSERT_EQ(Process(), 0);
    const std::vector<Call> calls = Calls();
    ASSERT_EQ(calls.size(), end - start + 1);
    for (std::size_t i = start; i < end; ++i) {
      EXPECT_EQ(calls[i - start], (Call{"del", "ARC.ZIP", names[i]}))
          << "byte " << int(names[i][1]);
    }
  }
  // The archive name: every byte but 0 and CR (which ends the command tail), in pieces that fit
  // the command line.
  WriteFile("HAWKLET.DEL", "\r\n");
  // Starts at 1, 61, 121, 181 and 241; the last piece is the shorter one, 241 to 255.
  for (int first = 1; first <= 255; first += 60) {
    std::string archive = "-";
    for (int byte = first; byte < std::min(first + 60, 256); ++byte) {
      if (byte != '\r') archive += static_cast<char>(byte);
    }
    std::filesystem::remove("calls.log");
    ASSERT_EQ(Process(archive), 0);
    // The archive name begins with a dash, and arrives with "./" before it so that the archiver
    // cannot take it for an option. A name to delete gets no such prefix.
    EXPECT_EQ(Calls().at(0), (Call{"add", std::string("./").append(archive), "AD1.TXT"}));
  }
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    // A stray file would mean that some byte was read as a redirection or a command; AD1.TXT would
    // mean the ad was not renamed back.
    EXPECT_TRUE(name == "rec" || name == "calls.log" || name == "AD.TXT" ||
                name.starts_with("HAWKLET."))
        << name;
  }
}

TEST_F(ProcessTest, ALineOf124CharactersRunsAnd125IsError5) {
  // rec del, blank, ARC.ZIP, blank, name, and four for the discard.
  const std::size_t fixed = (rec + " del").size() + 1 + 7 + 1 + 4;
  // The recorder's path varies in length, so the name fills up what is left. If the path and "
  // del" take 24 characters, the fixed part is 37 and the name gets 87, for a line of exactly 124.
  const std::string fits(124 - fixed, 'n');
  WriteFile("HAWKLET.DEL", fits + "\r\n" + fits + "x\r\n\r\n");
  EXPECT_EQ(Process(), 5);
  const std::vector<Call> calls = Calls();
  // The first delete ran; the second, one character longer, was refused before it started, and the
  // add was not reached.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0][2], fits);
  // Row 19 is where the messages for missing files appear; this error leaves it blank.
  EXPECT_EQ(Text(19, 1, 80), std::string(80, ' '));
}

TEST_F(ProcessTest, DeletePassEndsAtAnEmptyFieldOrAfterFiveNames) {
  struct Case {
    const char* name;
    std::string del;
    std::vector<std::string> deleted;
    int result;
  };
  // An empty field or the fifth name ends the pass normally. Two names with nothing after them are
  // both deleted, but the read for a third meets the end of the file, which gives 62. A comma
  // separates names just as a line end does.
  const Case cases[] = {
      {"five empty lines", "\r\n\r\n\r\n\r\n\r\n", {}, 0},
      {"third line empty", "A\r\nB\r\n\r\nC\r\n", {"A", "B"}, 0},
      {"seven names", "A\r\nB\r\nC\r\nD\r\nE\r\nF\r\nG\r\n", {"A", "B", "C", "D", "E"}, 0},
      {"two lines, no empty one", "A\r\nB\r\n", {"A", "B"}, 62},
      {"two names on a line", "A,B\r\n\r\n", {"A", "B"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove("calls.log");
    WriteFile("HAWKLET.DEL", c.del);
    EXPECT_EQ(ProcessArchive(console, random, "ARC.ZIP"), c.result);
    std::vector<std::string> deleted;
    bool added = false;
    for (const Call& call : Calls()) {
      if (call[0] == "del") deleted.push_back(call[2]);
      if (call[0] == "add") added = true;
    }
    EXPECT_EQ(deleted, c.deleted);
    // An error in the delete pass keeps the ad from being added at all.
    EXPECT_EQ(added, c.result == 0);
    EXPECT_TRUE(Exists("AD.TXT"));
  }
}

TEST_F(ProcessTest, MissingSetupFilesGiveTheirMessage) {
  struct Case {
    const char* missing;
    const char* message;
    std::size_t callsBefore;
  };
  // HAWKLET.LST is read only after the delete pass, so both deletes have already run when it is
  // found missing.
  for (const Case& c : {Case{"HAWKLET.CFG", "HAWKLET.CFG not found.  Create and try again.", 0},
                        Case{"HAWKLET.DEL", "HAWKLET.DEL not found.  Create and try again.", 0},
                        Case{"HAWKLET.LST", "HAWKLET.LST not found.  Create and try again.", 2}}) {
    SCOPED_TRACE(c.missing);
    // Puts back the file that the case before removed.
    SetUp();
    std::filesystem::remove("calls.log");
    std::filesystem::remove(c.missing);
    // A new console, so that row 19 can hold no message but this case's own.
    Console fresh(display, keys);
    EXPECT_EQ(ProcessArchive(fresh, random, "ARC.ZIP"), 53);
    EXPECT_EQ(fresh.screen().Row(19).substr(16, 45), c.message);
    EXPECT_EQ(Calls().size(), c.callsBefore);
    EXPECT_TRUE(Exists("AD.TXT"));
  }
}

TEST_F(ProcessTest, ACfgOfTwoLinesIs62WithNoMessage) {
  WriteFile("HAWKLET.CFG", rec + " add\r\n" + rec + " del\r\n");
  EXPECT_EQ(Process(), 62);
  EXPECT_EQ(Text(19, 1, 80), std::string(80, ' '));
  // The whole of HAWKLET.CFG is read before a command runs, so nothing has been deleted yet.
  EXPECT_TRUE(Calls().empty());
}

TEST_F(ProcessTest, AnEmptyLstIs62AfterTheDeletes) {
  WriteFile("HAWKLET.LST", "");
  // The file exists, so this is reading past its end (62), not a missing file (53).
  EXPECT_EQ(Process(), 62);
  EXPECT_EQ(Calls().size(), 2u);
}

TEST_F(ProcessTest, AMissingMasterAdFileIs53FromTheRename) {
  std::filesystem::remove("AD.TXT");
  EXPECT_EQ(Process(), 53);
  // The same number as for a missing setup file, but with a message of its own.
  EXPECT_EQ(Text(19, 17, 53), "Unable to find master ad file.  Create and try again.");
  EXPECT_EQ(Calls().size(), 2u);  // the deletes, no add
}

TEST_F(ProcessTest, ATakenChosenNameIs58AndNeitherFileChanges) {
  WriteFile("AD1.TXT", "someone else's\n");
  // The rename must not replace a file that is already there, so the run stops with both files as
  // they were.
  EXPECT_EQ(Process(), 58);
  EXPECT_EQ(ReadFile("AD1.TXT"), "someone else's\n");
  EXPECT_EQ(ReadFile("AD.TXT"), "the master ad\n");
  EXPECT_EQ(Text(19, 1, 80), std::string(80, ' '));
  EXPECT_EQ(Calls().size(), 2u);
}

TEST_F(ProcessTest, AllEntriesEmptyIs64AndNothingIsRenamed) {
  WriteFile("HAWKLET.LST", "\r\n\r\n\r\n\r\n\r\n");
  EXPECT_EQ(Process(), 64);
  EXPECT_EQ(ReadFile("AD.TXT"), "the master ad\n");
}

TEST_F(ProcessTest, EmptyEntriesArePassedOverInTheChoice) {
  WriteFile("HAWKLET.LST", "\r\n\r\nONLY.TXT\r\n\r\n\r\n");
  // Many seeds, because a single draw could land on the one filled entry by luck.
  for (int seed = 0; seed < 20; ++seed) {
    std::filesystem::remove("calls.log");
    random.SeedFromHundredths(static_cast<std::uint32_t>(seed * 123457));
    // This also needs each run to rename the ad back; otherwise the next one would end with 53.
    EXPECT_EQ(Process(), 0);
    EXPECT_EQ(Calls().back(), (Call{"add", "ARC.ZIP", "ONLY.TXT"}));
  }
}

TEST_F(ProcessTest, FourEntriesNeverChooseTheFifthAndEachComesUp) {
  // Four lines with no fifth are enough here and give no 62, unlike a delete list that stops
  // short.
  WriteFile("HAWKLET.LST", "A1\r\nA2\r\nA3\r\nA4\r\n");
  WriteFile("HAWKLET.DEL", "\r\n");
  std::set<std::string> chosen;
  for (int seed = 0; seed < 40; ++seed) {
    std::filesystem::remove("calls.log");
    random.SeedFromHundredths(static_cast<std::uint32_t>(seed * 7919));
    EXPECT_EQ(Process(), 0);
    chosen.insert(Calls().back()[2]);
  }
  // An exact set: a choice of the absent fifth entry would add an element, and an entry that never
  // comes up would leave one out.
  EXPECT_EQ(chosen, (std::set<std::string>{"A1", "A2", "A3", "A4"}));
}

TEST_F(ProcessTest, AMissingInterpreterIs5) {
  setenv("COMSPEC", "/nonexistent/shell", 1);
  EXPECT_EQ(Process(), 5);  // the first delete, in the setup files stretch
  WriteFile("HAWKLET.DEL", "\r\n");
  EXPECT_EQ(Process(), -5);  // the add: thrown on, and the master ad file is back
  EXPECT_EQ(ReadFile("AD.TXT"), "the master ad\n");
  EXPECT_FALSE(Exists("AD1.TXT"));
  // The environment belongs to the process and outlasts the test.
  unsetenv("COMSPEC");
}

TEST_F(ProcessTest, TheAddRemovingTheFileFailsTheRenameBackWithTheErrorReport) {
  // With the archive and the ad's chosen name as its arguments, rm deletes the ad itself, so there
  // is nothing left to rename back. The -f keeps rm quiet about the archive, which does not exist.
  WriteFile("HAWKLET.CFG", "rm -f\r\n" + rec + " del\r\nAD.TXT\r\n");
  EXPECT_EQ(Process(), -53);
}

TEST_F(ProcessTest, StandardErrorShowsAtTheCursor) {
  WriteFile("noisy", "#!/bin/sh\necho 'zip warning: name not matched' >&2\necho quiet\n");
  chmod("noisy", 0755);
  WriteFile("HAWKLET.CFG",
            rec + " add\r\n" + (scratch.path() / "noisy").string() + "\r\nAD.TXT\r\n");
  WriteFile("HAWKLET.DEL", "JUNK.TXT\r\n\r\n");
  EXPECT_EQ(Process(), 0);
  // The progress line ended with a line end, so the message starts at row 21.
  EXPECT_EQ(Text(21, 1, 29), "zip warning: name not matched");
  // Standard output is discarded; only standard error reaches the screen.
  EXPECT_EQ(console.screen().Row(22).find("quiet"), std::string::npos);
  EXPECT_FALSE(console.cursorVisible());  // shown while it ran, hidden again
}

// An add command that does not end well is told under the completion line: how it ended and
// the command on row 23, its last line of output on row 24, never shown while it ran. The
// master ad file has its own name again; a delete's status is not read.
TEST_F(ProcessTest, AFailedAddIsToldUnderTheCompletionLine) {
  struct Case {
    const char* name;
    const char* script;      // the add command's program, ./add (none: rec)
    const char* addCommand;  // as HAWKLET.CFG holds it
    const char* comspec;     // the interpreter, when not /bin/sh
    bool fails;
    bool bySignal;
    int status;
    const char* row23;
    const char* row24;  // its last line of output, as cells
  };
  const std::string longLine(100, 'x');
  const std::string longScript = "#!/bin/sh\necho " + longLine + "\nexit 2\n";
  const std::string longRow = std::string(77, 'x') + "...";
  const Case cases[] = {
      {"standard output's last line, of plain words",
       "#!/bin/sh\necho 'zip warning: first'\n"
       "echo 'zip error: Nothing to do! (ARC.ZIP)'\necho\nexit 12\n",
       "./add -q", nullptr, true, false, 12,
       "The add command ended with status 12: ./add -q ARC.ZIP AD1.TXT",
       "zip error: Nothing to do! (ARC.ZIP)"},
      {"through the shell, the line's discard dropped", nullptr,
       "sh -c 'echo \"$2 not added\"; exit 4' sh", nullptr, true, false, 4,
       // cut to the row
       "The add command ended with status 4: sh -c 'echo \"$2 not added\"; exit 4' sh A...",
       "AD1.TXT not added"},
      {"standard error's when standard output is empty",
       "#!/bin/sh\necho 'said on error' >&2\n"
       "exit 1\n",
       "./add", nullptr, true, false, 1,
       "The add command ended with status 1: ./add ARC.ZIP AD1.TXT", "said on error"},
      {"nothing written: no second row", "#!/bin/sh\nexit 3\n", "./add", nullptr, true, false, 3,
       "The add command ended with status 3: ./add ARC.ZIP AD1.TXT", ""},
      {"control bytes as glyphs, from the last carriage return",
       "#!/bin/sh\nprintf '10%%\\r20%%\\033[2J\\a\\tend\\n'\nexit 5\n", "./add", nullptr, true,
       false, 5, "The add command ended with status 5: ./add ARC.ZIP AD1.TXT",
       "20%\x1b[2J\x07\tend"},
      {"a long line cut to the row", longScript.c_str(), "./add", nullptr, true, false, 2,
       "The add command ended with status 2: ./add ARC.ZIP AD1.TXT", longRow.c_str()},
      {"the interpreter ended by a signal",
       "#!/bin/sh\ncase $2 in *AD1.TXT*) echo going;; esac\nkill -KILL $$\n", "anything", "./add",
       true, true, 9,
       "The add command was ended by SIGKILL: anything "
       "ARC.ZIP AD1.TXT",
       "going"},
      {"an add that ends with 0 is no failure", "#!/bin/sh\necho 'all fine'\n", "./add", nullptr,
       false, false, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove("calls.log");
    if (c.script != nullptr) {
      WriteFile("add", c.script);
      chmod("add", 0755);
    }
    // The delete ends with 12, as zip's does for a name the archive does not hold.
    WriteFile("del", "#!/bin/sh\necho 'zip warning: name not matched'\nexit 12\n");
    chmod("del", 0755);
    WriteFile("HAWKLET.CFG", std::string(c.addCommand) + "\r\n./del\r\nAD.TXT\r\n");
    if (c.comspec != nullptr) setenv("COMSPEC", c.comspec, 1);
    console.ClearViewport();
    std::optional<AddFailure> failure;
    std::uint16_t number = 0;
    try {
      number = ProcessArchive(console, random, "ARC.ZIP", nullptr, &failure);
    } catch (const Error& error) {
      ADD_FAILURE() << error.what();
    }
    unsetenv("COMSPEC");
    EXPECT_EQ(number, 0);
    EXPECT_EQ(ReadFile("AD.TXT"), "the master ad\n");
    EXPECT_FALSE(Exists("AD1.TXT"));
    ASSERT_EQ(failure.has_value(), c.fails);
    // What the commands wrote to standard output was not shown while they ran.
    for (int row = 1; row <= 25; ++row) {
      EXPECT_EQ(console.screen().Row(row).find("zip "), std::string::npos) << row;
      EXPECT_EQ(console.screen().Row(row).find("fine"), std::string::npos) << row;
    }
    if (!c.fails) continue;
    EXPECT_EQ(failure->bySignal, c.bySignal);
    EXPECT_EQ(failure->status, c.status);
    console.MoveCursor(22, 31);
    console.PrintText("HAWKLET completed");
    ShowAddFailure(console, *failure);
    EXPECT_EQ(Text(22, 31, 17), "HAWKLET completed");  // nothing scrolled
    const auto padded = [](std::string row) { return row.append(80 - row.size(), ' '); };
    EXPECT_EQ(console.screen().Row(23), padded(c.row23));
    EXPECT_EQ(console.screen().Row(24), padded(c.row24));
    EXPECT_EQ(console.screen().Row(25), std::string(80, ' '));
  }
}

// A lock another run holds is waited for: the notice is told the wait's text, then an empty
// text once the lock is had; a lock had at once tells nothing. One file reached by two paths
// is one lock, waited for once.
TEST(DirectoryLock, TellsAWaitAndItsEndThroughItsNotice) {
  testing::ScratchDirectory scratch;
  std::filesystem::create_directory("ads");
  const std::string here = "Waiting for another HAWKLET run in this directory";
  const std::string master = "Waiting for a HAWKLET run using the master ad file";
  struct Case {
    const char* held;  // the lock file the other run holds; null for none
    const char* masterAdFile;
    std::vector<std::string> told;
  };
  // The notice names the lock that is being waited for. In the last case both paths lead to the
  // same lock file, and taking it a second time would mean waiting for oneself.
  const Case cases[] = {
      {nullptr, "ads/AD.TXT", {}},
      {"HAWKLET.LCK", "ads/AD.TXT", {here, ""}},
      {"ads/HAWKLET.LCK", "ads/AD.TXT", {master, ""}},
      {"HAWKLET.LCK", "./AD.TXT", {here, ""}},
  };
  for (const Case& c : cases) {
    UniqueFd other;
    if (c.held != nullptr) {
      // A flock lock belongs to the open file, not to the process, so this descriptor stands in
      // for another run although it is opened here.
      other.Reset(open(c.held, O_RDWR | O_CREAT | O_CLOEXEC, 0666));
      ASSERT_EQ(flock(other.get(), LOCK_EX), 0) << c.held;
    }
    std::vector<std::string> told;
    {
      // The inner block ends the lock's life before the next case, which may need the same file.
      const DirectoryLock lock(c.masterAdFile, [&](std::string_view text) {
        told.emplace_back(text);
        // Closing the descriptor gives up its lock. Without this the constructor would wait for
        // ever, since nobody else would release it.
        other.Reset();  // the other run lets go once the wait is told
      });
    }
    EXPECT_EQ(told, c.told) << (c.held != nullptr ? c.held : "none") << " " << c.masterAdFile;
  }
}

TEST(Rename, NeverReplacesAndMapsItsErrors) {
  testing::ScratchDirectory scratch;
  WriteFile("A", "a");
  WriteFile("B", "b");
  struct Case {
    std::string from, to;
    int number;
  };
  // 58 is a target that exists, 53 a source that does not, 76 a missing folder on either side and
  // 64 a name that is not allowed, by its characters or by its length.
  const Case cases[] = {
      {"A", "B", 58},
      {"MISSING", "C", 53},
      {"A", "nodir/C", 76},
      {"nodir/A", "C", 76},
      {"A", "bad*name", 64},
      {"A", "bad:name", 64},
      {"A", std::string(300, 'L'), 64},
      {"", "C", 53},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorNumberOf([&] { RenameWithoutReplacing(c.from, c.to); }), c.number) << c.to;
  }
  // Across file systems, where this machine has a second one.
  struct stat here, shm;
  // A rename works only within one file system; the device numbers show whether /dev/shm is really
  // another one, and the check is passed over where it is not.
  if (stat(".", &here) == 0 && stat("/dev/shm", &shm) == 0 && here.st_dev != shm.st_dev) {
    const std::string elsewhere = "/dev/shm/hawklet-rename-test";
    EXPECT_EQ(ErrorNumberOf([&] { RenameWithoutReplacing("A", elsewhere); }), 74);
    EXPECT_FALSE(Exists(elsewhere));
  }
  // None of the refused renames may have touched either file; only then is one tried that should
  // succeed.
  EXPECT_EQ(ReadFile("A"), "a");
  EXPECT_EQ(ReadFile("B"), "b");
  RenameWithoutReplacing("A", "C");
  EXPECT_EQ(ReadFile("C"), "a");
  EXPECT_FALSE(Exists("A"));
}

}  // namespace
}  // namespace hawklet
