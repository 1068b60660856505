#include "driver/banner.h"

namespace hawklet {
namespace {

struct NoticeLine {
  int row;
  int column;
  const char* text;
};

// The maker's notice, over the picture's empty panel.
constexpr NoticeLine kNotice[] = {
    {8, 2, "HAWKLET puts your advertisement in every archive and takes out the junk."},
    {10, 18, "Made by the HAWKLET developers.  Questions, fixes:"},
    {12, 31, "see the README and the manual"},
    {13, 35, "that come with this copy,"},
    {14, 31, "or the project's issue tracker."},
    {16, 4, "Running a download board?  HAWKLET adds your ads and strips the clutter out."},
};

}  // namespace

void ShowBanner(Console& console) {
  console.ClearViewport();
  console.LoadScreenImage("HAWKLET.001");
  console.SetColour(7, 0);
  for (const NoticeLine& line : kNotice) {
    console.MoveCursor(line.row, line.column);
    console.PrintLine(line.text);
  }
}

void ShowUsage(Console& console) {
  console.ClearViewport();
  for (const char* line : {"Syntax:", "HAWKLET <filename> or HAWKLET <switch>",
                           "<filename> will allow processing of an archive.", "",
                           "Valid switches:", "/ADS - invoke HAWKLET file editor"}) {
    console.PrintLine(line);
  }
}

}  // namespace hawklet
