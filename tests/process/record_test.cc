// The run record as commands write it: through a pipe, as hawklet-batch reads it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/file_descriptor.h"
#include "base/record_output.h"
#include "base/run_record.h"
#include "base/signals.h"
#include "process/process_archive.h"
#include "process/run_command.h"
#include "support.h"

namespace hawklet {
namespace {

using testing::ReadFile;
using testing::WriteFile;

// A pipe whose write end is the record, taken as hawklet takes it at start-up.
class RecordTest : public ::testing::Test, protected testing::TestRun {
 protected:
  void SetUp() override {
    AdoptWhatCommandsLeave();  // as main does before the first command
    unsetenv("COMSPEC");
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    readEnd = UniqueFd(fds[0]);
    writeEnd = UniqueFd(fds[1]);
    fcntl(writeEnd.get(), F_SETFD, 0);  // as a batch hands it over: inherited, not close-on-exec
    setenv(kRecordFdVariable, std::to_string(writeEnd.get()).c_str(), 1);
    TakeRecordDescriptor();
  }
  void TearDown() override {
    unsetenv(kRecordFdVariable);
    TakeRecordDescriptor();  // nothing recorded past this test
  }

  // Everything written so far (the pipe holds it: a record is far below its size).
  std::string Written() { return testing::ReadWhatIsThere(readEnd.get()); }

  std::string Script(const std::string& name, const std::string& body) {
    WriteFile(name, "#!/bin/sh\n" + body);
    chmod(name.c_str(), 0755);
    return (scratch.path() / name).string();
  }

  testing::ScratchDirectory scratch;
  UniqueFd readEnd;
  UniqueFd writeEnd;
};

TEST_F(RecordTest, TheDescriptorIsTakenCloseOnExecAndItsVariableRemoved) {
  EXPECT_TRUE(Recording());
  EXPECT_EQ(std::getenv(kRecordFdVariable), nullptr);
  EXPECT_NE(fcntl(writeEnd.get(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST_F(RecordTest, EachCommandsStartAndEndWithItsGroupStatusAndStandardError) {
  const std::string fails = Script("fails",
                                   "cut -d' ' -f5 /proc/$$/stat > group.txt\n"
                                   "printf 'zip error: \\tNothing to do!\\n' >&2\nexit 12\n");
  RunCommand(console, {fails + " ARC.ZIP 'A B'", {}});
  // The interpreter itself ends by the signal.
  RunCommand(console, {"echo going >&2; kill -KILL $$", {}});
  RunCommand(console, {"true", {}});
  const RunRecord record = ParseRunRecord(Written());
  ASSERT_EQ(record.commands.size(), 3u);
  const CommandRecord& first = record.commands[0];
  EXPECT_EQ(first.line, fails + " ARC.ZIP 'A B'");
  EXPECT_EQ(std::to_string(first.processGroup) + "\n", ReadFile("group.txt"));
  EXPECT_NE(first.processGroup, getpgrp());
  EXPECT_TRUE(first.ended);
  EXPECT_FALSE(first.bySignal);
  EXPECT_EQ(first.status, 12);
  EXPECT_EQ(first.errorOutput, "zip error: \tNothing to do!\n");
  EXPECT_TRUE(record.commands[1].bySignal);
  EXPECT_EQ(record.commands[1].status, 9);
  EXPECT_EQ(record.commands[1].errorOutput, "going\n");
  EXPECT_EQ(record.commands[2].status, 0);
  EXPECT_EQ(record.commands[2].errorOutput, "");
  EXPECT_NE(record.commands[0].processGroup, record.commands[1].processGroup);
  EXPECT_FALSE(record.finished);  // the result is the driver's to write
}

TEST_F(RecordTest, OnlyTheEndOfALongStandardErrorIsKept) {
  // 100 KiB in lines numbered from 0, through several reads of the pipe.
  const std::string noisy = Script(
      "noisy", "i=0; while [ $i -lt 10000 ]; do printf '%09d\\n' $i; i=$((i+1)); done >&2\n");
  RunCommand(console, {noisy, {}});
  const RunRecord record = ParseRunRecord(Written());
  ASSERT_EQ(record.commands.size(), 1u);
  const std::string& kept = record.commands[0].errorOutput;
  EXPECT_EQ(kept.size(), 4096u);
  EXPECT_TRUE(kept.ends_with("000009998\n000009999\n"));
  EXPECT_EQ(kept.substr(kept.size() - 4090), std::string(kept).substr(6));  // a plain tail
  EXPECT_EQ(kept.find("000000000"), std::string::npos);
}

TEST_F(RecordTest, AProcessingRunRecordsEveryCommandAndTheTrappedErrorSaysWhatItWasDoing) {
  const std::string rec = Script("rec", "echo \"$1 $2\" >&2\n");
  WriteFile("AD.TXT", "the master ad\n");
  WriteFile("HAWKLET.CFG", rec + "\r\n" + rec + "\r\nAD.TXT\r\n");
  WriteFile("HAWKLET.DEL", "JUNK.TXT\r\nSPAM.NFO\r\n\r\n");
  WriteFile("HAWKLET.LST", "AD1.TXT\r\n\r\n\r\n\r\n\r\n");
  std::string doing = "untouched";
  EXPECT_EQ(ProcessArchive(console, random, "ARC.ZIP", &doing), 0);
  EXPECT_EQ(doing, "untouched");
  RunRecord record = ParseRunRecord(Written());
  ASSERT_EQ(record.commands.size(), 3u);
  EXPECT_EQ(record.commands[0].errorOutput, "ARC.ZIP JUNK.TXT\n");
  EXPECT_EQ(record.commands[1].errorOutput, "ARC.ZIP SPAM.NFO\n");
  EXPECT_EQ(record.commands[2].errorOutput, "ARC.ZIP AD1.TXT\n");

  // A missing HAWKLET.LST ends the processing after the deletes, with the reason.
  std::remove("HAWKLET.LST");
  EXPECT_EQ(ProcessArchive(console, random, "ARC.ZIP", &doing), 53);
  EXPECT_NE(doing.find("HAWKLET.LST"), std::string::npos) << doing;
  record = ParseRunRecord(Written());
  EXPECT_EQ(record.commands.size(), 2u);
}

TEST_F(RecordTest, AReaderGoneEndsTheRecordButNotTheRun) {
  // The program's own handlers: a SIGPIPE from the record would end the run as SIGTERM does.
  InstallSignalHandlers();
  const std::string rec = Script("rec", "echo \"$2\" >> calls.txt\n");
  WriteFile("AD.TXT", "the master ad\n");
  WriteFile("HAWKLET.CFG", rec + "\r\n" + rec + "\r\nAD.TXT\r\n");
  WriteFile("HAWKLET.DEL", "JUNK.TXT\r\nSPAM.NFO\r\n\r\n");
  WriteFile("HAWKLET.LST", "AD1.TXT\r\n\r\n\r\n\r\n\r\n");
  readEnd.Reset();
  EXPECT_EQ(ProcessArchive(console, random, "ARC.ZIP"), 0);
  EXPECT_EQ(PendingSignal(), 0);
  EXPECT_EQ(ReadFile("calls.txt"), "JUNK.TXT\nSPAM.NFO\nAD1.TXT\n");
  EXPECT_FALSE(Recording());
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);

  // A descriptor closed under the record is no error either.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  setenv(kRecordFdVariable, std::to_string(fds[1]).c_str(), 1);
  TakeRecordDescriptor();
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(ProcessArchive(console, random, "ARC.ZIP"), 0);
  EXPECT_EQ(PendingSignal(), 0);
}

}  // namespace
}  // namespace hawklet
