/*
 * Gathers printed characters as UTF-8 in one string, which each flush writes out and empties; the
 * flag tells whether the current line holds text that still lacks its line end.
 */
#include "console/transcript.h"

#include "base/file_descriptor.h"
#include "console/cp437.h"
#include "console/terminal.h"

namespace hawklet {

TranscriptDisplay::~TranscriptDisplay() { Flush(); }

void TranscriptDisplay::Shown(std::uint8_t code) {
  pending_ += Cp437Utf8(code);
  lineHasText_ = true;
}

void TranscriptDisplay::LineEnded() {
  pending_ += '\n';
  lineHasText_ = false;
}

void TranscriptDisplay::RowChanged() {
  if (lineHasText_) LineEnded();
}

void TranscriptDisplay::Finish(const Console&) {
  if (lineHasText_) LineEnded();
  Flush();
}

void TranscriptDisplay::WriteRaw(std::string_view text) {
  // An unfinished line is ended first, so raw text starts on a line of its own.
  if (lineHasText_) LineEnded();
  pending_ += text;
  Flush();
}

void TranscriptDisplay::Flush() {
  WriteAll(fd_, pending_);
  pending_.clear();
}

}  // namespace hawklet
