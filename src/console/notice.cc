#include "console/notice.h"

namespace hawklet {

// Over the picture's empty panel, rows 8 to 16; rows 18 to 25 stay free for the editor, the
// progress lines and the messages.
const std::array<NoticeLine, 6> kMakersNotice = {{
    {8, 2, "HAWKLET puts your advertisement in every archive and takes out the junk."},
    {10, 18, "Made by the HAWKLET developers.  Questions, fixes:"},
    {12, 31, "see the README and the manual"},
    {13, 35, "that come with this copy,"},
    {14, 31, "or the project's issue tracker."},
    {16, 4, "Running a download board?  HAWKLET adds your ads and strips the clutter out."},
}};

void PrintMakersNotice(Console& console) {
  console.SetColour(7, 0);
  for (const NoticeLine& line : kMakersNotice) {
    console.MoveCursor(line.row, line.column);
    console.PrintLine(line.text);
  }
}

}  // namespace hawklet
