// The literal delete lines: each run through the real archiver, which must remove exactly the
// named members and leave every other one as it was; what an archiver cannot take literally
// is refused with the reason.
#include "archive/delete_arguments.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "arj_lha_arc_archives.h"

namespace hawklet::archive {
namespace {

using hawklet::testing::ReadFile;
using testing::AddOneByOne;
using testing::Keys;
using testing::MemberKey;
using testing::ReadFromHeaders;
using testing::Sh;

// zip and 7z members as 7zz lists them (path, size, CRC-32), apart from this code's readers.
std::vector<MemberKey> ListBy7zz(const std::string& archive) {
  Sh("7zz l -slt -ba " + QuoteForShell(archive) + " > listing 2>/dev/null");
  std::vector<Member> members;
  std::istringstream in(ReadFile("listing"));
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Path = ")) members.push_back({line.substr(7)});
    if (members.empty()) continue;
    if (line.starts_with("Size = ")) members.back().size = std::stoull(line.substr(7));
    if (line.starts_with("CRC = ") && line.size() > 6) {
      members.back().crc = static_cast<std::uint32_t>(std::stoul(line.substr(6), nullptr, 16));
    }
    if (line == "Folder = +" || line.starts_with("Attributes = D")) members.back().directory = true;
  }
  return Keys(members);
}

std::vector<MemberKey> List(ArchiveType type, const std::string& archive) {
  if (type == ArchiveType::kZip || type == ArchiveType::k7z) return ListBy7zz(archive);
  const Members members = ReadFromHeaders(type, archive);
  EXPECT_TRUE(members.readable) << members.problem;
  return Keys(members.members);
}

struct TypeCase {
  ArchiveType type;
  const char* archive;
  const char* add;     // up to the archive name
  const char* before;  // between the archive name and the added path
  const char* deleteCommand;
};

// A table of members: each a path, whether it is junk, and the types that cannot hold it.
struct Name {
  const char* path;
  bool junk;
  std::set<ArchiveType> cannotHold;
};

const std::vector<Name>& Names() {
  const ArchiveType arj = ArchiveType::kArj, arc = ArchiveType::kArc;
  static const std::vector<Name> names = {
      {"DOCS/JUNK.TXT", true, {arc}},
      {"JUNK.TXT", false, {}},  // beside DOCS/JUNK.TXT, which a name without its folder matches
      {"DOCS/sub/JUNK.TXT", false, {arc}},
      {"junk.txt", true, {}},
      {"A*B.TXT", true, {}},
      {"AXB.TXT", false, {}},  // what A*B.TXT would match
      {"Q?.TXT", true, {}},
      {"Q1.TXT", false, {}},
      {"[X].TXT", true, {arj}},  // arj reads [X] as a set even when adding
      {"X.TXT", false, {}},
      {"back\\slash", true, {arj, arc}},
      {"!LIST", true, {arj}},
      {"LIST", false, {}},
      {"-x", true, {}},
      {"@names", true, {arc}},
      {"it's \"q\" $HOME.txt", true, {arc}},
      {"sp ace.txt", false, {}},
  };
  return names;
}

TEST(DeleteArgumentsTest, EachArchiverRemovesExactlyTheNamedMembers) {
  const std::vector<TypeCase> cases = {
      {ArchiveType::kZip, "a.zip", "zip -q", "-- ", "zip -q -d"},
      {ArchiveType::k7z, "a.7z", "7zz a -bso0 -bsp0", "-- ", "7zz d -bso0 -bsp0"},
      {ArchiveType::kArj, "a.arj", "arj a -y", "-- ", "arj d -y"},
      {ArchiveType::kLha, "a.lzh", "lha aq", "", "lha dq"},
      {ArchiveType::kArc, "a.arc", "arc a", "", "arc d"},
  };
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(TypeName(c.type));
    hawklet::testing::ScratchDirectory scratch;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> junk;
    for (const Name& name : Names()) {
      if (name.cannotHold.contains(c.type)) continue;
      files.emplace_back(name.path, std::string("content of ") + name.path + "\n");
      if (name.junk) junk.push_back(name.path);
    }
    AddOneByOne(c.add, c.archive, files, c.before);
    const std::vector<MemberKey> before = List(c.type, c.archive);
    std::vector<std::string> held;
    for (const MemberKey& key : before) held.push_back(std::get<0>(key));
    std::vector<std::string> wanted;
    for (const auto& file : files) wanted.push_back(file.first);
    std::sort(wanted.begin(), wanted.end());
    ASSERT_EQ(held, wanted) << "the archive was not made as meant";

    const DeleteCommands commands = BuildDeleteCommands(c.type, c.deleteCommand, c.archive, junk);
    ASSERT_EQ(commands.lines.size(), 1u);
    Sh(commands.lines[0] + " 2>/dev/null </dev/null");
    std::set<std::string> refused;
    for (const RefusedPath& r : commands.refused) {
      refused.insert(r.path);
      EXPECT_FALSE(r.why.empty()) << r.path;
    }
    std::vector<MemberKey> expected;
    for (const MemberKey& key : before) {
      const std::string& path = std::get<0>(key);
      const bool gone =
          std::find(junk.begin(), junk.end(), path) != junk.end() && !refused.contains(path);
      if (!gone) expected.push_back(key);
    }
    EXPECT_EQ(List(c.type, c.archive), expected) << commands.lines[0];
  }
}

