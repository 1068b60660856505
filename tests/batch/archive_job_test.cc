// One archive's job driven through a fake runner, on real zip files in a scratch folder: the
// original stays byte for byte as it was unless a checked result replaces it, and a dry run
// runs and writes nothing.
#include "batch/archive_job.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/file_descriptor.h"
#include "base/run_record.h"
#include "batch/child_ends.h"
#include "support.h"

extern char** environ;

namespace hawklet::batch {
namespace {

using hawklet::testing::Exited;
using hawklet::testing::ReadFile;
using hawklet::testing::Signaled;
using hawklet::testing::TimedOut;
using hawklet::testing::WriteFile;

constexpr const char* kUpload = "area/UP.ZIP";
const std::string kAd = "Visit our board!\r\n";

std::vector<std::string> Environment() {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  return environment;
}

// A shell line run where the job works, as an archiver would be.
ChildEnd Shell(const std::string& folder, const std::string& line) {
  CancelHandle cancel;
  return RunChild({"/bin/sh", {"sh", "-c", line}, Environment(), folder}, {}, cancel);
}

// The archiver's part done by hand: each step does what its case says on the private copy.
class FakeRunner : public ArchiverRunner {
 public:
  using OnDelete = std::function<ChildEnd(FakeRunner&, const std::string& line)>;
  using OnAdd = std::function<ChildEnd(FakeRunner&, const std::vector<std::string>& entries)>;
  // What a delete and the add do; by default the right thing, run by the real zip.
  OnDelete onDelete = [](FakeRunner& self, const std::string& line) {
    return Shell(self.place.folder, line);
  };
  OnAdd onAdd = [](FakeRunner& self, const std::vector<std::string>& entries) {
    return self.Add(entries.front());
  };

  std::optional<Verdict> Prepare(const WorkPlace& where, const TypeFacts&,
                                 archive::ArchiveType) override {
    place = where;
    return std::nullopt;
  }
  ChildEnd RunDelete(const std::string& line, const std::vector<std::string>*) override {
    asked.push_back(line);
    return onDelete(*this, line);
  }
  ChildEnd RunAdd(const std::vector<std::string>& entries) override {
    for (const std::string& entry : entries) asked.push_back("add " + entry);
    return onAdd(*this, entries);
  }
  BoardWork RunBoard(BoardWorkInputs) override { return {}; }
  CancelHandle& cancel() override { return handle; }

  // hawklet's add as it is meant to go: the ad under entry, its record with its result.
  ChildEnd Add(const std::string& entry) {
    WriteFile(place.folder + "/" + entry, kAd);
    ChildEnd end = Shell(place.folder, "zip -q " + place.name + " " + entry);
    end.record = ResultLine(0, "");
    return end;
  }

  WorkPlace place;
  CancelHandle handle;
  std::vector<std::string> asked;  // the delete lines and the entries offered to the add
};

// hawklet's end whose add command ended so.
ChildEnd AddEnded(bool bySignal, int status) {
  ChildEnd end = Exited(0);
  end.record =
      StartLine(1, "zip -q a.zip AD.TXT") + EndLine(bySignal, status, "") + ResultLine(0, "");
  return end;
}

// The names an archive holds, as zip's own listing gives them.
std::string Listing(const std::string& archive) {
  const std::string out = "listing.txt";
  Shell(".", "zipinfo -1 " + archive + " | sort > " + out);
  std::string text = ReadFile(out);
  std::filesystem::remove(out);
  return text;
}

// Every file under the folder with its size and modification time.
std::map<std::string, std::string> Files(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    struct stat info;
    lstat(entry.path().c_str(), &info);
    files[entry.path().string()] = std::to_string(info.st_size) + " " +
                                   std::to_string(info.st_mtim.tv_sec) + "." +
                                   std::to_string(info.st_mtim.tv_nsec);
  }
  return files;
}

class ArchiveJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories("area");
    std::filesystem::create_directories("make");
    WriteFile("make/GOOD.TXT", "what the uploader gave\n");
    WriteFile("make/JUNK.TXT", "an old board's ad\n");
    ASSERT_EQ(Shell("make", "zip -q ../" + std::string(kUpload) + " GOOD.TXT JUNK.TXT").waitStatus,
              0);
    chmod(kUpload, 0640);
    original_ = ReadFile(kUpload);
    ASSERT_TRUE(area_.AddRoot("area"));
    WriteFile("AD.TXT", kAd);
    setup_.type = "zip";
    setup_.folder = "setup/zip";
    setup_.addCommand = "zip -q";
    setup_.deleteCommand = "zip -q -d";
    setup_.masterAdFile = "AD.TXT";
    setup_.adEntries = {"AD.TXT"};
    setup_.deleteNames = {"JUNK.TXT"};
    const archive::ContentFacts ad = *archive::FileFacts("AD.TXT");
    types_["zip"] = TypeFacts{&setup_, ad, 1, nullptr};
    jobs_.SetKnownAds({ad});
  }

  // The upload anew, as another file with the same bytes: unknown to the state file.
  void UploadAgain() {
    WriteFile("area/UP.ZIP.new", original_);
    chmod("area/UP.ZIP.new", 0640);
    std::filesystem::rename("area/UP.ZIP.new", kUpload);
  }

  JobResult Run(FakeRunner& runner) {
    AreaJobFiles files(area_, folders_, state_, 0);
    return jobs_.Process(kUpload, true, tools_, runner, files);
  }

  // The upload anew, its delete and add done as given (nullptr: the right thing).
  JobResult RunAgain(const FakeRunner::OnDelete& onDelete, const FakeRunner::OnAdd& onAdd) {
    UploadAgain();
    FakeRunner runner;
    if (onDelete) runner.onDelete = onDelete;
    if (onAdd) runner.onAdd = onAdd;
    return Run(runner);
  }

  hawklet::testing::ScratchDirectory scratch_;
  std::string original_;
  Area area_;
  TypeSetup setup_;
  std::map<std::string, TypeFacts> types_;
  std::vector<std::string> notes_;
  StateFile state_{"state", notes_};
  WorkArea work_{"image"};
  AreaFolders folders_{"records"};
  JobSettings settings_;
  ArchiveJobs jobs_{settings_, types_, area_, state_, work_, folders_};
  WorkerTools tools_;
};

