/*
 * Works out which board text an archive should carry in its comment and in FILE_ID.DIZ, and reads
 * the present comment out of zip and arj headers. DecideComment and DecideDiz split what is there
 * into the board's part and the uploader's, then build the new text around the latter. Earlier
 * board texts are known by size and CRCs alone, so TextFacts must measure a candidate slice just
 * as it measured the recorded text. No state is kept between calls; a comment goes from
 * StoredComment through DecideComment, with its CommentProblem check, to CommentFeed.
 */
#include "batch/board_text.h"

#include <algorithm>

#include "archive/header_bytes.h"

namespace hawklet::batch {

using archive::ArchiveType;
using archive::ContentFacts;
using archive::Crc16;
using archive::Crc32Of;
using archive::HeaderBytes;
using archive::Little;
using archive::Member;
using archive::Members;

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr char kCtrlZ = 26;

// Splits at CR LF only: the stored comment's own line ends.
std::vector<std::string_view> StoredLines(std::string_view stored) {
  // An empty text gives one empty line, and a CR LF at the very end gives an empty last line. A CR
  // or line feed standing alone stays inside its line, where CommentProblem looks for it.
  std::vector<std::string_view> lines;
  for (;;) {
    const std::size_t end = stored.find(kLineEnd);
    lines.push_back(stored.substr(0, end));
    if (end == std::string_view::npos) return lines;
    stored.remove_prefix(end + kLineEnd.size());
  }
}

// What stands between ours and the uploader's comment below it.
std::string_view Between(CommentKind kind) { return kind == CommentKind::kArj ? "" : kLineEnd; }

// True when text begins with ours, whole or followed by between.
bool BeginsWith(std::string_view text, std::string_view ours, std::string_view between) {
  // Without a look at what follows, ours "ABC" would be found in an uploader's "ABCDEF". For arj
  // between is empty and lets anything follow; the line feed that ends ours is the boundary there.
  return text.starts_with(ours) &&
         (text.size() == ours.size() || text.substr(ours.size()).starts_with(between));
}

// The mark among earlier that stands at the start of text, whole or followed by between: its
// size, the longest when several do; 0 for none.
std::size_t EarlierAtStart(std::string_view text, std::string_view between,
                           const std::vector<ContentFacts>& earlier) {
  std::size_t found = 0;
  for (const ContentFacts& mark : earlier) {
    // An empty mark would match any text, and a mark no longer than the best so far cannot improve
    // on it. With marks of 10 and 25 bytes both matching, the result is 25 whichever comes first.
    if (mark.size == 0 || mark.size > text.size() || mark.size <= found) continue;
    const std::string_view rest = text.substr(mark.size);
    // The boundary is tested before the CRCs, which have to run over the whole slice.
    if (!rest.empty() && !rest.starts_with(between)) continue;
    if (TextFacts(text.substr(0, mark.size)) == mark) found = mark.size;
  }
  return found;
}

// The same at the end, after a line end or at the very start.
std::size_t EarlierAtEnd(std::string_view text, const std::vector<ContentFacts>& earlier) {
  std::size_t found = 0;
  for (const ContentFacts& mark : earlier) {
    if (mark.size == 0 || mark.size > text.size() || mark.size <= found) continue;
    const std::size_t at = text.size() - mark.size;
    // The mark must begin a line, so an uploader's last line that merely ends in the same bytes is
    // not cut in two.
    if (at > 0 && text[at - 1] != '\n') continue;
    if (TextFacts(text.substr(at)) == mark) found = mark.size;
  }
  return found;
}

// A plain suffix match is not enough: the block "BBS" CR LF also ends "MyBBS" CR LF, where it is
// the tail of someone else's line.
bool EndsWithLine(std::string_view text, std::string_view block) {
  if (!text.ends_with(block)) return false;
  const std::size_t at = text.size() - block.size();
  return at == 0 || text[at - 1] == '\n';
}

// The zip end record is the last one whose comment runs exactly to the end of the file; a
// comment may itself hold the signature, so each candidate is checked from the back.
std::optional<std::string> ReadZipComment(const HeaderBytes& file) {
  constexpr std::size_t kEndSize = 22;
  constexpr std::uint32_t kEndSignature = 0x06054b50;
  // A record of 22 bytes and a comment of at most 65,535 make 65,557 bytes to look through, or the
  // whole file when it is shorter.
  const std::uint64_t span = std::min<std::uint64_t>(file.size(), kLongestZipComment + kEndSize);
  std::string tail;
  if (span < kEndSize || !file.Read(file.size() - span, span, tail)) return std::nullopt;
  // Starts one past the last offset where a record fits, since i-- lowers it before the body runs.
  // Offset 0 is still tried: a span of 22 gives just that one.
  for (std::size_t i = span - kEndSize + 1; i-- > 0;) {
    const std::uint64_t length = Little(tail, i + 20, 2);
    // In a span of 100 with a 30-byte comment the record stands at 48, as 48 + 22 + 30 = 100. A
    // signature inside the comment is passed over unless its own length field also leads exactly
    // to the end.
    if (Little(tail, i, 4) == kEndSignature && i + kEndSize + length == span) {
      // An archive without a comment gives an empty string here; nullopt is kept for one whose
      // record was not found.
      return tail.substr(i + kEndSize);
    }
  }
  return std::nullopt;
}

// The arj main header: its comment follows the archive's name, each ended by a NUL.
std::optional<std::string> ReadArjComment(const HeaderBytes& file) {
  constexpr std::uint64_t kLongestHeader = 2600;
  std::string bytes;
  if (!file.Read(0, 4, bytes) || bytes[0] != '\x60' || bytes[1] != '\xEA') return std::nullopt;
  const std::uint64_t size = Little(bytes, 2, 2);
  // The second read takes the header and the 4 CRC bytes after it, so the offsets below count from
  // byte 4 of the file.
  if (size == 0 || size > kLongestHeader || !file.Read(4, size + 4, bytes)) return std::nullopt;
  if (Crc32Of(std::string_view(bytes).substr(0, size)) != Little(bytes, size, 4)) {
    return std::nullopt;
  }
  // The header's first byte gives the offset where the name starts. The cast keeps a value past
  // 127 from turning negative.
  const std::size_t first = static_cast<unsigned char>(bytes[0]);
  const std::size_t nameEnd = bytes.find('\0', first);
  // bytes also holds the CRC, which may contain a NUL. Comparing with size turns down a NUL found
  // there, and npos too, as it is the largest value.
  if (first >= size || nameEnd >= size) return std::nullopt;
  const std::size_t commentEnd = bytes.find('\0', nameEnd + 1);
  if (commentEnd >= size) return std::nullopt;
  return bytes.substr(nameEnd + 1, commentEnd - nameEnd - 1);
}

std::string CountNote(std::size_t count, const char* what, std::size_t most) {
  return std::to_string(count) + " " + what + ", over " + std::to_string(most);
}

}  // namespace

