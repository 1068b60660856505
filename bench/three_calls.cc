/* The three zip calls of bench/hawklet_single.sh and nothing else, made the way hawklet makes
 * them: each zip in a process group of its own, standard error to a pipe that is read, input
 * and output /dev/null, vfork and exec, the end seen on a process descriptor, the ad renamed to
 * its entry's name and back around the add. Built twice from this one file, as C
 * (bench_three_calls_c, through three_calls.c) and as C++ linking libstdc++
 * (bench_three_calls): side by side with hawklet they part what a C++ program pays at its start
 * from what hawklet itself does. Run in the folder of X.ZIP and AD.TXT. */
#ifndef __cplusplus
#define _GNU_SOURCE
#endif
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

static int Run(char* const* argv, int input, int output) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return 1;
  sigset_t all, before;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &before);
  const pid_t pid = vfork();
  if (pid == 0) {
    setpgid(0, 0);
    dup2(pipeFds[1], 2);
    dup2(input, 0);
    dup2(output, 1);
    sigprocmask(SIG_SETMASK, &before, NULL);
    execve("/usr/bin/zip", argv, environ);
    _exit(127);
  }
  sigprocmask(SIG_SETMASK, &before, NULL);
  close(pipeFds[1]);
  if (pid < 0) return 1;
  const int ended = (int)syscall(SYS_pidfd_open, pid, 0);
  struct pollfd fds[2] = {{pipeFds[0], POLLIN, 0}, {ended, POLLIN, 0}};
  char buffer[4096];
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) != pid) {
    poll(fds, 2, -1);
    if (fds[0].revents && read(pipeFds[0], buffer, sizeof buffer) <= 0) fds[0].fd = -1;
  }
  close(ended);
  close(pipeFds[0]);
  return status != 0;
}

#ifdef __cplusplus
#include <string>
// Keeps libstdc++ among the libraries the program needs, as any C++ program's are.
std::string Needed(const char* text) { return text; }
#endif

int main(void) {
  const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int output = open("/dev/null", O_WRONLY | O_CLOEXEC);
  char* junk[] = {(char*)"zip", (char*)"-q", (char*)"-d", (char*)"X.ZIP", (char*)"JUNK.TXT", NULL};
  char* spam[] = {(char*)"zip", (char*)"-q", (char*)"-d", (char*)"X.ZIP", (char*)"SPAM.NFO", NULL};
  char* add[] = {(char*)"zip", (char*)"-q", (char*)"X.ZIP", (char*)"NEST.TXT", NULL};
  int failed = Run(junk, input, output) + Run(spam, input, output);
  rename("AD.TXT", "NEST.TXT");
  failed += Run(add, input, output);
  rename("NEST.TXT", "AD.TXT");
  return failed != 0;
}
