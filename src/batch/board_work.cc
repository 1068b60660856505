/*
 * Carries out the board's changes on one archive by running the setup's commands through a
 * BoardRunner, with board_text deciding what to write. Work handles FILE_ID.DIZ first and the
 * comment second, and a failure in the first ends the work. Both steps gather notes, dry-run
 * lines, facts and any failure in one result. Files pass between this process and the commands by
 * name in the job's folder, while the descriptor kept here reads and writes the same file.
 * CheckBoardComment later compares the stored comment with the one set.
 */
#include "batch/board_work.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/errors.h"
#include "base/file_descriptor.h"
#include "batch/board_text.h"
#include "batch/child_verdict.h"
#include "setup/command_line.h"

namespace hawklet::batch {

using archive::ArchiveType;
using archive::ContentFacts;
using archive::CrcKind;
using archive::HoldsContent;
using archive::Member;

namespace {

constexpr const char* kCommentFeed = "hawklet-comment.txt";
constexpr const char* kNewDiz = "FILE_ID.DIZ";

// A file of the job's own in its folder, made anew: never one that was there, never through a
// link.
UniqueFd MakeOwnFile(int folder, const std::string& name) {
  // The result is not looked at: if the name is still there, O_EXCL makes openat fail, and the
  // caller gets an invalid descriptor with errno set.
  unlinkat(folder, name.c_str(), 0);
  return UniqueFd(
      openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
}

// Writes the file whole from its start: "" when it is written, else why not, in the system's
// words.
std::string WriteWhole(int fd, const std::string& text) {
  // Emptied first, so a new text shorter than the old one leaves no tail behind. The writes give
  // their own offsets and do not depend on where the descriptor stands.
  if (ftruncate(fd, 0) != 0) return std::strerror(errno);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::strerror(errno);
    if (n == 0) return std::strerror(ENOSPC);  // a write that takes nothing
    done += static_cast<std::size_t>(n);
  }
  return "";
}

// At most most bytes of the file, or nullopt when it holds more or cannot be read.
std::optional<std::string> ReadBounded(int fd, std::size_t most) {
  struct stat facts {};
  if (fstat(fd, &facts) != 0 || facts.st_size < 0 ||
      static_cast<std::uint64_t>(facts.st_size) > most) {
    return std::nullopt;
  }
  std::string bytes(static_cast<std::size_t>(facts.st_size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 means the file shrank after fstat; the text would be incomplete, so it counts as
    // unreadable.
    if (n <= 0) return std::nullopt;
    done += static_cast<std::size_t>(n);
  }
  return bytes;
}

class Work {
 public:
  Work(const BoardWorkInputs& in, BoardRunner& runner)
      : in_(in), board_(*in.board), runner_(runner) {}

  BoardWork Run() {
    // Diz returns false just for a failure. A FILE_ID.DIZ left alone or already right returns
    // true, and the comment still gets its turn.
    if (board_.SetsDiz() && !Diz()) return result_;
    if (board_.SetsComment() && CommentKindOf(in_.type) != CommentKind::kNone) Comment();
    return result_;
  }

 private:
  // Returns false so that Diz can fail in one statement. Notes gathered before the failure stay in
  // the result.
  bool Fail(const char* step, const std::string& why) {
    result_.failedStep = step;
    result_.failure = why;
    return false;
  }

  // FILE_ID.DIZ: taken out into a file of our own, checked against the listing, our lines
  // added, and put back under its own name by the type's add command.
  bool Diz() {
    const std::string ours = DizBlock(board_.dizLines);
    const DizMember found = FindDiz(*in_.members);
    if (found.found == DizMember::Found::kLeftAlone) {
      result_.notes.push_back(found.note);
      result_.dizDone = "left";
      return true;
    }
    // Stays nullopt when the archive has no FILE_ID.DIZ, which DecideDiz tells apart from an empty
    // one.
    std::optional<std::string> current;
    std::string name = kNewDiz;
    if (found.found == DizMember::Found::kOne) {
      const Member& member = in_.members->members[found.index];
      // The archive's own spelling is kept: put back in another case, it could stand beside the
      // old one as a second name, and FindDiz leaves such pairs alone. FindDiz matched the whole
      // path, so the name holds no slash.
      name = member.path;
      // Returns before a file is made or a command run, so whether the lines already stand there
      // is not known.
      if (in_.dryRun) {
        result_.dryRunLines.push_back(name +
                                      ": the board's lines at its end, unless they stand there");
        return true;
      }
      file_ = MakeOwnFile(in_.folder, name);
      if (!file_.valid())
        return Fail("FILE_ID.DIZ",
                    std::string("cannot make a file for it: ") + std::strerror(errno));
      madeName_ = name;
      const std::string line = BoardCommandLine(board_.extractCommand, in_.archive, "", name);
      // The command's standard output goes into the file just made. The shell opens it by name and
      // truncates it, so file_ still refers to the same file and can read the result.
      if (std::string why = runner_.Run(BoardShellLine(line, "", name, kLongestDiz));
          !why.empty()) {
        return Fail("FILE_ID.DIZ", "taking it out: " + why);
      }
      current = ReadBounded(file_.get(), kLongestDiz);
      if (!current) return Fail("FILE_ID.DIZ", "taking it out gave more than the listing holds");
      // The bytes must agree with the listing before they are changed and put back, or a faulty
      // extraction would replace the uploader's text. With CrcKind::kNone there is no CRC to go
      // by, so the sizes are compared here.
      const ContentFacts facts = TextFacts(*current);
      if (!HoldsContent(member, in_.members->crcKind, facts) ||
          (in_.members->crcKind == CrcKind::kNone && member.size != facts.size)) {
        return Fail("FILE_ID.DIZ", "taking it out gave other bytes than the archive holds");
      }
    } else if (!board_.addDiz) {
      return true;
    } else if (in_.dryRun) {
      result_.dryRunLines.push_back(std::string(kNewDiz) + ": added, holding the board's lines");
      return true;
    }
    const DizDecision decision = DecideDiz(current, ours, in_.earlierDizBlocks, board_.addDiz);
    if (!decision.note.empty()) result_.notes.push_back(name + ": " + decision.note);
    if (!decision.change) {
      // dizSet holds the facts of our block, not of the whole file, and is given even when nothing
      // changes: the block is what a later run looks for.
      result_.dizSet = TextFacts(ours);
      result_.dizDone = "already";
      return true;
    }
    // An extracted FILE_ID.DIZ already has its file, which is written over; one to be added gets
    // its file here.
    if (!file_.valid()) {
      file_ = MakeOwnFile(in_.folder, name);
      if (!file_.valid())
        return Fail("FILE_ID.DIZ", std::string("cannot make it: ") + std::strerror(errno));
      madeName_ = name;
    }
    if (const std::string why = WriteWhole(file_.get(), decision.text); !why.empty()) {
      return Fail("FILE_ID.DIZ", "cannot write it: " + why);
    }
    std::string line;
    // An Error from building the line becomes a failed step like the others, instead of leaving
    // Run.
    try {
      line = BuildCommandLine(in_.addCommand, in_.archive, name);
    } catch (const Error& error) {
      return Fail("FILE_ID.DIZ", error.what());
    }
    if (std::string why = runner_.Run(BoardShellLine(line, "", "", 0)); !why.empty()) {
      return Fail("FILE_ID.DIZ", "putting it back: " + why);
    }
    // These facts cover the whole new file, while dizSet covers our block in it. The last value is
    // true when the archive had no FILE_ID.DIZ.
    result_.diz = RewrittenMember{name, decision.facts, !current.has_value()};
    result_.dizSet = TextFacts(ours);
    result_.dizDone = current ? "appended" : "added";
    return true;
  }

  // The comment, through the type's comment command, fed on its standard input and named as a
  // file; the check reads it back from the result's headers.
  void Comment() {
    const CommentKind kind = CommentKindOf(in_.type);
    const std::string ours = StoredComment(kind, board_.commentLines);
    // Opened by name when the caller gave no descriptor, and after Diz has run, so it finds the
    // archive as the add command left it. A caller's descriptor is not put in own, and so is not
    // closed here.
    const UniqueFd own(in_.archiveFd >= 0 ? -1
                                          : openat(in_.folder, in_.archive.c_str(),
                                                   O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    const int archive = in_.archiveFd >= 0 ? in_.archiveFd : own.get();
    const std::optional<std::string> current =
        archive >= 0 ? ReadArchiveComment(kind, archive) : std::nullopt;
    // An archive without a comment gives an empty string and goes on; what stops here is one whose
    // headers could not be read.
    if (!current) {
      Fail("the comment", "the archive's own comment cannot be read");
      return;
    }
    const CommentDecision decision =
        DecideComment(kind, board_.uploaderComment, ours, *current, in_.earlierComments);
    if (!decision.note.empty()) result_.notes.push_back(decision.note);
    using Action = CommentDecision::Action;
    if (decision.action == Action::kUnchanged) {
      // Unchanged means that the comment already begins with ours, so its facts are given as if it
      // had just been set.
      result_.commentSet = TextFacts(ours);
      result_.commentDone = "already";
    }
    if (decision.action == Action::kLeft || decision.action == Action::kCannot) {
      result_.commentDone = "left";
    }
    if (decision.action != Action::kSet) return;
    // A comment to set is ours alone or ours with the uploader's below, so being longer than ours
    // tells the two apart.
    const bool above = decision.comment.size() > ours.size();
    if (in_.dryRun) {
      result_.dryRunLines.push_back("comment: " + std::to_string(board_.commentLines.size()) +
                                    " line(s) of the board's" +
                                    (above ? ", the uploader's below" : ""));
      return;
    }
    const UniqueFd feed = MakeOwnFile(in_.folder, kCommentFeed);
    const std::string unwritten = feed.valid()
                                      ? WriteWhole(feed.get(), CommentFeed(kind, decision.comment))
                                      : std::strerror(errno);
    if (!unwritten.empty()) {
      Fail("the comment", "cannot write its file: " + unwritten);
      return;
    }
    // The feed is both named on the command line and given as standard input, so one call serves
    // zip, which reads its input, and arj, which takes a file.
    const std::string line = BoardCommandLine(board_.commentCommand, in_.archive, kCommentFeed, "");
    const std::string why = runner_.Run(BoardShellLine(line, kCommentFeed, "", 0));
    // Removed before the outcome is looked at, so it goes after a failed command too.
    unlinkat(in_.folder, kCommentFeed, 0);
    if (!why.empty()) {
      Fail("the comment", why);
      return;
    }
    // The whole stored text, for a byte by byte check later; commentSet describes just our part of
    // it.
    result_.comment = decision.comment;
    result_.commentSet = TextFacts(ours);
    result_.commentDone = above ? "set-above" : "set";
  }

 public:
  // Runs on every way out of the work, failures included. madeName_ is set after the file was
  // made, so nothing is removed when none was.
  ~Work() {
    if (!madeName_.empty()) unlinkat(in_.folder, madeName_.c_str(), 0);
  }
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;

 private:
  // References into the caller's data, board_ through in.board, which must not be null; both must
  // outlive the Work.
  const BoardWorkInputs& in_;
  const BoardSetup& board_;
  BoardRunner& runner_;
  BoardWork result_;
  // Stays open from the extraction to the rewrite, so both use one file.
  UniqueFd file_;         // FILE_ID.DIZ as taken out and rewritten
  std::string madeName_;  // its name in the folder, removed when the work ends
};

}  // namespace

std::string ChildBoardRunner::Run(const std::string& shellLine) {
  // The line goes to sh as a single argument. BoardCommandEnded turns the way the child ended into
  // the text that Work reads, where empty means success.
  const ChildEnd end =
      RunChild({"/bin/sh", {"sh", "-c", shellLine}, environment_, folder_}, limits_, cancel_);
  return BoardCommandEnded(end);
}

KnownBoardTexts TodaysBoardTexts(
    const std::vector<std::pair<ArchiveType, const BoardSetup*>>& types) {
  KnownBoardTexts texts;
  // Types often share their texts, and a list should hold the same facts once.
  const auto once = [](std::vector<ContentFacts>& list, const ContentFacts& facts) {
    if (std::find(list.begin(), list.end(), facts) == list.end()) list.push_back(facts);
  };
  for (const auto& [type, board] : types) {
    if (board->SetsComment() && CommentKindOf(type) != CommentKind::kNone) {
      // The stored form depends on the type: a single line A is 1 byte for zip and 2 for arj, with
      // its line feed, so the same lines can give two entries.
      once(texts.comments, TextFacts(StoredComment(CommentKindOf(type), board->commentLines)));
    }
    if (board->SetsDiz()) once(texts.dizBlocks, TextFacts(DizBlock(board->dizLines)));
  }
  return texts;
}

// For outputMost 65,536 the limit is 65,536 / 512 + 1 = 129 blocks, or 66,048 bytes. Output
// slightly over the bound can therefore pass the shell, and ReadBounded turns it down afterwards.
std::string BoardShellLine(const std::string& line, const std::string& input,
                           const std::string& output, std::uint64_t outputMost) {
  std::string shell;
  // The shell counts a file's size in blocks of 512 bytes; a write past it fails (SIGXFSZ).
  if (outputMost > 0) shell = "ulimit -f " + std::to_string(outputMost / 512 + 1) + "; ";
  // On a line of its own, so a command that ends in a comment keeps its parenthesis.
  shell += "(\n" + line + "\n)";
  // Without an input file the command reads /dev/null, so one that asks a question gets an end of
  // file instead of waiting. The redirections stand outside the parentheses and cover the whole
  // line.
  shell += " <" + (input.empty() ? std::string("/dev/null") : QuoteForShell(input));
  shell += " >" + (output.empty() ? std::string("/dev/null") : QuoteForShell(output));
  return shell;
}

BoardWork DoBoardWork(const BoardWorkInputs& in, BoardRunner& runner) {
  // The result is copied out before the temporary Work is destroyed and removes its file.
  return Work(in, runner).Run();
}

std::string CheckBoardComment(ArchiveType type, int fd, const std::string& expected) {
  // A type that takes no comment also ends as one that cannot be read.
  const std::optional<std::string> read = ReadArchiveComment(CommentKindOf(type), fd);
  if (!read) return "its comment cannot be read";
  if (*read != expected) return "its comment is not the one set";
  return "";
}

}  // namespace hawklet::batch