// A delete or an add that did not end well leaves the original as it was, with the failure.
TEST_F(ArchiveJobTest, AFailedCommandLeavesTheOriginal) {
  using Delete = FakeRunner::OnDelete;
  using Add = FakeRunner::OnAdd;
  const auto deleteEnds = [](ChildEnd end) -> Delete {
    return [end](FakeRunner&, const std::string&) { return end; };
  };
  const auto addEnds = [](ChildEnd end) -> Add {
    return [end](FakeRunner&, const std::vector<std::string>&) { return end; };
  };
  struct Case {
    const char* what;
    Delete onDelete;  // nullptr: the right one
    Add onAdd;
    VerdictKind kind;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"the delete ends with a status", deleteEnds(Exited(12)), nullptr,
       VerdictKind::kArchiverFailed, "zip ended with status 12"},
      {"the delete killed", deleteEnds(Signaled(SIGKILL)), nullptr, VerdictKind::kArchiverFailed,
       "zip was ended by SIGKILL"},
      {"the delete past its time", deleteEnds(TimedOut()), nullptr, VerdictKind::kLimit,
       "zip ran past the time limit of 0 s"},
      {"the add ends with a status", nullptr, addEnds(AddEnded(false, 16)),
       VerdictKind::kArchiverFailed, "zip ended with status 16"},
      {"the add killed", nullptr, addEnds(AddEnded(true, SIGKILL)), VerdictKind::kArchiverFailed,
       "zip was ended by SIGKILL"},
      {"hawklet past its time", nullptr, addEnds(TimedOut()), VerdictKind::kLimit,
       "hawklet ran past the time limit of 0 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const JobResult result = RunAgain(c.onDelete, c.onAdd);
    EXPECT_EQ(result.outcome.verdict.kind, c.kind);
    EXPECT_EQ(result.outcome.verdict.detail, c.detail);
    EXPECT_EQ(ReadFile(kUpload), original_);
    ASSERT_TRUE(result.record);
    EXPECT_EQ(result.record->outcome, StateOutcome::kFailed);
  }
}

