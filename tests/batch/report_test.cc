// What the reporters write: the plain lines a night's mail shows, their order, the JSON lines
// with every name's exact bytes, the summary.
#include "batch/report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>

#include "batch/batch_run.h"

namespace hawklet::batch {
namespace {

// What a reporter wrote to its descriptor, a file that goes with the test.
class Written {
 public:
  Written() : file_(std::tmpfile()) {}
  ~Written() { std::fclose(file_); }
  Written(const Written&) = delete;
  Written& operator=(const Written&) = delete;
  int fd() const { return fileno(file_); }
  std::string Text() const {
    std::string text(static_cast<std::size_t>(lseek(fd(), 0, SEEK_END)), '\0');
    EXPECT_EQ(pread(fd(), text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    return text;
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(Text());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  std::FILE* file_;
};

// A walk's archive unless told otherwise: a watched upload has no order.
Outcome Archive(std::string path, VerdictKind kind, std::size_t order = 0) {
  Outcome outcome;
  outcome.path = std::move(path);
  outcome.type = "zip";
  outcome.verdict.kind = kind;
  outcome.order = order;
  return outcome;
}

TEST(Base64Test, TheStandardForm) {
  const struct {
    std::string bytes, text;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"a\x9b\xff", "YZv/"},
               {std::string("\0\xfe", 2), "AP4="}};
  for (const auto& c : cases) EXPECT_EQ(Base64(c.bytes), c.text) << c.text;
  EXPECT_TRUE(IsValidUtf8("\xc3\xa9t\xc3\xa9"));
  EXPECT_FALSE(IsValidUtf8("caf\xe9"));
  EXPECT_FALSE(IsValidUtf8("a\x9b"));
  EXPECT_FALSE(IsValidUtf8("\xed\xa0\x80"));  // a surrogate
}

// Two uploads whose names differ only in bytes that are not UTF-8 get one "path" to read
// and each its own exact bytes: a script finds each file.
TEST(JsonReportTest, ANameThatIsNotUtf8KeepsItsBytes) {
  Written out;
  const std::unique_ptr<Reporter> json = MakeJsonReporter(out.fd());
  Outcome latin = Archive("up/caf\xe9.zip", VerdictKind::kDone);
  latin.deleted = {"JUNK.TXT", "\x9bjunk.txt"};
  latin.adEntry = "NEST.TXT";
  json->Finished(latin);
  json->Finished(Archive("up/caf\xe8.zip", VerdictKind::kDamaged));
  json->Finished(Archive("up/\xc3\xa9t\xc3\xa9.zip", VerdictKind::kDamaged));
  const std::vector<std::string> lines = out.Lines();
  ASSERT_EQ(lines.size(), 3u);
  const auto first = nlohmann::json::parse(lines[0]);
  const auto second = nlohmann::json::parse(lines[1]);
  const auto third = nlohmann::json::parse(lines[2]);
  EXPECT_EQ(first["path"], second["path"]);  // both read with U+FFFD
  EXPECT_EQ(first["path_bytes"], Base64("up/caf\xe9.zip"));
  EXPECT_EQ(second["path_bytes"], Base64("up/caf\xe8.zip"));
  EXPECT_EQ(third["path"], "up/\xc3\xa9t\xc3\xa9.zip");
  EXPECT_FALSE(third.contains("path_bytes"));
  EXPECT_EQ(first["deleted"].size(), 2u);
  EXPECT_EQ(first["deleted_bytes"], nlohmann::json({nullptr, Base64("\x9bjunk.txt")}));
  EXPECT_EQ(first["ad_entry"], "NEST.TXT");
  EXPECT_FALSE(second.contains("deleted"));
}

// A name holding DEL or a C1 control (0x9B is CSI on a terminal that takes 8-bit controls) is
// written with escapes: the line holds no such byte, and reads back as the same name.
TEST(JsonReportTest, NoControlReachesTheLineRaw) {
  Written out;
  const std::unique_ptr<Reporter> json = MakeJsonReporter(out.fd());
  const std::string name =
      "up/\xc2\x9b"
      "2J\x7f\xc2\x85\xc2\xa0\xc3\xa9.zip";
  json->Finished(Archive(name, VerdictKind::kDone));
  const std::vector<std::string> lines = out.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find('\x7f'), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("\xc2\x9b"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("\xc2\x85"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\xc2\xa0\xc3\xa9"), std::string::npos) << lines[0];  // printable
  EXPECT_EQ(nlohmann::json::parse(lines[0])["path"], name);
}

// The night's mail: a walk's lines are what was done and the new failures; the rest, and the
// failures the state file knew, only with --all. A name the user gave always has its line.
TEST(PlainReportTest, AWalkShowsWhatChangedAndNewFailures) {
  Outcome done = Archive("a/DONE.ZIP", VerdictKind::kDone);
  done.deleted = {"JUNK.TXT"};
  done.adEntry = "NEST.TXT";
  Outcome still = Archive("a/OLD.ZIP", VerdictKind::kDamaged);
  still.stillFailing = true;
  Outcome named = Archive("a/NAMED.ZIP", VerdictKind::kUnchanged);
  named.named = true;
  const std::vector<Outcome> outcomes = {done,
                                         Archive("a/SAME.ZIP", VerdictKind::kUnchanged),
                                         Archive("a/FILES.BBS", VerdictKind::kPassedOver),
                                         Archive("a/HASAD.ZIP", VerdictKind::kAlreadyDone),
                                         Archive("a/CUT.ZIP", VerdictKind::kDamaged),
                                         still,
                                         named};
  const auto path = [](const std::string& line) { return line.substr(0, line.find(':')); };
  for (const bool all : {false, true}) {
    Written out;
    const std::unique_ptr<Reporter> plain = MakePlainReporter(out.fd(), all);
    for (const Outcome& outcome : outcomes) plain->Finished(outcome);
    std::vector<std::string> shown;
    for (const std::string& line : out.Lines()) shown.push_back(path(line));
    const std::vector<std::string> expected =
        all ? std::vector<std::string>{"a/DONE.ZIP", "a/SAME.ZIP", "a/FILES.BBS", "a/HASAD.ZIP",
                                       "a/CUT.ZIP",  "a/OLD.ZIP",  "a/NAMED.ZIP"}
            : std::vector<std::string>{"a/DONE.ZIP", "a/CUT.ZIP", "a/NAMED.ZIP"};
    EXPECT_EQ(shown, expected) << (all ? "--all" : "default");
    if (all) {
      EXPECT_EQ(out.Lines()[0], "a/DONE.ZIP: done (0.00 s): deleted JUNK.TXT; the ad as NEST.TXT");
      EXPECT_EQ(out.Lines()[5],
                "a/OLD.ZIP: damaged archive, left as it is, still failing (0.00 s)");
    }
  }
}

TEST(PlainReportTest, LinesComeInTheOrderOfTheirNames) {
  Written out;
  const std::unique_ptr<Reporter> ordered = MakeOrderedReporter(MakePlainReporter(out.fd(), true));
  ordered->Finished(Archive("c", VerdictKind::kDone, 2));
  ordered->Finished(Archive("a", VerdictKind::kDone, 0));
  EXPECT_EQ(out.Lines().size(), 1u);  // c waits for b
  ordered->Note("a note goes out at once");
  ordered->Finished(Archive("e", VerdictKind::kDone, 4));  // d never comes: a stopped batch
  ordered->Finished(Archive("b", VerdictKind::kDone, 1));
  ordered->Summarize(Summary{});
  std::vector<std::string> names;
  for (const std::string& line : out.Lines()) names.push_back(line.substr(0, line.find(':')));
  EXPECT_EQ(names, (std::vector<std::string>{"a", "a note goes out at once", "b", "c", "e",
                                             "0 names in 0.00 s"}));
}

TEST(PlainReportTest, ALongDeleteListIsCutShort) {
  Outcome outcome = Archive("a/X.ZIP", VerdictKind::kDone);
  for (int n = 0; n < 30; ++n) outcome.deleted.push_back("JUNK" + std::to_string(n) + ".TXT");
  EXPECT_EQ(DescribeWork(outcome),
            "deleted JUNK0.TXT, JUNK1.TXT, JUNK2.TXT, JUNK3.TXT, JUNK4.TXT and 25 more");
  outcome.deleted = {"\x9b.TXT"};
  EXPECT_EQ(DescribeWork(outcome), "deleted \\x9B.TXT");
}

// What the board's texts came to, after the deletes and the ad; nothing said where nothing was
// done.
TEST(PlainReportTest, TheBoardTextsInTheLine) {
  struct Case {
    std::string comment, diz;
    std::vector<std::string> notes;
    std::string text;
  };
  const Case cases[] = {
      {"set",
       "appended",
       {},
       "the ad as NEST.TXT; the comment set; the board's lines added to "
       "FILE_ID.DIZ"},
      {"set-above",
       "added",
       {},
       "the ad as NEST.TXT; the comment set above the uploader's; "
       "FILE_ID.DIZ added"},
      {"already", "already", {}, "the ad as NEST.TXT"},
      {"left",
       "left",
       {"FILE_ID.DIZ is a folder: it is left as it is"},
       "the ad as NEST.TXT; FILE_ID.DIZ is a folder: it is left as it is"},
      {"",
       "appended",
       {"FILE_ID.DIZ: 11 lines, over 10"},
       "the ad as NEST.TXT; the board's lines added to FILE_ID.DIZ; FILE_ID.DIZ: 11 lines, over "
       "10"},
  };
  for (const Case& c : cases) {
    Outcome outcome = Archive("a/X.ZIP", VerdictKind::kDone);
    outcome.adEntry = "NEST.TXT";
    outcome.comment = c.comment;
    outcome.diz = c.diz;
    outcome.boardNotes = c.notes;
    EXPECT_EQ(DescribeWork(outcome), c.text);
  }
  Written out;
  const std::unique_ptr<Reporter> json = MakeJsonReporter(out.fd());
  Outcome done = Archive("a/X.ZIP", VerdictKind::kDone);
  done.comment = "set-above";
  done.diz = "appended";
  done.boardNotes = {"FILE_ID.DIZ: 11 lines, over 10"};
  json->Finished(done);
  json->Finished(Archive("a/Y.ZIP", VerdictKind::kDone));
  const std::vector<std::string> lines = out.Lines();
  ASSERT_EQ(lines.size(), 2u);
  const auto first = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(first["comment"], "set-above");
  EXPECT_EQ(first["diz"], "appended");
  EXPECT_EQ(first["board_notes"], nlohmann::json({"FILE_ID.DIZ: 11 lines, over 10"}));
  const auto second = nlohmann::json::parse(lines[1]);
  EXPECT_FALSE(second.contains("comment"));
  EXPECT_FALSE(second.contains("diz"));
}

// One big archive left of two: the time left comes from its bytes, not from the one name left.
TEST(ProgressTest, TimeLeftFromTheBytes) {
  const struct {
    const char* what;
    Progress at;
    std::string shown;
  } cases[] = {
      {"a big archive left", {1, 2, 100, 1000, 0, 1.0}, " 1/2  100 B/s  0:09 left  0 failed"},
      {"no bytes known: by the names", {1, 2, 0, 0, 1, 1.0}, " 1/2  1.0/s  0:01 left  1 failed"},
      {"nothing done yet", {0, 2, 0, 1000, 0, 1.0}, " 0/2  0 failed"},
      {"MiB a second",
       {302, 303, 300u << 20, 1000u << 20, 0, 10.0},
       " 302/303  30.0 MiB/s  0:23 left  0 failed"},
  };
  for (const auto& c : cases) EXPECT_EQ(ProgressFigures(c.at), c.shown) << c.what;
}

class Collected : public Reporter {
 public:
  void Finished(const Outcome& outcome) override { outcomes.push_back(outcome); }
  void DryRunFinished(const DryRunCommands&) override {}
  void Summarize(const Summary&) override {}
  void Note(const std::string& text) override { notes.push_back(text); }
  std::vector<Outcome> outcomes;
  std::vector<std::string> notes;
};

// A failure known from before is counted apart and does not make the status 1; a note a job
// gives is said once however many jobs give it.
TEST(Scheduler, CountsStillFailingApartAndNotesOnce) {
  const JobRunner runner = [](const std::string& path, bool, int, CancelHandle&) {
    JobResult result;
    result.outcome.path = path;
    result.outcome.verdict.kind = path == "NEW" ? VerdictKind::kDamaged : VerdictKind::kReadOnly;
    result.outcome.stillFailing = path != "NEW";
    result.note = "cannot write the state file s";
    return result;
  };
  NameList names;
  for (const char* name : {"OLD1", "NEW", "OLD2"}) names.Add(name, false);
  Collected reporter;
  const Summary summary = Batch(2, runner, reporter).Run(&names, nullptr);
  EXPECT_EQ(summary.stillFailing, 2u);
  EXPECT_EQ(summary.Failures(), 1u);
  EXPECT_EQ(summary.Total(), 3u);
  EXPECT_EQ(summary.counts[static_cast<std::size_t>(VerdictKind::kReadOnly)], 0u);
  EXPECT_EQ(reporter.notes, std::vector<std::string>{"cannot write the state file s"});
  EXPECT_EQ(SummaryLines(summary).front().substr(SummaryLines(summary).front().find(':')),
            ": 1 failed, 2 still failing");
  for (const Outcome& outcome : reporter.outcomes) {
    EXPECT_EQ(outcome.order, outcome.path == "OLD1" ? 0u : outcome.path == "NEW" ? 1u : 2u);
  }
}

}  // namespace
}  // namespace hawklet::batch
