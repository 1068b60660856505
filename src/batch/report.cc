/*
 * Turns the outcomes of a batch into text: a line for an archive, a progress bar redrawn in place,
 * and a closing summary. PlainReporter writes lines, TerminalReporter adds the bar and borrows
 * PlainReporter for dry runs and the summary, and OrderedReporter wraps another reporter to hold
 * numbered lines back until their turn. Names from outside pass through Printable, which escapes
 * bytes that could act on a terminal or that its charset cannot show. The reporters keep their
 * counts in plain members without a lock, so calls to one reporter must not overlap. They write to
 * the descriptor they are given but do not close it.
 */
#include "batch/report.h"

#include <langinfo.h>
#include <locale.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <utility>
#include <variant>

#include "base/file_descriptor.h"
#include "console/cp437.h"

namespace hawklet::batch {

// The index into counts is the number of a VerdictKind, so the array's order must follow the enum.
// Names counted in stillFailing are left out here and have their own figure in the summary.
std::size_t Summary::Failures() const {
  std::size_t failures = 0;
  for (std::size_t k = 0; k < counts.size(); ++k) {
    if (IsFailure(static_cast<VerdictKind>(k))) failures += counts[k];
  }
  return failures;
}

std::size_t Summary::Total() const {
  // stillFailing is added beside counts, so a name must be counted in one or the other: in both,
  // it would appear twice in the total. Names not started are not part of the total.
  std::size_t total = wouldProcess + stillFailing;
  for (std::size_t count : counts) total += count;
  return total;
}

OutputCharset ChosenOutputCharset() {
  // A locale object of its own, so the program's locale is never switched under its threads.
  static const OutputCharset chosen = [] {
    std::string codeset;
    if (const locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr))) {
      const char* name = nl_langinfo_l(CODESET, locale);
      // The name is copied into a string because the pointer may not outlive the locale freed
      // next. When no locale can be made, codeset stays empty and the choice is made from that.
      codeset = name != nullptr ? name : "";
      freelocale(locale);
    }
    return ChooseCharset(std::getenv("HAWKLET_CHARSET"), codeset) == Charset::kUtf8
               ? OutputCharset::kUtf8
               : OutputCharset::kAscii;
  }();
  return chosen;
}

namespace {

// The length of the well-formed UTF-8 sequence at the start of bytes (RFC 3629: no overlong
// forms, no surrogates, nothing past U+10FFFF) and its code point; 0 when there is none.
std::size_t Utf8Sequence(std::string_view bytes, char32_t& point) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  // Reads the first byte unchecked, so bytes must not be empty; both callers pass at least one
  // byte. On failure point may already hold a partial value, and only the returned length tells
  // whether to use it.
  const unsigned char lead = at(0);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  // C0 and C1 could only begin overlong forms and are left out of the range. The narrowed second
  // byte does the rest: after E0 it starts at A0 and after F0 at 90 (no overlong forms), after ED
  // it ends at 9F (no surrogates), after F4 at 8F (nothing past U+10FFFF).
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The size is tested first, so a sequence cut off at the end of the name is refused before its
  // missing bytes are read.
  if (bytes.size() < length || at(1) < low || at(1) > high) return 0;
  // The shift leaves the lead byte's payload bits: 0x1F, 0x0F or 0x07 for two, three or four
  // bytes. E2 82 AC starts with 2, becomes 0x82 after the second byte and 0x20AC after the third.
  point = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((at(k) & 0xC0) != 0x80) return 0;
    point = (point << 6) | (at(k) & 0x3F);
  }
  return length;
}

// Code points a terminal acts on or that hide or turn the text around: the C1 controls (U+009B
// is a CSI on many terminals), the zero-width marks, the line and paragraph separators, the
// marks that reorder a line, the byte order mark and the interlinear annotations.
bool Hidden(char32_t point) {
  // U+200D, which joins emoji into one picture, falls into the second range, so such a name shows
  // \xE2\x80\x8D between its parts.
  return (point >= 0x80 && point <= 0x9F) || point == 0x061C ||
         (point >= 0x200B && point <= 0x200F) || (point >= 0x2028 && point <= 0x202E) ||
         (point >= 0x2060 && point <= 0x2069) || point == 0xFEFF ||
         (point >= 0xFFF9 && point <= 0xFFFB);
}

