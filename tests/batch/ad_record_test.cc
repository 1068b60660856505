// The setup's record of the ads it has used: appended under the root's lock, read by every
// batch, an ad forgotten on request, a file of another version read but left alone.
#include "batch/ad_record.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "batch/batch_error.h"
#include "support.h"

namespace hawklet::batch {

using archive::ContentFacts;

namespace {

using hawklet::testing::ReadFile;
using hawklet::testing::WriteFile;

const ContentFacts kOne{310, 0xdeadbeef, 0x1234}, kTwo{4096, 0x00000001, 0x0000};

class AdRecordTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directory("root"); }
  std::vector<std::string> notes;
  hawklet::testing::ScratchDirectory scratch;
};

TEST_F(AdRecordTest, AnAdIsAppendedOnceAndReadByTheNextBatch) {
  {
    AdRecord record("root", notes);
    EXPECT_TRUE(record.Ads().empty());
    EXPECT_EQ(record.Add(kOne), AdRecord::Added::kRecorded);
    EXPECT_EQ(record.Add(kOne), AdRecord::Added::kAlready);
    EXPECT_EQ(record.Add(kTwo), AdRecord::Added::kRecorded);
  }
  EXPECT_EQ(ReadFile("root/hawklet-batch.ads"),
            "hawklet-batch ads v1\nad 310 deadbeef 1234\nad 4096 00000001 0000\n");
  // Two batches that read it before either wrote: the second finds the first's line under
  // the lock and writes none of its own.
  AdRecord first("root", notes), second("root", notes);
  const ContentFacts three{1, 2, 3};
  EXPECT_EQ(first.Add(three), AdRecord::Added::kRecorded);
  EXPECT_EQ(second.Add(three), AdRecord::Added::kAlready);
  EXPECT_EQ(AdRecord("root", notes).Ads(), (std::vector<ContentFacts>{kOne, kTwo, three}));
  EXPECT_EQ(notes, std::vector<std::string>{});
}

