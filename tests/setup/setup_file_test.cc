#include "setup/setup_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "setup/tables.h"
#include "support.h"

namespace hawklet {
namespace {

using testing::ErrorNumberOf;

// Reads fields until error 62; gives the fields read.
std::vector<std::string> ReadAllFields(const std::string& bytes,
                                       std::vector<bool>* atEnd = nullptr) {
  testing::WriteFile("HAWKLET.CFG", bytes);
  SetupFileReader file("HAWKLET.CFG");
  std::vector<std::string> fields;
  for (;;) {
    if (atEnd) atEnd->push_back(file.AtEnd());
    try {
      fields.push_back(file.ReadField());
    } catch (const Error& error) {
      EXPECT_EQ(error.number(), 62);
      return fields;
    }
    if (fields.size() > 20) return fields;
  }
}

class SetupFileTest : public ::testing::Test {
 protected:
  testing::ScratchDirectory scratch;
};

TEST_F(SetupFileTest, ReadingRules) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> fields;  // then error 62
  };
  using S = std::string;
  const Case cases[] = {
      {"CR LF lines", "add\r\ndel\r\nAD.TXT\r\n", {"add", "del", "AD.TXT"}},
      {"blanks trimmed", "  ABC   \r\n", {"ABC"}},
      {"leading tabs go, trailing tabs stay", "\t x\t \r\n", {"x\t"}},
      {"quoted keeps blanks", "\"  X Y  \"\r\n", {"  X Y  "}},
      {"a comma splits", "ADD -x,y\r\n", {"ADD -x", "y"}},
      {"quote then text", "\"A\"B\r\n", {"A", "B"}},
      {"quoted comma and CR LF belong", "\"a,b\r\nc\"\r\n", {"a,b\r\nc"}},
      {"unclosed quote runs to the end", "\"ABC\r\nDEF\r\n", {"ABC\r\nDEF\r\n"}},
      {"quote, blanks, comma", "\"A\"  ,B\r\n", {"A", "B"}},
      {"empty lines are empty fields", "\r\n\r\n\r\n\r\n\r\n", {"", "", "", "", ""}},
      {"a line of blanks is empty", "   \r\n", {""}},
      {"zero bytes", "", {}},
      {"only Ctrl-Z", "\x1a", {}},
      {"last line without CR LF", "A\r\nB", {"A", "B"}},
      {"Ctrl-Z in the middle",
       "A\r\nB\x1a"
       "C\r\n",
       {"A", "B"}},
      {"LF alone joins lines", "A\nB\nC\n", {"ABC"}},
      {"CR alone ends lines", "A\rB\rC\r", {"A", "B", "C"}},
      {"byte 0 dropped", S("A\0B\r\n\"C\0D\"\r\n", 12), {"AB", "CD"}},
      {"LF then CR does not end the field", "A\n\rB\r\n", {"AB"}},
      {"a trailing comma gives no extra field at the end", "A,\r\n", {"A", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadAllFields(c.bytes), c.fields) << c.name;
}

TEST_F(SetupFileTest, EndTestSeesTheEndBeforeTheRead) {
  std::vector<bool> atEnd;
  EXPECT_EQ(ReadAllFields("\r\n\r\n\r\n\r\n\r\n", &atEnd).size(), 5u);
  EXPECT_EQ(atEnd, (std::vector<bool>{false, false, false, false, false, true}));
  atEnd.clear();
  ReadAllFields(
      "A\x1a"
      "B",
      &atEnd);
  EXPECT_EQ(atEnd, (std::vector<bool>{false, true}));
}

TEST_F(SetupFileTest, ALongValueIsReadWhole) {
  const std::string value(300, 'v');
  EXPECT_EQ(ReadAllFields(value + "\r\n"), std::vector<std::string>{value});
  const std::string huge(100000, 'h');  // across many buffer fills
  EXPECT_EQ(ReadAllFields(huge), std::vector<std::string>{huge});
}

TEST_F(SetupFileTest, OpenFailures) {
  EXPECT_EQ(ErrorNumberOf([] { SetupFileReader file("HAWKLET.LST"); }), 53);
  std::filesystem::create_directory("HAWKLET.DEL");  // opens, but reading it fails
  EXPECT_EQ(ErrorNumberOf([] { SetupFileReader("HAWKLET.DEL").ReadField(); }), 57);
}

TEST_F(SetupFileTest, WritesOneValueALineWithTheFullCount) {
  WriteSetupFile("HAWKLET.LST", {"AD1.TXT", "", "", "", ""});
  EXPECT_EQ(testing::ReadFile("HAWKLET.LST"), "AD1.TXT\r\n\r\n\r\n\r\n\r\n");
  WriteSetupFile("HAWKLET.CFG", {"zip -q", "zip -q -d", "AD.TXT"});
  EXPECT_EQ(testing::ReadFile("HAWKLET.CFG"), "zip -q\r\nzip -q -d\r\nAD.TXT\r\n");
}

TEST_F(SetupFileTest, WrittenValuesReadBackUnchanged) {
  struct Case {
    const char* name;
    std::string value;
    std::string line;  // as written, without its CR LF
  };
  const Case cases[] = {
      {"plain", "zip -q", "zip -q"},
      {"a comma", "zip -q -x *.bak,*.tmp", "\"zip -q -x *.bak,*.tmp\""},
      {"a leading blank", " AD.TXT", "\" AD.TXT\""},
      {"a trailing blank", "AD.TXT ", "\"AD.TXT \""},
      {"a leading tab", "\tAD.TXT", "\"\tAD.TXT\""},
      {"a quote inside stays bare", "say \"hi\"", "say \"hi\""},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteSetupFile("HAWKLET.CFG", {c.value, "next", "last"});
    EXPECT_EQ(testing::ReadFile("HAWKLET.CFG"), c.line + "\r\nnext\r\nlast\r\n");
    EXPECT_EQ(ReadAllFields(testing::ReadFile("HAWKLET.CFG")),
              (std::vector<std::string>{c.value, "next", "last"}));
  }
}

TEST_F(SetupFileTest, AFailedWriteLeavesTheOldFileWhole) {
  WriteSetupFile("HAWKLET.DEL", {"OLD", "", "", "", ""});
  const std::string old = testing::ReadFile("HAWKLET.DEL");
  // A file-size limit makes the write fail part way, as a full disk would.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit tight = saved;
  tight.rlim_cur = 10;
  setrlimit(RLIMIT_FSIZE, &tight);
  const int number = ErrorNumberOf([] {
    WriteSetupFile("HAWKLET.DEL", {std::string(50, 'n'), "", "", "", ""});
  });
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, SIG_DFL);
  EXPECT_EQ(number, 57);
  EXPECT_EQ(testing::ReadFile("HAWKLET.DEL"), old);
  int files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(".")) ++files;
  EXPECT_EQ(files, 1);  // no half-written file left beside it
}