void AppendEscaped(std::string& text, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : bytes) {
    // Where char is signed, a byte from 0x80 up would be negative and the shift below would index
    // before the table; hence the unsigned copy.
    const auto byte = static_cast<unsigned char>(c);
    text += "\\x";
    text += kHex[byte >> 4];
    text += kHex[byte & 0x0F];
  }
}

}  // namespace

// Copies the name, replacing whatever is not fit to show by \xNN for each byte. With kAscii every
// byte from 0x80 up is escaped, so C3 A9 becomes \xC3\xA9; with kUtf8 it stays as it is unless it
// is malformed or Hidden.
std::string Printable(std::string_view name, OutputCharset charset) {
  std::string text;
  text.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      // The backslash is escaped as well, to \x5C, so a name that really contains the four
      // characters \x1B cannot be mistaken for one holding an ESC byte.
      if (c < 0x20 || c == 0x7F || c == '\\') {
        AppendEscaped(text, name.substr(i, 1));
      } else {
        text += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    char32_t point = 0;
    const std::size_t length =
        charset == OutputCharset::kUtf8 ? Utf8Sequence(name.substr(i), point) : 0;
    if (length == 0) {
      // Only one byte is given up at a time, and reading resumes right after it. FF C3 A9 in UTF-8
      // thus gives \xFF followed by the intact letter.
      AppendEscaped(text, name.substr(i, 1));
      ++i;
    } else {
      if (Hidden(point)) {
        AppendEscaped(text, name.substr(i, length));
      } else {
        text.append(name.substr(i, length));
      }
      i += length;
    }
  }
  return text;
}

std::string Printable(std::string_view name) {
  // Plain ASCII reads alike in every charset: the locale is looked at only for other bytes.
  const bool ascii = std::all_of(name.begin(), name.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return Printable(name, ascii ? OutputCharset::kAscii : ChosenOutputCharset());
}

// Judges the encoding only: control bytes and Hidden code points pass, though Printable would
// escape them. Empty input is valid.
bool IsValidUtf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t point = 0;
    const std::size_t length = Utf8Sequence(bytes.substr(i), point);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string Base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // The last group may hold one or two bytes. Missing bytes count as zero in group, and left
    // decides how many digits are real.
    const std::size_t left = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      group = (group << 8) | (k < left ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      // left bytes need left + 1 digits, and the rest is padding. "Ma" makes the group 0x4D6100
      // with left 2, which gives T, W, E and then "=".
      text += k <= left ? kDigits[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
  }
  return text;
}

std::string FormatSeconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", seconds);
  return text;
}

// The first line holds the totals, followed by a row for each count that is not zero, verdicts in
// the enum's order. Still failing names appear in the first line and again as a row.
std::vector<std::string> SummaryLines(const Summary& summary) {
  std::vector<std::string> lines;
  std::string head =
      std::to_string(summary.Total()) + (summary.Total() == 1 ? " name in " : " names in ") +
      FormatSeconds(summary.seconds) + ": " + std::to_string(summary.Failures()) + " failed";
  if (summary.stillFailing != 0)
    head += ", " + std::to_string(summary.stillFailing) + " still failing";
  if (summary.stoppedBy != 0) {
    // sigabbrev_np gives the name without its prefix, INT for SIGINT, so the prefix is added here.
    head += "; stopped by SIG" + std::string(sigabbrev_np(summary.stoppedBy)) + ", " +
            std::to_string(summary.notStarted) + " not started";
  }
  lines.push_back(head);
  const auto row = [&](const char* word, std::size_t count) {
    char line[64];
    std::snprintf(line, sizeof line, "  %-18s %zu", word, count);
    lines.emplace_back(line);
  };
  if (summary.wouldProcess != 0) row("would process", summary.wouldProcess);
  for (std::size_t k = 0; k < summary.counts.size(); ++k) {
    if (summary.counts[k] != 0) row(VerdictName(static_cast<VerdictKind>(k)), summary.counts[k]);
  }
  if (summary.stillFailing != 0) row("still failing", summary.stillFailing);
  return lines;
}

