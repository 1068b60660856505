// A newer upload at the worst moment for a batch's put-back, which exchanges its result with
// the archive's name. HAWKLET_RACE says which moment:
//   exchange      the newer upload (the file HAWKLET_RACE_NEWER) is renamed over the archive's
//                 name just before the first exchange onto that name, after every look at it;
//   no-exchange   the file system has no exchange (EINVAL, as one without it answers),
//                 so the batch falls back to a plain rename.
// HAWKLET_RACE_MARK, when set, is a file written once the shim has done its part, so a test
// can tell that its race happened.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void Mark(const char* what) {
  const char* mark = getenv("HAWKLET_RACE_MARK");
  if (mark == NULL) return;
  const int fd = open(mark, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!write(fd, what, strlen(what));
  close(fd);
}

int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
              unsigned int flags) {
  static int (*real)(int, const char*, int, const char*, unsigned int);
  static int raced;
  if (real == NULL) {
    real = (int (*)(int, const char*, int, const char*, unsigned int))dlsym(RTLD_NEXT,
                                                                            "renameat2");
  }
  const char* race = getenv("HAWKLET_RACE");
  if (race != NULL && (flags & RENAME_EXCHANGE) != 0) {
    if (strcmp(race, "no-exchange") == 0) {
      Mark("no-exchange\n");
      errno = EINVAL;
      return -1;
    }
    const char* newer = getenv("HAWKLET_RACE_NEWER");
    if (strcmp(race, "exchange") == 0 && newer != NULL && !raced) {
      raced = 1;
      if (renameat(AT_FDCWD, newer, newdirfd, newpath) == 0) Mark("exchange\n");
    }
  }
  return real(olddirfd, oldpath, newdirfd, newpath, flags);
}