std::vector<std::string> BoardTextLines(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  bytes = bytes.substr(0, bytes.find(kCtrlZ));
  std::vector<std::string> lines;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    // Reached for a last line without a line feed. A text that ends in one leaves bytes empty
    // instead, so no empty line is added after it.
    if (end == std::string_view::npos) break;
    bytes.remove_prefix(end + 1);
  }
  const auto isEmpty = [](const std::string& line) { return line.empty(); };
  // When no line holds text this already clears the list, and the erase at the front gets an empty
  // range. Empty lines between others stay.
  lines.erase(std::find_if_not(lines.rbegin(), lines.rend(), isEmpty).base(), lines.end());
  lines.erase(lines.begin(), std::find_if_not(lines.begin(), lines.end(), isEmpty));
  return lines;
}

CommentKind CommentKindOf(ArchiveType type) {
  if (type == ArchiveType::kZip) return CommentKind::kZip;
  if (type == ArchiveType::kArj) return CommentKind::kArj;
  return CommentKind::kNone;
}

std::string StoredComment(CommentKind kind, const std::vector<std::string>& lines) {
  std::string stored;
  for (const std::string& line : lines) {
    // Compares addresses, not text, so a later line equal to the first still gets its line end.
    // Lines A and A are stored as A CR LF A for zip, and as A LF A LF for arj.
    if (kind != CommentKind::kArj && &line != &lines.front()) stored += kLineEnd;
    stored += line;
    if (kind == CommentKind::kArj) stored += '\n';
  }
  return stored;
}