std::string DescribeWork(const Outcome& outcome) {
  std::string text;
  if (!outcome.deleted.empty()) {
    // A long list is cut short: the JSON line has every name.
    constexpr std::size_t kRoom = 60;
    text = "deleted ";
    std::size_t shown = 0;
    for (const std::string& name : outcome.deleted) {
      const std::string member = Printable(name);
      // The first name is shown whatever its length, so the text is never a bare count. Sizes are
      // taken after escaping, and the 8 bytes of "deleted " count too. With four names of 25 bytes
      // the text grows to 33 and then 60, the third would pass the limit, and the line ends in
      // "and 2 more".
      if (shown > 0 && text.size() + member.size() > kRoom) break;
      text += (shown > 0 ? ", " : "") + member;
      ++shown;
    }
    if (shown < outcome.deleted.size())
      text += " and " + std::to_string(outcome.deleted.size() - shown) + " more";
  }
  if (!outcome.adEntry.empty())
    text += (text.empty() ? "" : "; ") + std::string("the ad as ") + Printable(outcome.adEntry);
  // Puts "; " before a part only when something precedes it, so any of the parts may be missing.
  // Values of comment and diz not tested below add nothing.
  const auto add = [&text](const std::string& part) { text += (text.empty() ? "" : "; ") + part; };
  if (outcome.comment == "set") add("the comment set");
  if (outcome.comment == "set-above") add("the comment set above the uploader's");
  if (outcome.diz == "appended") add("the board's lines added to FILE_ID.DIZ");
  if (outcome.diz == "added") add("FILE_ID.DIZ added");
  for (const std::string& note : outcome.boardNotes) add(Printable(note));
  return text;
}

namespace {

bool IsChange(VerdictKind kind) { return kind == VerdictKind::kDone; }

std::string Line(const Outcome& outcome) {
  std::string line = Printable(outcome.path) + ": " + DescribeVerdict(outcome.verdict);
  if (outcome.stillFailing) line += ", still failing";
  line += " (" + FormatSeconds(outcome.seconds) + ")";
  if (const std::string work = DescribeWork(outcome); !work.empty()) line += ": " + work;
  return line + "\n";
}

// "12.3 MiB"
std::string FormatBytes(double bytes) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  std::size_t unit = 0;
  // Stops at the last unit, so larger amounts simply grow in TiB. 1536 is divided once and reads
  // "1.5 KiB"; plain bytes are shown without a decimal.
  while (bytes >= 1024 && unit + 1 < std::size(kUnits)) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[unit]);
  return text;
}

// Writes each line at once and keeps no state between calls, which lets TerminalReporter make a
// temporary one whenever it needs plain output.
class PlainReporter : public Reporter {
 public:
  PlainReporter(int fd, bool all) : fd_(fd), all_(all) {}
  void Finished(const Outcome& outcome) override {
    // A watched upload streams as it comes; a name the user gave always has its line.
    const bool shown = all_ || outcome.named || outcome.order == kNoOrder ||
                       IsChange(outcome.verdict.kind) ||
                       (IsFailure(outcome.verdict.kind) && !outcome.stillFailing);
    // What stays silent without --all is a walk's name that was neither changed nor newly failed.
    // It is still counted in the summary.
    if (shown) WriteAll(fd_, Line(outcome));
  }
  void DryRunFinished(const DryRunCommands& dryRun) override {
    std::string text =
        Printable(dryRun.path) + ": " + dryRun.type + ", setup " + Printable(dryRun.folder) + "\n";
    for (const std::string& command : dryRun.commands) text += "  " + Printable(command) + "\n";
    WriteAll(fd_, text);
  }
  void Summarize(const Summary& summary) override {
    std::string text;
    for (const std::string& line : SummaryLines(summary)) text += line + "\n";
    WriteAll(fd_, text);
  }
  void Note(const std::string& text) override { WriteAll(fd_, Printable(text) + "\n"); }

