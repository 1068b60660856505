// The command lines built from the setup's commands: quoting, the words a command is started
// with when no shell is needed, and the limit on the line's length.
#include "setup/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/errors.h"
#include "support.h"

namespace hawklet {
namespace {

TEST(CommandLine, QuotesOnlyWhatTheShellWouldActOn) {
  EXPECT_EQ(QuoteForShell("ARC.ZIP"), "ARC.ZIP");
  EXPECT_EQ(QuoteForShell("a/b-c_d+e,f:g@h%i=j"), "a/b-c_d+e,f:g@h%i=j");
  EXPECT_EQ(QuoteForShell("a b"), "'a b'");
  EXPECT_EQ(QuoteForShell("it's"), "'it'\\''s'");
  EXPECT_EQ(QuoteForShell("2"), "'2'");  // else "2>" would redirect standard error
  EXPECT_EQ(BuildCommandLine("zip -q -d", "ARC.ZIP", "JUNK.TXT"),
            "zip -q -d ARC.ZIP JUNK.TXT>/dev/null");
  // A dash-led archive name is no option; the file name is as the operator wrote it.
  EXPECT_EQ(BuildCommandLine("zip -q", "-r.zip", "-AD.TXT"), "zip -q ./-r.zip -AD.TXT>/dev/null");
}

TEST(CommandLine, TheLimitCountsTheLineAsWrittenPlain) {
  // Quotes and the "./" before a dash-led archive name are not counted; the discard is four.
  struct Case {
    std::string command;
    std::string archive;
    std::string file;
  };
  const Case cases[] = {
      {"zip -q", "ARC.ZIP", "AD1.TXT"},
      {"zip -q", "A B'$.ZIP", "it's"},
      {"zip -q", "-r.zip", "-AD.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    const std::size_t plain = PlainCommandLength(c.command, c.archive, c.file);
    EXPECT_EQ(plain, c.command.size() + 1 + c.archive.size() + 1 + c.file.size() + 4);
    const std::string longest = c.command + std::string(kLongestCommandLine - plain, 'z');
    EXPECT_NO_THROW(BuildCommandLine(longest, c.archive, c.file));
    EXPECT_EQ(testing::ErrorNumberOf([&] { BuildCommandLine(longest + "z", c.archive, c.file); }),
              5);
  }
}

TEST(PlainCommandWords, OnlyPlainWordsWithAnOrdinaryFirstWordAreStartedWithoutAShell) {
  struct Case {
    const char* command;
    std::vector<std::string> words;  // empty: through the shell
  };
  const Case cases[] = {
      {"zip -q -d", {"zip", "-q", "-d"}},
      {"  arj  d  -y ", {"arj", "d", "-y"}},
      {"/usr/bin/7zz a -tzip -mx=9", {"/usr/bin/7zz", "a", "-tzip", "-mx=9"}},
      {"./pack.sh %1 a,b:c@d+e", {"./pack.sh", "%1", "a,b:c@d+e"}},
      {"lha", {"lha"}},
      // Quoting, expansions, comments, redirections, pipes, globs, lists, groups.
      {"zip -q 'x'", {}},
      {"zip -q \"x\"", {}},
      {"zip $OPTS", {}},
      {"zip `opts`", {}},
      {"zip \\-q", {}},
      {"zip -q #c", {}},
      {"zip ~/x", {}},
      {"zip <x", {}},
      {"zip >x", {}},
      {"zip | tee", {}},
      {"zip *", {}},
      {"zip ?", {}},
      {"zip [a]", {}},
      {"zip; rm", {}},
      {"zip &", {}},
      {"(zip)", {}},
      {"{ zip; }", {}},
      {"zip\t-q", {}},
      {"zip\n-q", {}},
      {"zip -q \xc3\xa9", {}},
      {"zip !", {}},  // not a plain byte, though only a first "!" negates
      // An assignment first, a keyword or built-in first.
      {"LANG=C zip", {}},
      {"a=b", {}},
      {"exec zip", {}},
      {"command zip", {}},
      {"eval zip", {}},
      {". ./x", {}},
      {": zip", {}},
      {"echo x", {}},
      {"printf x", {}},
      {"test -f x", {}},
      {"true", {}},
      {"if", {}},
      {"time zip", {}},
      {"! zip", {}},
      {"cd x", {}},
      {"source x", {}},
      {"local x", {}},
      {"%1", {}},
      {"", {}},
      {"   ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(PlainCommandWords(c.command), c.words);
  }
}

TEST(BuildCommand, TheArgumentsAreTheWordsAndTheNamesAsTheyAre) {
  const CommandToRun run = BuildCommand("zip -q  -d", "-A B'$x.ZIP", "it's");
  EXPECT_EQ(run.line, BuildCommandLine("zip -q  -d", "-A B'$x.ZIP", "it's"));
  EXPECT_EQ(run.arguments, (std::vector<std::string>{"zip", "-q", "-d", "./-A B'$x.ZIP", "it's"}));
  EXPECT_TRUE(BuildCommand("zip -q $X", "A.ZIP", "B").arguments.empty());
  // The limit is counted on the plain line either way.
  const std::string command(124 - 4 - 2 - 5 - 1, 'z');
  EXPECT_NO_THROW(BuildCommand(command, "A.ZIP", "B"));
  EXPECT_THROW(BuildCommand(command + "z", "A.ZIP", "B"), Error);
}

// A shell whose standard output is kept runs the line less its discard, and nothing else less.
TEST(CommandLine, WithoutDiscardTakesOffOnlyTheDiscardAtTheEnd) {
  EXPECT_EQ(WithoutDiscard(BuildCommandLine("zip -q", "A B.ZIP", "X>/dev/null")),
            "zip -q 'A B.ZIP' 'X>/dev/null'");
  EXPECT_EQ(WithoutDiscard("echo >/dev/null; zip -q A.ZIP X"), "echo >/dev/null; zip -q A.ZIP X");
}

}  // namespace
}  // namespace hawklet
