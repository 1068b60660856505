#include "setup/setup_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "base/signals.h"
#include "setup/setup_values.h"
#include "support.h"

namespace hawklet {
namespace {

using testing::ErrorNumberOf;

// Reads fields until error 62; gives the fields read.
std::vector<std::string> FieldsOf(SetupFileReader& file, std::vector<bool>* atEnd) {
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

// The fields of bytes, read from a file as it goes and read again from the bytes held whole:
// both must give the same fields and the same end tests.
std::vector<std::string> ReadAllFields(const std::string& bytes,
                                       std::vector<bool>* atEnd = nullptr) {
  testing::WriteFile("HAWKLET.CFG", bytes);
  SetupFileReader file{SetupFile("HAWKLET.CFG")};
  std::vector<bool> fileAtEnd;
  const std::vector<std::string> fields = FieldsOf(file, &fileAtEnd);
  const std::string whole = ReadSetupFile("HAWKLET.CFG");
  EXPECT_EQ(whole, bytes);
  SetupFileReader held(whole, "HAWKLET.CFG");
  std::vector<bool> heldAtEnd;
  EXPECT_EQ(FieldsOf(held, &heldAtEnd), fields) << "the bytes held whole";
  EXPECT_EQ(heldAtEnd, fileAtEnd) << "the bytes held whole";
  if (atEnd) *atEnd = fileAtEnd;
  return fields;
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
      {"a byte order mark before the first field is skipped",
       "\xEF\xBB\xBFzip -q\r\nzip -q -d\r\nAD.TXT\r\n",
       {"zip -q", "zip -q -d", "AD.TXT"}},
      {"a byte order mark before a quoted field", "\xEF\xBB\xBF\"JUNK.TXT\"\r\n", {"JUNK.TXT"}},
      {"a byte order mark alone is an empty file", "\xEF\xBB\xBF", {}},
      {"a second byte order mark is part of the value",
       "\xEF\xBB\xBF\xEF\xBB\xBF"
       "A\r\n",
       {"\xEF\xBB\xBF"
        "A"}},
      {"a byte order mark after the start is part of the value",
       "A\r\n\xEF\xBB\xBF"
       "B\r\n",
       {"A",
        "\xEF\xBB\xBF"
        "B"}},
      {"half a byte order mark is part of the value",
       "\xEF\xBB"
       "A\r\n",
       {"\xEF\xBB"
        "A"}},
      // A file is read 64 KiB at a time: what straddles two reads is read as one.
      {"a value across two reads", S(65533, ' ') + "ABCDEF\r\n", {"ABCDEF"}},
      {"CR LF across two reads", S(65532, ' ') + "ABC\r\nDEF\r\n", {"ABC", "DEF"}},
      {"a quoted value across two reads", S(65534, ' ') + "\"A,B\"\r\n", {"A,B"}},
      {"Ctrl-Z first in a read",
       S("A").append(65535, ' ') + "\x1a"
                                   "B\r\n",
       {"A"}},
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

TEST_F(SetupFileTest, ALongValueIsReadWholeUpToTheLongestPath) {
  constexpr std::size_t kLongest = SetupFileReader::kLongestValue;
  const std::string value(kLongest, 'v');
  EXPECT_EQ(ReadAllFields(value + "\r\n"), std::vector<std::string>{value});
  // What is trimmed away does not count: blanks and tabs before, blanks after.
  const std::string padded = std::string(100000, '\t') + value + std::string(100000, ' ');
  EXPECT_EQ(ReadAllFields(padded + "\r\nB\r\n"), (std::vector<std::string>{value, "B"}));
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case tooLong[] = {
      {"unquoted", value + "v\r\n"},
      {"quoted", "\"" + value + "v\"\r\n"},
      {"a 100 MB line", std::string(100 << 20, 'h')},
      {"blanks inside count",
       [] {
         std::string bytes(kLongest + 2, ' ');
         bytes.front() = 'a';
         bytes.back() = 'b';
         return bytes;
       }()},
  };
  for (const Case& c : tooLong) {
    testing::WriteFile("HAWKLET.CFG", c.bytes);
    EXPECT_EQ(ErrorNumberOf([] { SetupFileReader{SetupFile("HAWKLET.CFG")}.ReadField(); }), 64)
        << c.name;
    EXPECT_EQ(ErrorNumberOf([&] { SetupFileReader(c.bytes, "HAWKLET.CFG").ReadField(); }), 64)
        << c.name << ", held whole";
  }
}

TEST_F(SetupFileTest, OpenFailures) {
  // The whole file is read with the same errors as the file opened to be read as it goes.
  const auto openFailure = [](const std::string& name) {
    const int whole = ErrorNumberOf([&] { ReadSetupFile(name); });
    const int open = ErrorNumberOf([&] { SetupFile file(name); });
    EXPECT_EQ(whole, open) << name;
    return open;
  };
  EXPECT_EQ(openFailure("HAWKLET.LST"), 53);
  EXPECT_EQ(openFailure("NO/HAWKLET.LST"), 76);
  // Nothing but a plain file is read, and nothing is waited on: a FIFO with no writer, a
  // directory, a device.
  std::filesystem::create_directory("HAWKLET.DEL");
  ASSERT_EQ(mkfifo("HAWKLET.CFG", 0600), 0);
  std::filesystem::create_symlink("/dev/zero", "HAWKLET.LST");
  for (const char* name : {"HAWKLET.DEL", "HAWKLET.CFG", "HAWKLET.LST"}) {
    EXPECT_EQ(openFailure(name), 75) << name;
  }
  std::filesystem::remove("HAWKLET.LST");
  std::filesystem::create_symlink("HAWKLET.LST", "HAWKLET.LST");  // a link to itself
  EXPECT_EQ(openFailure("HAWKLET.LST"), 76);
}

TEST_F(SetupFileTest, AReadEndsOnAnInterrupt) {
  // A sparse file of zero bytes gives no field for a gigabyte; a signal ends the read at once.
  const int fd = open("HAWKLET.CFG", O_WRONLY | O_CREAT, 0600);
  ASSERT_EQ(ftruncate(fd, 1L << 30), 0);
  close(fd);
  // In a child of its own: the noted interrupt stays for the rest of the process.
  EXPECT_EXIT(
      {
        SetupFileReader file{SetupFile("HAWKLET.CFG")};
        NoteInterrupt(SIGTERM);
        try {
          file.ReadField();
        } catch (const Interrupted& interrupted) {
          _exit(interrupted.signal);
        } catch (const Error& error) {
          _exit(100 + error.number());
        }
        _exit(0);
      },
      ::testing::ExitedWithCode(SIGTERM), "");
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

// The reads of the setup values, without a run: the processing's (every value whatever comes)
// and the editor's (as far as the file goes, over the values held).
TEST_F(SetupFileTest, SetupValuesReads) {
  testing::WriteFile("C", "add\r\ndel\r\n");
  {
    SetupFileReader file{SetupFile("C")};
    EXPECT_EQ(testing::ErrorNumberOf([&] { ReadConfigValues(file); }), 62);
  }
  {
    SetupFileReader file{SetupFile("C")};
    ConfigValues held{"x", "y", "z"};
    ReadConfigValuesOver(file, held);
    EXPECT_EQ(held.addCommand, "add");
    EXPECT_EQ(held.deleteCommand, "del");
    EXPECT_EQ(held.masterAdFile, "z");
  }
  struct Case {
    const char* bytes;
    AdEntries read;
    int error;
  };
  const Case cases[] = {
      {"A\r\nB\r\n", {"A", "B", "h3", "h4", "h5"}, 0},
      {"A\r\n\r\n\r\n\r\n\r\nF\r\n", {"A", "", "", "", ""}, 0},
      {"", {"h1", "h2", "h3", "h4", "h5"}, 62},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    testing::WriteFile("L", c.bytes);
    SetupFileReader file{SetupFile("L")};
    AdEntries held{"h1", "h2", "h3", "h4", "h5"};
    EXPECT_EQ(testing::ErrorNumberOf([&] { ReadListOver(file, held); }), c.error);
    EXPECT_EQ(held, c.read);
  }
}

}  // namespace
}  // namespace hawklet