 private:
  int fd_;
  bool all_;
};

// The bar is one line, redrawn in place: CR goes back to its start, "ESC [ K" erases the rest
// of the line, so a failure can be written over it and the bar drawn again below.
class TerminalReporter : public Reporter {
 public:
  using Clock = std::chrono::steady_clock;
  // The clock for the rate and the time left starts here, not at the first archive.
  TerminalReporter(int fd, bool all) : fd_(fd), all_(all), start_(Clock::now()) {}
  void Expect(std::size_t total, std::uint64_t bytes) override {
    total_ = total;
    totalBytes_ = bytes;
    Draw();
  }
  bool ShowsProgress() const override { return true; }
  void Started(const std::string& path, std::uint64_t bytes) override {
    // Nothing is drawn here or in Ended; the change shows at the next Tick or other redraw.
    running_.push_back({path, bytes, Clock::now()});
  }
  void Ended(const std::string& path) override {
    const auto at = std::find_if(running_.begin(), running_.end(),
                                 [&](const Running& run) { return run.path == path; });
    // An unknown path is ignored. If the same path runs twice, the entry started first is removed.
    if (at != running_.end()) running_.erase(at);
  }
  void Tick() override { Draw(); }
  void Finished(const Outcome& outcome) override {
    // Counted even when no line is written, so the bar moves on for quiet names too. Failures
    // known from before are not added to the bar's figure, just as Summary::Failures leaves them
    // out.
    ++finished_;
    doneBytes_ += outcome.bytes;
    const bool failure = IsFailure(outcome.verdict.kind) && !outcome.stillFailing;
    if (failure) ++failures_;
    // The bar is erased first, or its remains would stand behind a shorter line. Line ends in a
    // newline, so the Draw below puts the bar on a fresh row.
    if (failure || all_) WriteAll(fd_, "\r\x1b[K" + Line(outcome));
    Draw();
  }
  void DryRunFinished(const DryRunCommands& dryRun) override {
    ++finished_;
    doneBytes_ += dryRun.bytes;
    WriteAll(fd_, "\r\x1b[K");
    PlainReporter(fd_, all_).DryRunFinished(dryRun);
    Draw();
  }
  void Summarize(const Summary& summary) override {
    // The bar is erased and not drawn again, so the summary is what remains on the screen.
    WriteAll(fd_, "\r\x1b[K");
    PlainReporter(fd_, all_).Summarize(summary);
  }
  void Note(const std::string& text) override {
    WriteAll(fd_, "\r\x1b[K" + Printable(text) + "\n");
    Draw();
  }

 private:
  struct Running {
    std::string path;
    std::uint64_t bytes;
    Clock::time_point since;
  };

