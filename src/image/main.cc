// hawklet-image: makes HAWKLET.001 from ANSI art, a BIN screen or text, shows an image in the
// terminal, and renders one to PNG.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "console/console.h"
#include "console/signals.h"
#include "console/terminal.h"
#include "driver/errors.h"
#include "image/art.h"
#include "image/png.h"
#include "setup/replace_file.h"

namespace hawklet {
namespace {

constexpr char kUsage[] =
    "usage: hawklet-image make ART [IMAGE]      ART (.ANS, .BIN or text) to IMAGE "
    "(HAWKLET.001)\n"
    "       hawklet-image show [IMAGE]          draw IMAGE in this terminal until a key\n"
    "       hawklet-image png [IMAGE] PNG       render IMAGE as a 640 x 400 PNG\n"
    "options: --ansi, --bin, --text (UTF-8 or code page 437), --cp437 (code page 437 text)\n"
    "         choose ART's kind instead of its extension\n";

int Fail(const std::string& message) {
  std::fprintf(stderr, "hawklet-image: %s\n", message.c_str());
  return 1;
}

std::string ReadWhole(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  if (!in) throw ArtError("cannot read " + name);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  if (in.bad()) throw ArtError("cannot read " + name);
  return bytes;
}

// Loads the image as the program does; a bad one is an ArtError naming it.
void LoadImageInto(Console& console, const std::string& name) {
  try {
    console.LoadScreenImage(name);
  } catch (const Error& error) {
    throw ArtError(name + ": " + ErrorText(error.number()));
  }
}

Screen LoadImage(const std::string& name) {
  NoKeys keys;
  Display nothing;
  Console console(nothing, keys);
  LoadImageInto(console, name);
  return console.screen();
}

int Show(const std::string& name) {
  if (!isatty(STDOUT_FILENO)) return Fail("show draws in a terminal; standard output is not one");
  InstallSignalHandlers();
  NoKeys none;
  TerminalKeys keys(STDIN_FILENO);
  TerminalDisplay display(STDOUT_FILENO);
  Console console(display, none);
  LoadImageInto(console, name);  // the terminal is untouched until the first frame
  keys.SetResizeHandler([&] { display.Repaint(console); });
  display.Present(console);
  try {
    if (isatty(STDIN_FILENO)) keys.ReadKey();
  } catch (const Interrupted&) {
  } catch (const Error&) {
  }
  console.SetPrintViewport();
  console.MoveCursor(25, 1);
  display.Finish(console);
  return 0;
}

int Main(int argc, char** argv) {
  std::vector<std::string> words;
  bool kindGiven = false;
  ArtKind kind = ArtKind::kText;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--ansi" || word == "--bin" || word == "--text" || word == "--cp437") {
      kindGiven = true;
      kind = word == "--ansi"   ? ArtKind::kAnsi
             : word == "--bin"  ? ArtKind::kBin
             : word == "--text" ? ArtKind::kText
                                : ArtKind::kCp437Text;
    } else if (word == "-h" || word == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      words.push_back(word);
    }
  }
  if (words.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  try {
    const std::string& verb = words[0];
    if (verb == "make" && (words.size() == 2 || words.size() == 3)) {
      const std::string& art = words[1];
      const std::string image = words.size() == 3 ? words[2] : "HAWKLET.001";
      const Screen screen = ScreenFromArt(ReadWhole(art), kindGiven ? kind : ArtKindOfName(art));
      try {
        ReplaceFileWhole(image, FullScreenImage(screen));
      } catch (const Error& error) {
        throw ArtError("cannot write " + image + ": " + ErrorText(error.number()));
      }
      return 0;
    }
    if (verb == "show" && words.size() <= 2)
      return Show(words.size() == 2 ? words[1] : "HAWKLET.001");
    if (verb == "png" && (words.size() == 2 || words.size() == 3)) {
      const std::string image = words.size() == 3 ? words[1] : "HAWKLET.001";
      WriteScreenPng(LoadImage(image), words.back());
      return 0;
    }
  } catch (const ArtError& error) {
    return Fail(error.what());
  }
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace
}  // namespace hawklet

int main(int argc, char** argv) { return hawklet::Main(argc, argv); }