// An archiver that did the wrong thing and said nothing of it: the check finds it, and the
// original stays.
TEST_F(ArchiveJobTest, AFailedCheckLeavesTheOriginal) {
  struct Case {
    const char* what;
    FakeRunner::OnDelete onDelete;  // nullptr: the right one
    FakeRunner::OnAdd onAdd;
    std::string detail;  // what the check found
  };
  const std::vector<Case> cases = {
      {"the delete drops a member that is no junk",
       [](FakeRunner& self, const std::string& line) {
         return Shell(self.place.folder, line + " GOOD.TXT");
       },
       nullptr, "the archiver removed GOOD.TXT as well"},
      {"the add puts the ad in twice", nullptr,
       [](FakeRunner& self, const std::vector<std::string>& entries) {
         self.Add("AD2.TXT");
         return self.Add(entries.front());
       },
       "2 members were added, AD.TXT and AD2.TXT"},
      {"the archive left as it was",
       [](FakeRunner& self, const std::string&) {
         return Shell(self.place.folder, "cp " + self.place.name + " b.zip");
       },
       [](FakeRunner&, const std::vector<std::string>&) {
         ChildEnd end = Exited(0);
         end.record = ResultLine(0, "");
         return end;
       },
       "JUNK.TXT is still in it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const JobResult result = RunAgain(c.onDelete, c.onAdd);
    EXPECT_TRUE(IsFailure(result.outcome.verdict.kind)) << result.outcome.verdict.detail;
    EXPECT_EQ(result.outcome.verdict.detail, c.detail);
    EXPECT_EQ(ReadFile(kUpload), original_);
  }
}

// A newer upload under the archive's name while the work went on is left as it is.
TEST_F(ArchiveJobTest, AChangedOriginalIsLeftToTheNewerUpload) {
  FakeRunner runner;
  runner.onAdd = [](FakeRunner& self, const std::vector<std::string>& entries) {
    WriteFile("area/UP.ZIP.new", "the newer upload");
    std::filesystem::rename("area/UP.ZIP.new", kUpload);
    return self.Add(entries.front());
  };
  const JobResult result = Run(runner);
  EXPECT_EQ(result.outcome.verdict.kind, VerdictKind::kBusy) << result.outcome.verdict.detail;
  EXPECT_EQ(ReadFile(kUpload), "the newer upload");
}

// The right edit: done, the result in place with the original's mode.
TEST_F(ArchiveJobTest, DoneOnlyWhenTheCheckPassed) {
  FakeRunner runner;
  const JobResult result = Run(runner);
  EXPECT_EQ(result.outcome.verdict.kind, VerdictKind::kDone) << result.outcome.verdict.detail;
  EXPECT_EQ(Listing(kUpload), "AD.TXT\nGOOD.TXT\n");
  struct stat info;
  ASSERT_EQ(stat(kUpload, &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  ASSERT_TRUE(result.record);
  EXPECT_EQ(result.record->outcome, StateOutcome::kDone);
  EXPECT_EQ(result.outcome.adEntry, "AD.TXT");
}

// A dry run runs nothing and writes nothing, and what it says it would run is what a real run
// asks its runner to run.
TEST_F(ArchiveJobTest, ADryRunRunsAndWritesNothing) {
  FakeRunner real;
  {
    // The same archive in a folder of its own, for the real run to work on.
    std::filesystem::create_directories("area/real");
    std::filesystem::copy_file(kUpload, "area/real/UP.ZIP");
    AreaJobFiles files(area_, folders_, state_, 0);
    ASSERT_EQ(jobs_.Process("area/real/UP.ZIP", true, tools_, real, files).outcome.verdict.kind,
              VerdictKind::kDone);
  }
  JobSettings dry = settings_;
  dry.dryRun = true;
  ArchiveJobs dryJobs(dry, types_, area_, state_, work_, folders_);
  dryJobs.SetKnownAds({*archive::FileFacts("AD.TXT")});
  const std::map<std::string, std::string> before = Files(".");
  CancelHandle cancel;
  const JobResult result = dryJobs.Process(kUpload, true, 0, tools_, cancel);
  EXPECT_EQ(Files("."), before);
  ASSERT_TRUE(result.dryRun);
  ASSERT_EQ(real.asked.size(), 2u);
  EXPECT_EQ(result.dryRun->commands,
            (std::vector<std::string>{real.asked[0], "zip -q a.zip AD.TXT>/dev/null"}));
  EXPECT_EQ(real.asked[1], "add AD.TXT");
}

// The copy for the work that cannot be made names the call that failed, and leaves the private
// name as it was.
TEST_F(ArchiveJobTest, ACopyForTheWorkThatFailsSaysWhy) {
  struct Case {
    const char* what;
    std::function<void()> spoil;  // done to the private folder before the copy
    std::string why;
  };
  const Case cases[] = {
      {"a folder where the copy goes", [] { std::filesystem::create_directory("work/b.zip"); },
       "cannot copy it for the work: File exists"},
      {"the private name gone", [] { std::filesystem::remove("work/a.zip"); },
       "cannot copy it for the work: No such file or directory"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all("work");
    std::filesystem::create_directory("work");
    WriteFile("work/a.zip", "the link's stand-in");
    c.spoil();
    const UniqueFd folder(open("work", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const UniqueFd original(open(kUpload, O_RDONLY | O_CLOEXEC));
    WorkPlace place;
    place.folder = "work";
    place.fd = folder.get();
    place.name = "a.zip";
    place.path = "work/a.zip";
    AreaJobFiles files(area_, folders_, state_, 0);
    const std::optional<Verdict> verdict = files.CopyForWork(place, original.get());
    ASSERT_TRUE(verdict) << c.what;
    EXPECT_EQ(verdict->kind, VerdictKind::kArchiverFailed) << c.what;
    EXPECT_EQ(verdict->detail, c.why) << c.what;
    EXPECT_FALSE(std::filesystem::is_regular_file("work/b.zip")) << c.what;
  }
  EXPECT_EQ(ReadFile(kUpload), original_);
}

}  // namespace
}  // namespace hawklet::batch