TEST(DeleteArgumentsTest, WhatCannotBeTakenLiterallyIsRefused) {
  struct Case {
    ArchiveType type;
    std::string path;
    std::string why;  // "" when it is handed over
  };
  const std::vector<Case> cases = {
      {ArchiveType::kArj, "A*B.TXT", "arj cannot take a * or ? in a name literally"},
      {ArchiveType::kArj, "Q?.TXT", "arj cannot take a * or ? in a name literally"},
      {ArchiveType::kArj, "[X].TXT", "arj cannot take a [ in a name literally"},
      {ArchiveType::kArj, "!LIST", "arj reads a name that begins with ! as a list file"},
      {ArchiveType::kArj, "A!B", ""},
      {ArchiveType::kArj, "-x", ""},
      {ArchiveType::kArc, "Q?.TXT", "arc cannot take a * or ? in a name literally"},
      {ArchiveType::kArc, "A*B", "arc cannot take a * or ? in a name literally"},
      {ArchiveType::kArc, "DOCS/JUNK.TXT", "arc drops the folder of a name"},
      {ArchiveType::kArc, "back\\slash", "arc drops the folder of a name"},
      {ArchiveType::kArc, "@names", "arc reads a name that begins with @ as a list file"},
      {ArchiveType::kArc, "[X].TXT", ""},
      {ArchiveType::kArc, "A@B", ""},
      {ArchiveType::kLha, "caf\x82.txt",
       "lha reads a name of bytes beyond ASCII as other characters"},
      {ArchiveType::kLha, "A*B?[X]!", ""},
      {ArchiveType::kZip, "A*B?[X]\\!", ""},
      {ArchiveType::k7z, "A*B?[X]\\!@", ""},
      {ArchiveType::kZip, "", "an empty name"},
      {ArchiveType::kRar, "JUNK.TXT", "no literal delete is known for rar archives"},
  };
  for (const Case& c : cases) {
    const DeleteCommands commands = BuildDeleteCommands(c.type, "del", "a.x", {c.path});
    if (c.why.empty()) {
      EXPECT_TRUE(commands.refused.empty()) << c.path;
      EXPECT_EQ(commands.lines.size(), 1u) << c.path;
    } else {
      ASSERT_EQ(commands.refused.size(), 1u) << c.path;
      EXPECT_EQ(commands.refused[0].path, c.path);
      EXPECT_EQ(commands.refused[0].why, c.why);
      EXPECT_TRUE(commands.lines.empty()) << c.path;
    }
  }
}

