#include "batch/report.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/file_descriptor.h"

namespace hawklet::batch {

std::size_t Summary::Failures() const {
  std::size_t failures = 0;
  for (std::size_t k = 0; k < counts.size(); ++k) {
    if (IsFailure(static_cast<VerdictKind>(k))) failures += counts[k];
  }
  return failures;
}

std::size_t Summary::Total() const {
  std::size_t total = planned;
  for (std::size_t count : counts) total += count;
  return total;
}

// Code points a terminal acts on or that turn the text around: the C1 controls (C2 9B is a
// CSI on many terminals) and the marks that reorder a line.
static bool Hidden(char32_t point) {
  return (point >= 0x80 && point <= 0x9F) || (point >= 0x200B && point <= 0x200F) ||
         (point >= 0x202A && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069) ||
         point == 0xFEFF;
}

std::string Printable(const std::string& name) {
  std::string text;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    char escaped[16];
    if (c == '\n') {
      text += "\\n";
    } else if (c == '\t') {
      text += "\\t";
    } else if (c < 32 || c == 127) {
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      text += escaped;
    } else if ((c == 0xC2 || c == 0xE2 || c == 0xEF) && i + 1 < name.size()) {
      // Only the lead bytes of the code points Hidden() knows; the rest passes as it is.
      const std::size_t length = c == 0xC2 ? 2 : 3;
      char32_t point = c & (length == 2 ? 0x1F : 0x0F);
      bool whole = i + length <= name.size();
      for (std::size_t k = 1; whole && k < length; ++k) {
        const unsigned char next = static_cast<unsigned char>(name[i + k]);
        whole = (next & 0xC0) == 0x80;
        point = (point << 6) | (next & 0x3F);
      }
      if (whole && Hidden(point)) {
        std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(point));
        text += escaped;
        i += length - 1;
      } else {
        text += static_cast<char>(c);
      }
    } else {
      text += static_cast<char>(c);
    }
  }
  return text;
}

std::string FormatSeconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", seconds);
  return text;
}

std::vector<std::string> SummaryLines(const Summary& summary) {
  std::vector<std::string> lines;
  std::string head =
      std::to_string(summary.Total()) + (summary.Total() == 1 ? " name in " : " names in ") +
      FormatSeconds(summary.seconds) + ": " + std::to_string(summary.Failures()) + " failed";
  if (summary.stoppedBy != 0) {
    head += "; stopped by SIG" + std::string(sigabbrev_np(summary.stoppedBy)) + ", " +
            std::to_string(summary.notStarted) + " not started";
  }
  lines.push_back(head);
  if (summary.planned != 0)
    lines.push_back("  would process      " + std::to_string(summary.planned));
  for (std::size_t k = 0; k < summary.counts.size(); ++k) {
    if (summary.counts[k] == 0) continue;
    char line[64];
    std::snprintf(line, sizeof line, "  %-18s %zu", VerdictName(static_cast<VerdictKind>(k)),
                  summary.counts[k]);
    lines.push_back(line);
  }
  return lines;
}

namespace {

class PlainReporter : public Reporter {
 public:
  explicit PlainReporter(int fd) : fd_(fd) {}
  void Finished(const Outcome& outcome) override {
    WriteAll(fd_, Printable(outcome.path) + ": " + DescribeVerdict(outcome.verdict) + " (" +
                      FormatSeconds(outcome.seconds) + ")\n");
  }
  void Planned(const Plan& plan) override {
    std::string text =
        Printable(plan.path) + ": " + plan.type + ", setup " + Printable(plan.folder) + "\n";
    for (const std::string& command : plan.commands) text += "  " + Printable(command) + "\n";
    WriteAll(fd_, text);
  }
  void Finish(const Summary& summary) override {
    std::string text;
    for (const std::string& line : SummaryLines(summary)) text += line + "\n";
    WriteAll(fd_, text);
  }
  void Note(const std::string& text) override { WriteAll(fd_, Printable(text) + "\n"); }

 private:
  int fd_;
};

// The bar is one line, redrawn in place: CR goes back to its start, "ESC [ K" erases the rest
// of the line, so a failure can be written over it and the bar drawn again below.
class TerminalReporter : public Reporter {
 public:
  explicit TerminalReporter(int fd) : fd_(fd), start_(std::chrono::steady_clock::now()) {}
  void Expect(std::size_t total) override {
    total_ = total;
    Draw();
  }
  void Finished(const Outcome& outcome) override {
    ++finished_;
    if (IsFailure(outcome.verdict.kind)) {
      ++failures_;
      WriteAll(fd_, "\r\x1b[K" + Printable(outcome.path) + ": " + DescribeVerdict(outcome.verdict) +
                        "\n");
    }
    Draw();
  }
  void Planned(const Plan& plan) override {
    WriteAll(fd_, "\r\x1b[K");
    PlainReporter(fd_).Planned(plan);
    Draw();
  }
  void Finish(const Summary& summary) override {
    WriteAll(fd_, "\r\x1b[K");
    PlainReporter(fd_).Finish(summary);
  }
  void Note(const std::string& text) override {
    WriteAll(fd_, "\r\x1b[K" + Printable(text) + "\n");
    Draw();
  }

 private:
  void Draw() {
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double rate = elapsed > 0 ? static_cast<double>(finished_) / elapsed : 0;
    char figures[128];
    if (rate > 0 && total_ >= finished_) {
      const long left =
          std::chrono::round<std::chrono::seconds>(
              std::chrono::duration<double>(static_cast<double>(total_ - finished_) / rate))
              .count();
      std::snprintf(figures, sizeof figures, " %zu/%zu  %.1f/s  %ld:%02ld left  %zu failed",
                    finished_, total_, rate, left / 60, left % 60, failures_);
    } else {
      std::snprintf(figures, sizeof figures, " %zu/%zu  %zu failed", finished_, total_, failures_);
    }
    winsize size{};
    int columns = ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
    const int room = columns - 1 - static_cast<int>(std::string_view(figures).size());
    std::string line = "\r";
    if (room >= 12) {
      const int width = std::min(room - 2, 40);
      const int filled = total_ > 0 ? static_cast<int>(width * finished_ / total_) : 0;
      line += '[';
      line.append(static_cast<std::size_t>(filled), '#');
      line.append(static_cast<std::size_t>(width - filled), '.');
      line += ']';
    }
    line += std::string(figures).substr(0, static_cast<std::size_t>(std::max(columns - 1, 1)));
    WriteAll(fd_, line + "\x1b[K");
  }

  int fd_;
  std::chrono::steady_clock::time_point start_;
  std::size_t total_ = 0;
  std::size_t finished_ = 0;
  std::size_t failures_ = 0;
};

}  // namespace

std::unique_ptr<Reporter> MakePlainReporter(int fd) { return std::make_unique<PlainReporter>(fd); }
std::unique_ptr<Reporter> MakeTerminalReporter(int fd) {
  return std::make_unique<TerminalReporter>(fd);
}

}  // namespace hawklet::batch
