// hawklet-image: makes HAWKLET.001 from ANSI art, a BIN screen, text or legend text, shows an
// image in the terminal (with hawklet's notice over it, if asked), and renders one to PNG.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/signals.h"
#include "console/console.h"
#include "console/notice.h"
#include "console/screen_image.h"
#include "console/terminal.h"
#include "image/art.h"
#include "setup/file_names.h"
#ifdef HAWKLET_PNG
#include "image/png.h"
#endif
#include "base/replace_file.h"

namespace hawklet {
namespace {

constexpr char kUsage[] =
    "usage: hawklet-image make ART [IMAGE]        ART (.ANS, .BIN, text) to IMAGE (HAWKLET.001)\n"
    "       hawklet-image show [--notice] [IMAGE] draw IMAGE in this terminal until a key;\n"
    "                                             --notice: with hawklet's notice over it\n"
    "       hawklet-image png [IMAGE [PNG]]       render IMAGE as a 640 x 400 PNG\n"
    "                                             (PNG: IMAGE.png beside it)\n"
    "options: --ansi, --bin, --text (UTF-8 or code page 437), --cp437 (code page 437 text),\n"
    "         --legend (legend text) choose ART's kind instead of its extension\n";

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

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

int Make(const std::string& art, const std::string& image, ArtKind kind) {
  if (SameFile(art, image)) throw ArtError(image + " is the art itself; name another image");
  const Screen screen = ScreenFromArt(ReadWhole(art), kind);
  try {
    ReplaceFileWhole(image, FullScreenImage(screen));
  } catch (const Error& error) {
    throw ArtError("cannot write " + image + ": " + ErrorText(error.number()));
  }
  return 0;
}

int Show(const std::string& name, bool notice) {
  if (!isatty(STDOUT_FILENO)) return Fail("show draws in a terminal; standard output is not one");
  InstallSignalHandlers();
  NoKeys none;
  TerminalKeys keys(STDIN_FILENO);
  TerminalDisplay display(STDOUT_FILENO, TerminalCharset());
  Console console(display, none);
  LoadImageInto(console, name);  // the terminal is untouched until the first frame
  if (notice) PrintMakersNotice(console);
  keys.SetResizeHandler([&] { display.Repaint(console); });
  display.Present(console);
  try {
    if (isatty(STDIN_FILENO)) keys.ReadKey();
  } catch (const Interrupted&) {
  } catch (const Error&) {
  }
  console.SetPrintViewport();
  console.MoveCursor(Screen::kRows, 1);
  display.Finish(console);
  return 0;
}

#ifdef HAWKLET_PNG
Screen LoadImage(const std::string& name) {
  NoKeys keys;
  Display nothing;
  Console console(nothing, keys);
  LoadImageInto(console, name);
  return console.screen();
}

// The PNG goes only where nothing but a PNG is lost: never over the image it is made from, nor
// over any file that is not a PNG already (a screen image, the art, a setup file).
void CheckPngTarget(const std::string& image, const std::string& png) {
  if (SameFile(image, png)) throw ArtError(png + " is the image itself; name another PNG");
  std::ifstream in(png, std::ios::binary);
  if (!in) return;
  char signature[8] = {};
  in.read(signature, sizeof signature);
  if (in.gcount() != 8 || std::string(signature, 8) != "\x89PNG\r\n\x1a\n") {
    throw ArtError(png + " exists and is not a PNG; remove it or name another PNG");
  }
}

int Png(const std::string& image, const std::string& png) {
  const Screen screen = LoadImage(image);
  CheckPngTarget(image, png);
  WriteScreenPng(screen, png);
  return 0;
}
#else
int Png(const std::string&, const std::string&) {
  return Fail(
      "this hawklet-image was built without PNG support (build it with libansilove-dev "
      "installed)");
}
#endif

// What the command line asks for: its words past the options, and the options.
struct Request {
  std::vector<std::string> words;
  std::optional<ArtKind> kind;  // none: the art's name tells
  bool notice = false;
  bool help = false;
};

// The kind of art an option names, or none for a word that is no such option.
std::optional<ArtKind> KindOption(const std::string& word) {
  static const std::pair<const char*, ArtKind> kOptions[] = {
      {"--ansi", ArtKind::kAnsi},       {"--bin", ArtKind::kBin},       {"--text", ArtKind::kText},
      {"--cp437", ArtKind::kCp437Text}, {"--legend", ArtKind::kLegend},
  };
  for (const auto& [option, kind] : kOptions) {
    if (word == option) return kind;
  }
  return std::nullopt;
}

// The command line read; help ends the reading, whatever comes after it.
Request ReadRequest(int argc, char** argv) {
  Request request;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (const auto kind = KindOption(word)) {
      request.kind = kind;
    } else if (word == "--notice") {
      request.notice = true;
    } else if (word == "-h" || word == "--help") {
      request.help = true;
      return request;
    } else {
      request.words.push_back(word);
    }
  }
  return request;
}

// Runs the verb the words name; the usage and 2 for words that name none.
int RunVerb(const Request& request) {
  const std::vector<std::string>& words = request.words;
  const std::string& verb = words[0];
  if (verb == "make" && (words.size() == 2 || words.size() == 3)) {
    const std::string& art = words[1];
    return Make(art, words.size() == 3 ? words[2] : kScreenImageFileName,
                request.kind ? *request.kind : ArtKindOfName(art));
  }
  if (verb == "show" && words.size() <= 2) {
    return Show(words.size() == 2 ? words[1] : kScreenImageFileName, request.notice);
  }
  if (verb == "png" && words.size() <= 3) {
    const std::string image = words.size() >= 2 ? words[1] : kScreenImageFileName;
    return Png(image, words.size() == 3 ? words[2] : image + ".png");
  }
  std::fputs(kUsage, stderr);
  return 2;
}

int Main(int argc, char** argv) {
  const Request request = ReadRequest(argc, argv);
  if (request.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (request.words.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  try {
    return RunVerb(request);
  } catch (const ArtError& error) {
    return Fail(error.what());
  }
}

}  // namespace
}  // namespace hawklet

int main(int argc, char** argv) { return hawklet::Main(argc, argv); }