TEST(DeleteArgumentsTest, LinesHaveTheArchiversOwnSwitches) {
  const std::vector<std::string> paths = {"A*B", "-x"};
  EXPECT_EQ(BuildDeleteCommands(ArchiveType::kZip, "zip -q -d", "a.zip", paths).lines,
            std::vector<std::string>{"zip -q -d a.zip -- 'A\\*B' -x >/dev/null"});
  EXPECT_EQ(BuildDeleteCommands(ArchiveType::k7z, "7zz d", "a.7z", paths).lines,
            std::vector<std::string>{"7zz d -spd -- a.7z 'A*B' -x >/dev/null"});
  EXPECT_EQ(BuildDeleteCommands(ArchiveType::kArj, "arj d -y", "a.arj", {"-x"}).lines,
            std::vector<std::string>{"arj d -y -p -- a.arj -x >/dev/null"});
  EXPECT_EQ(BuildDeleteCommands(ArchiveType::kLha, "lha dq", "-a.lzh", {"sp ace"}).lines,
            std::vector<std::string>{"lha dq ./-a.lzh 'sp ace' >/dev/null"});
}

// Past what sh -c takes the paths go on in a next line; each line stays under it and every
// path is in exactly one.
TEST(DeleteArgumentsTest, ManyPathsSpreadOverLinesUnderTheLimit) {
  std::vector<std::string> paths;
  for (int i = 0; i < 3000; ++i)
    paths.push_back("DOCS/" + std::string(100, 'a') + std::to_string(i));
  const DeleteCommands commands =
      BuildDeleteCommands(ArchiveType::kZip, "zip -q -d", "a.zip", paths);
  EXPECT_TRUE(commands.refused.empty());
  ASSERT_GE(commands.lines.size(), 3u);
  std::map<std::string, int> seen;
  for (const std::string& line : commands.lines) {
    EXPECT_LT(line.size(), 128u * 1024u);
    EXPECT_TRUE(line.starts_with("zip -q -d a.zip -- ")) << line.substr(0, 40);
    EXPECT_TRUE(line.ends_with(" >/dev/null"));
    std::istringstream words(line.substr(19, line.size() - 19 - 11));
    for (std::string word; words >> word;) ++seen[word];
  }
  ASSERT_EQ(seen.size(), paths.size());
  for (const std::string& path : paths) EXPECT_EQ(seen[path], 1) << path;
  // One path longer than a whole line is refused, not cut.
  const DeleteCommands tooLong =
      BuildDeleteCommands(ArchiveType::kZip, "zip -q -d", "a.zip", {std::string(200000, 'b')});
  EXPECT_TRUE(tooLong.lines.empty());
  ASSERT_EQ(tooLong.refused.size(), 1u);
}

// A delete command of plain words is started without a shell: its arguments are what the shell
// makes of its line, word for word, hostile paths included; a command the shell must read has
// none.
TEST(DeleteArgumentsTest, ArgumentsAreWhatTheShellMakesOfTheLine) {
  const std::vector<std::string> paths = {"DOCS/JUNK.TXT", "it's \"odd\" $HOME `x`.txt", "-x",
                                          "a\\b", "Q?.TXT"};
  for (const ArchiveType type : {ArchiveType::kZip, ArchiveType::k7z, ArchiveType::kLha}) {
    const DeleteCommands commands = BuildDeleteCommands(type, "del -q", "a.x", paths);
    ASSERT_EQ(commands.lines.size(), 1u);
    ASSERT_EQ(commands.arguments.size(), 1u);
    std::string line = commands.lines[0];
    line.resize(line.size() - std::string(" >/dev/null").size());
    // The shell's own words for the line: "del" printed first, then each argument a line.
    hawklet::testing::ScratchDirectory scratch;
    Sh("set -- " + line.substr(4) + "; printf '%s\\n' del \"$@\" > words");
    const std::string shown = ReadFile("words");
    std::string expected;
    for (const std::string& word : commands.arguments[0]) expected += word + "\n";
    EXPECT_EQ(shown, expected) << line;
  }
  EXPECT_TRUE(
      BuildDeleteCommands(ArchiveType::kZip, "cd /; zip -d", "a.zip", paths).arguments.empty());
}

}  // namespace
}  // namespace hawklet::archive
