// An uploader's folder swap timed by inotify: waits until a directory whose name begins with
// PREFIX is made in WATCHED (the batch starting its work there, after its walk), then renames
// FOLDER to FOLDER.real and puts a link to TARGET in its place.
//   swap_on_create WATCHED PREFIX FOLDER TARGET
#include <stdio.h>
#include <string.h>
#include <sys/inotify.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: swap_on_create WATCHED PREFIX FOLDER TARGET\n");
    return 2;
  }
  const int fd = inotify_init1(IN_CLOEXEC);
  if (fd < 0 || inotify_add_watch(fd, argv[1], IN_CREATE | IN_ONLYDIR) < 0) {
    perror("inotify");
    return 1;
  }
  // Ready: the caller starts the batch only after this line.
  printf("watching\n");
  fflush(stdout);
  char buffer[4096] __attribute__((aligned(__alignof__(struct inotify_event))));
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return 1;
    for (char* at = buffer; at < buffer + n;) {
      const struct inotify_event* event = (const struct inotify_event*)at;
      at += sizeof *event + event->len;
      if ((event->mask & IN_ISDIR) && event->len > 0 &&
          strncmp(event->name, argv[2], strlen(argv[2])) == 0) {
        char real[4096];
        snprintf(real, sizeof real, "%s.real", argv[3]);
        if (rename(argv[3], real) != 0 || symlink(argv[4], argv[3]) != 0) {
          perror("swap");
          return 1;
        }
        printf("swapped\n");
        return 0;
      }
    }
  }
}