  // The archive that has run longest, once it has run a while: "  now BIG.7Z (480.0 MiB, 14 s)".
  std::string LongestRunning(Clock::time_point now) const {
    const Running* oldest = nullptr;
    for (const Running& run : running_) {
      if (oldest == nullptr || run.since < oldest->since) oldest = &run;
    }
    if (oldest == nullptr) return "";
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - oldest->since);
    // Archives done within a second would only make the line flicker, so nothing is named before
    // then.
    if (seconds.count() < 1) return "";
    // Without a slash rfind gives npos, and adding 1 wraps to 0, which keeps the whole path.
    std::string name = Printable(oldest->path.substr(oldest->path.rfind('/') + 1));
    constexpr std::size_t kLongest = 24;
    if (name.size() > kLongest) {
      // The end of the name is kept, as it holds the extension. The cut is counted in bytes and
      // may land inside a UTF-8 character, so it moves on past continuation bytes (0x80 to 0xBF).
      std::size_t from = name.size() - kLongest;
      while (from < name.size() && (static_cast<unsigned char>(name[from]) & 0xC0) == 0x80) ++from;
      name = "..." + name.substr(from);
    }
    return "  now " + name + " (" + FormatBytes(static_cast<double>(oldest->bytes)) + ", " +
           std::to_string(seconds.count()) + " s)";
  }

  void Draw() {
    const Clock::time_point now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    std::string figures =
        ProgressFigures({finished_, total_, doneBytes_, totalBytes_, failures_, elapsed});
    winsize size{};
    // 80 columns are assumed when the descriptor is no terminal or reports no width. Asking at
    // each redraw lets the bar follow a resized window.
    const int columns = ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
    // The line stops short of the last columns, so the terminal's echo of a ^C does not wrap
    // it onto a second line that the next redraw would leave behind.
    const int width = columns - 3;
    const std::string running = LongestRunning(now);
    // The running archive is shown whole or not at all; the figures take precedence.
    if (static_cast<int>(figures.size() + running.size()) <= width) figures += running;
    const int room = width - static_cast<int>(figures.size());
    std::string line = "\r";
    // Below 12 columns the bar is dropped; otherwise it takes the room left, up to 40 cells. With
    // 80 columns and 40 bytes of figures, width is 77, room 37 and bar 35; at half the bytes 17
    // cells are '#' and 18 are '.'.
    if (room >= 12) {
      const int bar = std::min(room - 2, 40);
      const double part =
          totalBytes_ > 0 ? static_cast<double>(doneBytes_) / static_cast<double>(totalBytes_)
          : total_ > 0    ? static_cast<double>(finished_) / static_cast<double>(total_)
                          : 0;
      // The clamp keeps both lengths from going negative when more bytes are done than were
      // announced.
      const int filled = std::clamp(static_cast<int>(bar * part), 0, bar);
      line += '[';
      line.append(static_cast<std::size_t>(filled), '#');
      line.append(static_cast<std::size_t>(bar - filled), '.');
      line += ']';
    }
    // On a terminal of three columns or fewer, width is zero or negative, and as a size_t a
    // negative one would be huge and let the whole line through; hence the minimum of 1.
    line += figures.substr(0, static_cast<std::size_t>(std::max(width, 1)));
    WriteAll(fd_, line + "\x1b[K");
  }

  int fd_;
  bool all_;
  Clock::time_point start_;
  std::size_t total_ = 0;
  std::uint64_t totalBytes_ = 0;
  std::size_t finished_ = 0;
  std::uint64_t doneBytes_ = 0;
  std::size_t failures_ = 0;
  std::vector<Running> running_;  // a few: one a job
};

// The lines of a name list's archives wait until every name before theirs has its line. The
// list is handed out in its order, so only what finished ahead of a long archive waits.
class OrderedReporter : public Reporter {
 public:
  // Takes ownership of the wrapped reporter, which gets every call in the end.
  explicit OrderedReporter(std::unique_ptr<Reporter> next) : next_(std::move(next)) {}
  void Expect(std::size_t total, std::uint64_t bytes) override { next_->Expect(total, bytes); }
  bool ShowsProgress() const override { return next_->ShowsProgress(); }
  void Started(const std::string& path, std::uint64_t bytes) override {
    next_->Started(path, bytes);
  }
  // Started, Ended and Tick pass straight through, while Finished may wait. A wrapped progress bar
  // therefore counts an archive only once its line is released.
  void Ended(const std::string& path) override { next_->Ended(path); }
  void Tick() override { next_->Tick(); }
  void Finished(const Outcome& outcome) override {
    if (outcome.order == kNoOrder) return next_->Finished(outcome);
    // emplace keeps the first entry under a number, so two lines held under the same one would
    // lose the second; order numbers must be unique.
    held_.emplace(outcome.order, outcome);
    Flush(false);
  }
  void DryRunFinished(const DryRunCommands& dryRun) override {
    if (dryRun.order == kNoOrder) return next_->DryRunFinished(dryRun);
    held_.emplace(dryRun.order, dryRun);
    Flush(false);
  }
  void Summarize(const Summary& summary) override {
    Flush(true);  // a stopped batch leaves names without a line
    next_->Summarize(summary);
  }
  void Note(const std::string& text) override { next_->Note(text); }