TEST(FileErrorNumber, MapsErrnoAsThePlatformSays) {
  struct Case {
    int errnum;
    FileStep step;
    std::uint16_t number;
  };
  const Case cases[] = {
      {ENOENT, FileStep::kOpenForReading, 53}, {ENOTDIR, FileStep::kOpenForReading, 76},
      {EACCES, FileStep::kOpenForReading, 75}, {EPERM, FileStep::kCreate, 75},
      {EROFS, FileStep::kCreate, 70},          {ETXTBSY, FileStep::kOpenForReading, 70},
      {EMFILE, FileStep::kCreate, 67},         {ENFILE, FileStep::kOpenForReading, 67},
      {ENOSPC, FileStep::kDataMoving, 61},     {EDQUOT, FileStep::kDataMoving, 61},
      {EIO, FileStep::kDataMoving, 57},        {EINVAL, FileStep::kOpenForReading, 53},
      {EINVAL, FileStep::kDataMoving, 57},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FileErrorNumber(c.errnum, c.step, "X"), c.number) << c.errnum;
}

TEST(FieldTable, LoadsSixRowsEndingWithEnd) {
  SetupTables tables;
  LoadFieldTable(tables);
  EXPECT_EQ(tables.fieldPrompts[6], "END");
  EXPECT_EQ(tables.fieldLastColumns[6], -1);
  const int lastColumns[] = {80, 80, 45, 55, 60};
  const std::size_t lengths[] = {27, 27, 27, 13, 23};
  for (int row = 1; row <= 5; ++row) {
    EXPECT_EQ(tables.fieldLastColumns[row], lastColumns[row - 1]);
    EXPECT_EQ(tables.fieldPrompts[row].size(), lengths[row - 1]);
  }
  EXPECT_EQ(tables.fieldPrompts[4], "ad entry.....");
  EXPECT_TRUE(tables.fieldPrompts[0].empty());
}

}  // namespace
}  // namespace hawklet
