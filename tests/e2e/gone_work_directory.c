// The work directory's owner cleaning up at the worst moment for a batch: the empty work
// directory is removed just before the first run folder is made in it (the batch reaches it through its
// descriptor's /proc path, so the name is found through that link).
#define _GNU_SOURCE
#include <dlfcn.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

char* mkdtemp(char* pattern) {
  static char* (*real)(char*);
  static int done;
  if (real == NULL) real = (char* (*)(char*))dlsym(RTLD_NEXT, "mkdtemp");
  const size_t length = strlen(pattern);
  const char run[] = "/new-XXXXXX";
  const size_t tail = sizeof run - 1;
  if (!done && length > tail && strcmp(pattern + length - tail, run) == 0) {
    done = 1;
    char folder[PATH_MAX], named[PATH_MAX];
    memcpy(folder, pattern, length - tail);
    folder[length - tail] = '\0';
    const ssize_t n = readlink(folder, named, sizeof named - 1);
    if (n > 0) {
      named[n] = '\0';
      rmdir(named);
    } else {
      rmdir(folder);
    }
  }
  return real(pattern);
}
