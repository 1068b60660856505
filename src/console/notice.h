// The maker's notice hawklet prints over its banner picture: shared by the banner and by
// hawklet-image, which previews a picture with the notice where hawklet puts it.
#pragma once

#include <array>

#include "console/console.h"

namespace hawklet {

struct NoticeLine {
  int row;  // rows and columns count from 1
  int column;
  const char* text;
};

extern const std::array<NoticeLine, 6> kMakersNotice;

// Prints the notice in light grey on black, each line at its place; the rest of each row keeps
// the picture. The cursor is left at row 17, column 1.
void PrintMakersNotice(Console& console);

}  // namespace hawklet
