// Preloaded into the program by the key tests: a terminal on a slow line. Every write to a
// terminal sends at most SLOW_TERMINAL_BYTES bytes (256), after a pause of SLOW_TERMINAL_MS
// milliseconds (5), so a frame takes a while to draw and keys typed meanwhile arrive while the
// program is busy writing.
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
    const char* bytes = getenv("SLOW_TERMINAL_BYTES");
    const size_t most = bytes && atol(bytes) > 0 ? (size_t)atol(bytes) : 256;
    if (count > most) count = most;
  }
  return real_write(fd, buffer, count);
}