 private:
  void Flush(bool all) {
    // Releases lines from the lowest number up and stops at the first gap. If 2, 0 and 1 finish in
    // that order, 2 is held, 0 goes out at once, and 1 then releases itself and 2. With all set,
    // gaps are skipped but the order is kept.
    while (!held_.empty() && (all || held_.begin()->first <= nextOrder_)) {
      auto line = held_.extract(held_.begin());
      // max keeps a number that comes late, after a higher one was released, from moving the
      // expected position back.
      nextOrder_ = std::max(nextOrder_, line.key() + 1);
      if (const auto* outcome = std::get_if<Outcome>(&line.mapped())) {
        next_->Finished(*outcome);
      } else {
        next_->DryRunFinished(std::get<DryRunCommands>(line.mapped()));
      }
    }
  }

  std::unique_ptr<Reporter> next_;
  std::map<std::size_t, std::variant<Outcome, DryRunCommands>> held_;
  std::size_t nextOrder_ = 0;
};

}  // namespace

// The time left from the bytes still to do at the byte rate so far, so one big archive
// running on is not "0:00 left"; from the names where no bytes are known.
std::string ProgressFigures(const Progress& at) {
  char text[160];
  const double done = static_cast<double>(at.doneBytes);
  std::optional<double> left;
  std::string rate;
  // 300 of 1200 bytes in 10 seconds is 30 B/s, so the remaining 900 take 30 seconds and show as
  // "0:30 left". The tests for zero keep both divisions defined.
  if (at.totalBytes > 0 && at.doneBytes > 0 && at.seconds > 0) {
    const double perSecond = done / at.seconds;
    // More bytes done than announced would make the remainder negative; it is held at zero.
    left = std::max(0.0, static_cast<double>(at.totalBytes) - done) / perSecond;
    rate = FormatBytes(perSecond) + "/s";
  } else if (at.finished > 0 && at.seconds > 0 && at.total >= at.finished) {
    // 10 of 40 names in 5 seconds is 2.0/s, which leaves 15 seconds. The condition total >=
    // finished keeps the unsigned subtraction below from wrapping.
    const double perSecond = static_cast<double>(at.finished) / at.seconds;
    left = static_cast<double>(at.total - at.finished) / perSecond;
    char count[32];
    std::snprintf(count, sizeof count, "%.1f/s", perSecond);
    rate = count;
  }
  if (left) {
    const long seconds =
        std::chrono::round<std::chrono::seconds>(std::chrono::duration<double>(*left)).count();
    // Minutes are not split into hours: 3725 seconds read "62:05 left".
    std::snprintf(text, sizeof text, " %zu/%zu  %s  %ld:%02ld left  %zu failed", at.finished,
                  at.total, rate.c_str(), seconds / 60, seconds % 60, at.failures);
  } else {
    // Before anything is done there is no rate, so both the rate and the time left are omitted.
    std::snprintf(text, sizeof text, " %zu/%zu  %zu failed", at.finished, at.total, at.failures);
  }
  return text;
}

std::unique_ptr<Reporter> MakePlainReporter(int fd, bool all) {
  return std::make_unique<PlainReporter>(fd, all);
}
std::unique_ptr<Reporter> MakeTerminalReporter(int fd, bool all) {
  return std::make_unique<TerminalReporter>(fd, all);
}
// next is moved in and must not be null, since its methods are called without a test.
std::unique_ptr<Reporter> MakeOrderedReporter(std::unique_ptr<Reporter> next) {
  return std::make_unique<OrderedReporter>(std::move(next));
}

}  // namespace hawklet::batch
