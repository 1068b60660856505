// Preloaded into the program by the key tests: a terminal on a slow line. Every write to a
// terminal sends at most 256 bytes, after a pause, so a frame takes a while to draw and keys
// typed meanwhile arrive while the program is busy writing.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

ssize_t write(int fd, const void* buffer, size_t count) {
  static ssize_t (*real_write)(int, const void*, size_t);
  if (!real_write) real_write = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  if (isatty(fd)) {
    const char* ms = getenv("SLOW_TERMINAL_MS");
    struct timespec pause = {0, (ms ? atol(ms) : 5) * 1000000L};
    nanosleep(&pause, NULL);
    if (count > 256) count = 256;
  }
  return real_write(fd, buffer, count);
}
