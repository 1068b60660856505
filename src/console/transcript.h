// Standard output that is not a terminal gets a plain UTF-8 transcript of what is printed.
#pragma once

#include <string>

#include "console/display.h"
#include "console/print_listener.h"

namespace hawklet {

// It follows the printing (as the console's listener) rather than the screen.
class TranscriptDisplay : public Display, public PrintListener {
 public:
  explicit TranscriptDisplay(int fd) : fd_(fd) {}
  ~TranscriptDisplay() override;

  void Present(const Console&) override { Flush(); }
  void Shown(std::uint8_t code) override;
  void LineEnded() override;
  void RowChanged() override;
  void Finish(const Console&) override;
  void WriteRaw(std::string_view text) override;

 private:
  void Flush();

  int fd_;
  std::string pending_;
  bool lineHasText_ = false;
};

}  // namespace hawklet
