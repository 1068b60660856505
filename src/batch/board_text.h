// The board's own texts in an archive: its comment (zip and arj) and its lines in FILE_ID.DIZ.
// What each archive should get is decided here from data alone; running the archivers is the
// job's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_type.h"
#include "archive/members.h"

namespace hawklet::batch {

using archive::ArchiveType;
using archive::ContentFacts;
using archive::Members;

// The lines of a board text file (HAWKLET.CMT, HAWKLET.DIZ): split at CR LF or a line feed
// alone, a byte order mark at the start skipped, a Ctrl+Z and what follows it dropped, and the
// empty lines at either end dropped (an editor's last line end is no line of the text).
std::vector<std::string> BoardTextLines(std::string_view bytes);

// How an archive takes a comment: through zip -z (standard input, a line at a time), through
// arj's -z switch (a file, stored as it is), or not at all (7z, lha, arc and the rest).
enum class CommentKind { kNone, kZip, kArj };
CommentKind CommentKindOf(ArchiveType type);

// The most a comment can hold where the archiver keeps it whole: zip's end record counts it in
// 16 bits; arj cuts a comment past 2,043 bytes to its last whole line (tried with arj 3.10).
constexpr std::size_t kLongestZipComment = 0xFFFF;
constexpr std::size_t kLongestArjComment = 2043;
// zip -z reads its input in pieces of 255 bytes and ends a line at each.
constexpr std::size_t kLongestZipCommentLine = 255;

// The comment as the archive stores it. zip joins the lines it reads by CR LF, none after the
// last. arj stores its file as it is, and lists the comment as it is with the listing straight
// after it, so each line there ends with a line feed, the last one too.
std::string StoredComment(CommentKind kind, const std::vector<std::string>& lines);

// Why the comment text cannot go into an archive of this kind whole, or "" when it can: a line
// holding only "." (zip -z ends its input there), a line past 255 bytes (zip breaks it), a
// NUL (arj ends its comment there), more than the archiver keeps. For a text of the setup the
// lines are the setup's; for an archive's whole new comment, its stored form's lines.
std::string CommentProblem(CommentKind kind, std::string_view stored);

// What the comment command is given, on its standard input and as the file it names, to store
// this comment: for zip the lines each ended by a line feed (zip turns them into CR LF, and a
// CR in its input would be kept as a byte of the line), for arj the stored form itself.
// Ours above the uploader's: zip's between them is CR LF, arj's nothing more (ours ends in its
// line feed).
std::string CommentFeed(CommentKind kind, std::string_view stored);

// The comment an archive holds now, read from its own headers (the zip end record, the arj main
// header), by position and bounded by what the format can hold; nullopt when the headers that
// hold it cannot be read.
std::optional<std::string> ReadArchiveComment(CommentKind kind, int fd);

// A text's facts as a member of it, or a record of texts used (AdRecord of kCommentRecordKind
// and kDizRecordKind), knows it: its size and CRCs (the stored form for a comment, the block of
// lines appended for FILE_ID.DIZ), so an earlier text is told and replaced, never stacked.
ContentFacts TextFacts(std::string_view text);

// What happens to an uploader's own comment.
enum class UploaderComment { kReplace, kAbove, kLeave };

struct CommentDecision {
  enum class Action {
    kUnchanged,  // it already holds what it should
    kSet,        // set comment
    kLeft,       // an uploader's comment, left as the setup asks
    kCannot,     // ours with the uploader's would not go in whole: left, and note says why
  };
  Action action = Action::kUnchanged;
  std::string comment;  // the stored form to set (kSet)
  std::string note;
};

// The comment an archive holding current should get, ours being the stored form of the board's
// text and earlier the facts of the texts the board has used (ours among them or not).
// Ours above theirs: a comment that begins with ours is done; one that begins with an earlier
// text of ours has it replaced by ours, the uploader's lines kept below. Replace: anything
// other than ours becomes ours. Leave: only an archive without a comment, or with nothing but
// an earlier text of ours, gets ours.
CommentDecision DecideComment(CommentKind kind, UploaderComment choice, std::string_view ours,
                              std::string_view current, const std::vector<ContentFacts>& earlier);

// The block the board's DIZ lines make at the end of FILE_ID.DIZ: each line ended by CR LF.
std::string DizBlock(const std::vector<std::string>& lines);

// The longest FILE_ID.DIZ the batch reads out of an archive.
constexpr std::size_t kLongestDiz = std::size_t{64} * 1024;
// The convention upload processors read a description by.
constexpr std::size_t kDizLines = 10;
constexpr std::size_t kDizColumns = 45;

// FILE_ID.DIZ among an archive's members: at its root, in any letter case.
struct DizMember {
  enum class Found {
    kNone,
    kOne,        // members[index]
    kLeftAlone,  // one the batch does not touch, note says why
  };
  Found found = Found::kNone;
  std::size_t index = 0;
  std::string note;
};
// A folder of the name, one stored as a link, one past kLongestDiz, one in an archive with
// encrypted members (its own content cannot be told apart), or two names that differ only in
// case are left alone.
DizMember FindDiz(const Members& members);

struct DizDecision {
  bool change = false;
  std::string text;    // the new FILE_ID.DIZ (change)
  ContentFacts facts;  // its size and CRCs, for the check after it is put back
  std::string note;    // past the convention: still done, with this said in the verdict
};

// What FILE_ID.DIZ should hold given what it holds (nullopt: the archive has none), ours being
// DizBlock of the board's lines. Ours already at its end: unchanged. An earlier block of ours at
// its end is replaced by ours. Otherwise ours is appended, after a CR LF when its last line has
// no line end, and before a closing Ctrl+Z, which DOS readers take as the end of the text. An
// archive without one gets one only when addDiz is set, holding ours alone.
DizDecision DecideDiz(const std::optional<std::string>& current, std::string_view ours,
                      const std::vector<ContentFacts>& earlier, bool addDiz);

// Lines and columns past the convention, as a note ("11 lines, over 10"), or "".
std::string DizConventionNote(std::string_view text);

// The columns a line takes: its characters when it is UTF-8, else its bytes (code page 437).
std::size_t TextColumns(std::string_view line);

}  // namespace hawklet::batch