std::string CommentProblem(CommentKind kind, std::string_view stored) {
  if (kind == CommentKind::kNone) return "this archiver takes no comment";
  if (stored.find('\0') != std::string_view::npos) return "holds a NUL byte";
  // The line rules further down come from zip -z reading its input line by line; arj takes a file,
  // so for it size and NUL are what is checked.
  if (kind == CommentKind::kArj) {
    if (stored.size() > kLongestArjComment) {
      return std::to_string(stored.size()) + " bytes, and arj keeps no more than " +
             std::to_string(kLongestArjComment);
    }
    return "";
  }
  if (stored.size() > kLongestZipComment) {
    return std::to_string(stored.size()) + " bytes, and a zip comment holds no more than " +
           std::to_string(kLongestZipComment);
  }
  const std::vector<std::string_view> lines = StoredLines(stored);
  // zip -z reads its first line anew when it is empty, and stores one line end more.
  if (stored.starts_with(kLineEnd)) return "begins with an empty line, which zip -z doubles";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string at = "line " + std::to_string(i + 1) + " ";
    if (lines[i] == ".") return at + "holds only \".\", which ends zip -z's input";
    // The text was split at CR LF, so a CR or line feed still found in a line stands alone.
    if (lines[i].find_first_of("\r\n") != std::string_view::npos) {
      return at + "holds a CR or a line feed of its own, which zip -z would make a line end";
    }
    // A line of exactly 255 bytes passes.
    if (lines[i].size() > kLongestZipCommentLine) {
      return at + "is " + std::to_string(lines[i].size()) +
             " bytes, and zip -z breaks a line past " + std::to_string(kLongestZipCommentLine);
    }
  }
  return "";
}

std::string CommentFeed(CommentKind kind, std::string_view stored) {
  if (kind != CommentKind::kZip) return std::string(stored);
  std::string feed;
  // Stored A CR LF B is fed as A LF B LF, from which zip makes the stored form again. The text
  // must have passed CommentProblem first: a line of "." would cut the input short.
  for (std::string_view line : StoredLines(stored)) {
    feed += line;
    feed += '\n';
  }
  return feed;
}

std::optional<std::string> ReadArchiveComment(CommentKind kind, int fd) {
  const HeaderBytes file(fd);
  if (kind == CommentKind::kZip) return ReadZipComment(file);
  if (kind == CommentKind::kArj) return ReadArjComment(file);
  return std::nullopt;
}

ContentFacts TextFacts(std::string_view text) { return {text.size(), Crc32Of(text), Crc16(text)}; }

CommentDecision DecideComment(CommentKind kind, UploaderComment choice, std::string_view ours,
                              std::string_view current, const std::vector<ContentFacts>& earlier) {
  CommentDecision decision;
  // Ours, or an earlier text of ours, at the start, and what stands below it: the uploader's.
  const std::string_view between = Between(kind);
  // The present text is tried before the earlier ones, so marks matter just when ours is not at
  // the start.
  const std::size_t oursAtStart =
      BeginsWith(current, ours, between) ? ours.size() : EarlierAtStart(current, between, earlier);
  std::string_view theirs = current.substr(oursAtStart);
  // Both matchers accept a longer text only when between follows the match, so these bytes are
  // there to remove. OLD CR LF hi, with OLD among earlier, leaves hi, and ours NEW then makes NEW
  // CR LF hi.
  if (oursAtStart > 0 && !theirs.empty()) theirs.remove_prefix(between.size());

  std::string wanted(ours);
  // An empty comment, or one that opens with a board text, goes on even under kLeave, and lines
  // below that board text are kept.
  if (choice == UploaderComment::kLeave && oursAtStart == 0 && !theirs.empty()) {
    decision.action = CommentDecision::Action::kLeft;
    decision.note = "the uploader's comment is left as it is";
    return decision;
  }
  if (choice != UploaderComment::kReplace && !theirs.empty()) {
    wanted += between;
    wanted += theirs;
  }
  // Compared before the problem check, so a comment that already stands as wanted is reported
  // unchanged, never as one that cannot be set.
  if (wanted == current) return decision;
  // The joined text is checked because two parts that fit alone may not fit together: 1,500 and
  // 600 bytes make 2,100, past arj's 2,043.
  if (const std::string problem = CommentProblem(kind, wanted); !problem.empty()) {
    decision.action = CommentDecision::Action::kCannot;
    decision.note = "the comment is left as it is: with the uploader's below ours it " + problem;
    return decision;
  }
  decision.action = CommentDecision::Action::kSet;
  decision.comment = std::move(wanted);
  return decision;
}

std::string DizBlock(const std::vector<std::string>& lines) {
  std::string block;
  for (const std::string& line : lines) {
    block += line;
    block += kLineEnd;
  }
  return block;
}

