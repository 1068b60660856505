// Times commands side by side: runs each in turn, alternating, and reports the median wall time
// and the peak memory of each. The peak is the process's own high-water resident set (VmHWM),
// read as it exits in one extra traced run: the launcher's memory and the memory of the
// programs it starts in turn are not counted.
//   measure RUNS [--before "CMD"] --run NAME "CMD" [--run NAME "CMD" ...]
// A command is split at blanks and started directly, with no shell in between; "--before" runs
// untimed before every timed run (to restore a file, say). Output goes to /dev/null.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

// A command split at blanks, as execvp wants it.
struct Argv {
  explicit Argv(const std::string& command) {
    std::istringstream words(command);
    for (std::string word; words >> word;) parts.push_back(word);
    for (auto& part : parts) pointers.push_back(part.data());
    pointers.push_back(nullptr);
  }
  std::vector<std::string> parts;
  std::vector<char*> pointers;
};

struct Result {
  double seconds;
};

Result RunOnce(const std::string& command) {
  Argv argv(command);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, argv.pointers[0], &actions, nullptr, argv.pointers.data(), environ) != 0) {
    std::fprintf(stderr, "measure: cannot start %s\n", argv.pointers[0]);
    std::exit(1);
  }
  int status;
  waitpid(pid, &status, 0);
  const auto end = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&actions);
  return {std::chrono::duration<double>(end - start).count()};
}

// Runs the command once under ptrace, stopping it at its exit to read its VmHWM.
long OwnPeakKiB(const std::string& command) {
  Argv argv(command);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    raise(SIGSTOP);
    execvp(argv.pointers[0], argv.pointers.data());
    _exit(127);
  }
  int status;
  waitpid(pid, &status, 0);
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT));
  ptrace(PTRACE_CONT, pid, nullptr, nullptr);
  long peak = -1;
  for (;;) {
    if (waitpid(pid, &status, 0) != pid || WIFEXITED(status) || WIFSIGNALED(status)) break;
    int deliver = 0;
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      char path[64];
      std::snprintf(path, sizeof path, "/proc/%d/status", pid);
      if (FILE* file = std::fopen(path, "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, file)) {
          if (std::sscanf(line, "VmHWM: %ld", &peak) == 1) break;
        }
        std::fclose(file);
      }
    } else if (WIFSTOPPED(status) && WSTOPSIG(status) != SIGTRAP) {
      deliver = WSTOPSIG(status);
    }
    ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
  }
  return peak;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: measure RUNS [--before CMD] --run NAME CMD ...\n");
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  std::string before;
  std::vector<std::pair<std::string, std::string>> commands;
  for (int i = 2; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--before") {
      before = argv[++i];
    } else if (std::string(argv[i]) == "--run" && i + 2 < argc) {
      commands.emplace_back(argv[i + 1], argv[i + 2]);
      i += 2;
    }
  }
  std::vector<std::vector<double>> times(commands.size());
  std::vector<long> peaks(commands.size(), 0);
  for (std::size_t c = 0; c < commands.size(); ++c) {
    if (!before.empty()) RunOnce(before);
    peaks[c] = OwnPeakKiB(commands[c].second);
  }
  for (int run = 0; run < runs; ++run) {
    for (std::size_t c = 0; c < commands.size(); ++c) {
      if (!before.empty()) RunOnce(before);
      times[c].push_back(RunOnce(commands[c].second).seconds);
    }
  }
  std::vector<double> medians;
  std::vector<double> minima;
  for (std::size_t c = 0; c < commands.size(); ++c) {
    auto& t = times[c];
    std::sort(t.begin(), t.end());
    const double median =
        t.size() % 2 ? t[t.size() / 2] : (t[t.size() / 2 - 1] + t[t.size() / 2]) / 2;
    medians.push_back(median);
    minima.push_back(t.front());
    std::printf("%-14s median %9.3f ms   min %9.3f ms   peak memory %6ld KiB   (%d runs)\n",
                commands[c].first.c_str(), median * 1000, t.front() * 1000, peaks[c], runs);
  }
  if (commands.size() == 2) {
    std::printf("ratio %s / %s: %.3f (medians), %.3f (minima)\n", commands[0].first.c_str(),
                commands[1].first.c_str(), medians[0] / medians[1], minima[0] / minima[1]);
  }
  return 0;
}
