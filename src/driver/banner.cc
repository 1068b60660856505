/*
 * Both screens start from a cleared viewport; the banner loads its image before it prints the
 * notice, since the notice has to land on top of the image.
 */
#include "driver/banner.h"

#include "console/notice.h"
#include "setup/file_names.h"

namespace hawklet {

void ShowBanner(Console& console) {
  console.ClearViewport();
  console.LoadScreenImage(kScreenImageFileName);
  PrintMakersNotice(console);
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