DizMember FindDiz(const Members& members) {
  DizMember found;
  // Compares the whole path, so docs/file_id.diz does not match. Letters are folded by hand for
  // ASCII, whatever the locale.
  const auto isDiz = [](std::string_view path) {
    constexpr std::string_view kName = "file_id.diz";
    return path.size() == kName.size() &&
           std::equal(path.begin(), path.end(), kName.begin(), [](char a, char b) {
             return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           });
  };
  std::size_t count = 0;
  for (std::size_t i = 0; i < members.members.size(); ++i) {
    if (!isDiz(members.members[i].path)) continue;
    // index stays at the first match while the count goes on, since the note for several needs the
    // total.
    if (count++ == 0) found.index = i;
  }
  if (count == 0) return found;
  const Member& member = members.members[found.index];
  // Left alone until the tests below have passed; the last branch alone makes it kOne. Several
  // matches are tested first, because member is just the first of them.
  found.found = DizMember::Found::kLeftAlone;
  if (count > 1) {
    found.note = "FILE_ID.DIZ is there " + std::to_string(count) + " times, in other letter cases";
  } else if (member.directory) {
    found.note = member.path + " is a folder";
  } else if (member.link) {
    // Unpacked, it would be a link again, and an append would write through it.
    found.note = member.path + " is stored as a link";
  } else if (members.encrypted) {
    found.note = "the archive has encrypted members, " + member.path + " may be one";
  } else if (member.size > kLongestDiz) {
    found.note = member.path + " is over 64 KiB";
  } else {
    found.found = DizMember::Found::kOne;
  }
  if (found.found == DizMember::Found::kLeftAlone) found.note += ": it is left as it is";
  return found;
}

DizDecision DecideDiz(const std::optional<std::string>& current, std::string_view ours,
                      const std::vector<ContentFacts>& earlier, bool addDiz) {
  DizDecision decision;
  if (ours.empty() || (!current && !addDiz)) return decision;
  std::string_view body = current ? std::string_view(*current) : std::string_view();
  std::string_view closing;
  // Ctrl+Z bytes at the very end are set aside, to be put back after ours. For a body of nothing
  // else the search gives npos, npos + 1 is 0, and the whole body becomes closing.
  if (const std::size_t last = body.find_last_not_of(kCtrlZ); last + 1 < body.size()) {
    closing = body.substr(last + 1);
    body = body.substr(0, last + 1);
  }
  if (EndsWithLine(body, ours)) return decision;
  // After a removal body is empty or ends in a line feed, as EarlierAtEnd demands, so no CR LF is
  // added below. "Game" with a Ctrl+Z, and ours "BBS" CR LF, gives Game CR LF BBS CR LF Ctrl+Z.
  body.remove_suffix(EarlierAtEnd(body, earlier));
  decision.text = body;
  if (!body.empty() && !body.ends_with('\n')) decision.text += kLineEnd;
  decision.text += ours;
  decision.text += closing;
  decision.change = true;
  decision.facts = TextFacts(decision.text);
  decision.note = DizConventionNote(decision.text);
  return decision;
}

std::size_t TextColumns(std::string_view line) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < line.size(); ++characters) {
    const auto lead = static_cast<unsigned char>(line[i]);
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xE  ? 3
                               : (lead >> 3) == 0x1E ? 4
                                                     : 0;
    // One malformed sequence makes the whole line count by bytes. C4 C4 C4 opens as a two-byte
    // character, but the second C4 is no continuation byte, so the result is 3; C3 A9 is well
    // formed and counts as 1.
    if (length == 0 || i + length > line.size()) return line.size();
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(line[i + k]) & 0xC0) != 0x80) return line.size();
    }
    i += length;
  }
  return characters;
}

std::string DizConventionNote(std::string_view text) {
  text = text.substr(0, text.find(kCtrlZ));
  std::size_t lines = 0;
  std::size_t widest = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    widest = std::max(widest, TextColumns(line));
    ++lines;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  // 11 lines with a widest of 50 give "11 lines, over 10; a line of 50 columns, over 45"; 10 lines
  // of 45 columns give an empty note.
  std::string note;
  if (lines > kDizLines) note = CountNote(lines, "lines", kDizLines);
  if (widest > kDizColumns) {
    note += (note.empty() ? "" : "; ") + std::string("a line of ") +
            CountNote(widest, "columns", kDizColumns);
  }
  return note;
}

}  // namespace hawklet::batch
