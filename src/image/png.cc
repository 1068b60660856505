/*
 * Hands a screen's cell memory to libansilove through a temporary BIN file and writes the PNG it
 * renders in memory to the target name. The failures checked on the way leave as ArtError, and
 * local destructors remove the temporary file and release the renderer's context on every return
 * or throw.
 */
#include "image/png.h"

#include <ansilove.h>
#include <unistd.h>

#include <cstdlib>

#include "base/file_descriptor.h"
#include "base/replace_file.h"
#include "image/art.h"

namespace hawklet {

void WriteScreenPng(const Screen& screen, const std::string& fileName) {
  // libansilove reads its input from a file: the cells go to a BIN screen for it.
  const char* dir = std::getenv("TMPDIR");
  std::string bin = std::string(dir && *dir ? dir : "/tmp") + "/hawklet-image-XXXXXX";
  // mkstemp fills in the X's inside bin's own buffer, so bin holds the real name from here on.
  UniqueFd file(mkstemp(bin.data()));
  if (!file.valid()) throw ArtError("cannot make a temporary file for the renderer");
  const auto& memory = screen.memory();
  const bool written = WriteAll(
      file.get(), std::string_view(reinterpret_cast<const char*>(memory.data()), memory.size()));
  file.Reset();
  // Set up before the write is checked, so a failed write removes the file too.
  struct Remove {
    std::string name;
    ~Remove() { unlink(name.c_str()); }
  } remove{bin};
  if (!written) throw ArtError("cannot write a temporary file for the renderer");

  ansilove_ctx ctx;
  ansilove_options options;
  if (ansilove_init(&ctx, &options) != 0) throw ArtError("the renderer cannot start");
  struct Clean {
    ansilove_ctx* ctx;
    ~Clean() { ansilove_clean(ctx); }
  } clean{&ctx};
  // A BIN screen has no header to tell its width.
  options.columns = Screen::kColumns;
  options.font = ANSILOVE_FONT_CP437;
  options.bits = 8;
  options.icecolors = false;
  if (ansilove_loadfile(&ctx, bin.c_str()) != 0 || ansilove_binary(&ctx, &options) != 0) {
    throw ArtError(std::string("the renderer failed: ") + ansilove_error(&ctx));
  }
  // The PNG buffer belongs to ctx, so it must be written out before clean runs.
  try {
    ReplaceFileWhole(fileName, std::string_view(reinterpret_cast<const char*>(ctx.png.buffer),
                                                static_cast<std::size_t>(ctx.png.length)));
  } catch (const std::exception& error) {
    throw ArtError("cannot write " + fileName + ": " + error.what());
  }
}

}  // namespace hawklet