TEST_F(AdRecordTest, AnAdIsAppendedOnlyWithTheRootLocked) {
  AdRecord record("root", notes);
  const int root = open("root", O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(flock(root, LOCK_EX), 0);
  auto added = std::async(std::launch::async, [&] { return record.Add(kOne); });
  EXPECT_EQ(added.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  flock(root, LOCK_UN);
  close(root);
  EXPECT_EQ(added.get(), AdRecord::Added::kRecorded);
}

TEST_F(AdRecordTest, AnAdIsForgottenByItsPlaceOrItsCrc) {
  AdRecord record("root", notes);
  record.Add(kOne);
  record.Add(kTwo);
  // Why the ad named cannot be forgotten; "" when it was.
  const auto refused = [&](const char* which) -> std::string {
    try {
      record.Forget(which);
    } catch (const BatchError& error) {
      return error.what();
    }
    return "";
  };
  EXPECT_NE(refused("3"), "");
  EXPECT_NE(refused("0"), "");
  EXPECT_NE(refused("12345678").find("holds no ad 12345678"), std::string::npos);
  EXPECT_EQ(record.Forget("deadbeef"), kOne);
  EXPECT_EQ(record.Forget("1"), kTwo);  // places count among the ads left
  AdRecord again("root", notes);
  EXPECT_TRUE(again.Ads().empty());
  // Forgotten, still known: an older state file that holds it does not bring it back.
  EXPECT_TRUE(again.Knows(kOne) && again.Forgot(kOne));
  // In use again: recorded again.
  EXPECT_EQ(again.Add(kTwo), AdRecord::Added::kRecorded);
  EXPECT_EQ(AdRecord("root", notes).Ads(), std::vector<ContentFacts>{kTwo});
  EXPECT_FALSE(AdRecord("root", notes).Forgot(kTwo));
}

TEST_F(AdRecordTest, WhatIsNotOursIsReadAndLeftAsItIs) {
  struct Case {
    const char* content;
    std::vector<ContentFacts> ads;
    const char* note;  // the start of the one note
    bool written;      // a new ad goes in
  };
  const Case cases[] = {
      // A later version: its ad lines count, its own lines are its own, it is not written.
      {"hawklet-batch ads v2\nad 310 deadbeef 1234\nkept 7\n",
       {kOne},
       "the ad record root/hawklet-batch.ads is of version v2",
       false},
      {"some other file\nad 310 deadbeef 1234\n",
       {kOne},
       "the ad record root/hawklet-batch.ads is no record of this version",
       false},
      // Ours, with a damaged line: the rest is read, and it is still written.
      {"hawklet-batch ads v1\nad 310 zz 1234\nad 310 deadbeef 1234\n",
       {kOne},
       "the ad record root/hawklet-batch.ads: line 2 cannot be read",
       true},
      // A line a crash cut is no line yet.
      {"hawklet-batch ads v1\nad 310 deadbeef 1234\nad 40", {kOne}, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    WriteFile("root/hawklet-batch.ads", c.content);
    notes.clear();
    AdRecord record("root", notes);
    EXPECT_EQ(record.Ads(), c.ads);
    EXPECT_EQ(notes.size(), *c.note == '\0' ? 0u : 1u);
    if (!notes.empty()) {
      EXPECT_EQ(notes[0].rfind(c.note, 0), 0u) << notes[0];
    }
    EXPECT_EQ(record.Add(kTwo), c.written ? AdRecord::Added::kRecorded : AdRecord::Added::kCannot);
    // Known to this batch either way.
    EXPECT_EQ(record.Ads().back(), kTwo);
    if (c.written) {
      EXPECT_EQ(AdRecord("root", notes).Ads().back(), kTwo);
    } else {
      EXPECT_EQ(ReadFile("root/hawklet-batch.ads"), c.content);
    }
  }
}

TEST_F(AdRecordTest, ARecordThatCannotBeWrittenKeepsTheAdForThisBatch) {
  std::filesystem::create_directory("root/hawklet-batch.ads");
  AdRecord record("root", notes);
  EXPECT_EQ(record.Add(kOne), AdRecord::Added::kCannot);
  EXPECT_FALSE(record.why().empty());
  EXPECT_EQ(record.Ads(), std::vector<ContentFacts>{kOne});
  EXPECT_EQ(AdRecord("missing-root", notes).Add(kOne), AdRecord::Added::kCannot);
}

// The board's comments and FILE_ID.DIZ lines are kept in records of the same form, each in a
// file of its own: one kind's lines are no other kind's.
TEST_F(AdRecordTest, TheBoardTextsHaveRecordsOfTheirOwn) {
  AdRecord comments("root", kCommentRecordKind, notes);
  EXPECT_EQ(comments.Add(kOne), AdRecord::Added::kRecorded);
  AdRecord dizLines("root", kDizRecordKind, notes);
  EXPECT_EQ(dizLines.Add(kTwo), AdRecord::Added::kRecorded);
  EXPECT_EQ(ReadFile("root/hawklet-batch.comments"),
            "hawklet-batch comments v1\ncomment 310 deadbeef 1234\n");
  EXPECT_EQ(ReadFile("root/hawklet-batch.diz"), "hawklet-batch diz v1\ndiz 4096 00000001 0000\n");
  EXPECT_TRUE(AdRecord("root", notes).Ads().empty());
  EXPECT_EQ(AdRecord("root", kCommentRecordKind, notes).Ads(), std::vector<ContentFacts>{kOne});
  EXPECT_TRUE(notes.empty());
  // An ad line in the comment record is damage there.
  WriteFile("root/hawklet-batch.comments", "hawklet-batch comments v1\nad 310 deadbeef 1234\n");
  EXPECT_TRUE(AdRecord("root", kCommentRecordKind, notes).Ads().empty());
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0],
            "the comment record root/hawklet-batch.comments: line 2 cannot be read; passed over");
}

}  // namespace
}  // namespace hawklet::batch
