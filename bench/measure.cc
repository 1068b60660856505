// Times commands side by side: runs each in turn, the order turned by one every round so load
// hits all alike, and reports the median and minimum wall time, processor time and the peak
// memory of each. The processor time is user + system of the whole process tree (the command
// and every descendant it waited for). The peak is the process's own high-water resident set
// (VmHWM), read as it exits in one extra traced run: the launcher's memory and the memory of the
// programs it starts in turn are not counted. RUNS 0 makes only that traced run.
//   measure RUNS [--before "CMD"] [--prepare "CMD"] [--no-peak] [--out FILE]
//           [--times K] --run NAME "CMD" [[--times K] --run NAME "CMD" ...]
// A command is split at blanks and started directly, with no shell in between ("-C DIR" first:
// started in DIR); "--before" runs untimed before every run (to restore a file, say),
// "--prepare" the same with the run's NAME as its last word. A command "@FILE" starts the lines
// of FILE in turn, "@N:FILE" N lines at a time; a line is commands split at " ; ", started one
// after the other, each directly; its processor time is theirs alone. "--out" appends
// a line a command to FILE: NAME, wall min and median, processor min and median (seconds), peak
// (KiB). Output of the commands goes to /dev/null. "--times K" before a "--run": that command runs
// K times a round, each after its own --before and --prepare, and the round's figure is their sum,
// so a short command is timed over as long as a longer one beside it and a moment's drift of the
// machine weighs no more in its figure.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// A command split at blanks, as execvp wants it; a leading "-C DIR" is where it starts, so a
// program that works in its folder needs no shell around it to get there.
struct Argv {
  explicit Argv(const std::string& command) {
    std::istringstream words(command);
    for (std::string word; words >> word;) parts.push_back(word);
    if (parts.size() > 2 && parts[0] == "-C") {
      directory = parts[1];
      parts.erase(parts.begin(), parts.begin() + 2);
    }
    for (auto& part : parts) pointers.push_back(part.data());
    pointers.push_back(nullptr);
  }
  std::vector<std::string> parts;
  std::vector<char*> pointers;
  std::string directory;
};

struct Result {
  double seconds = 0;
  double cpu = 0;  // user + system of the process and its waited-for descendants
};

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

Result RunOne(const std::string& command);

// A line of a list: its commands, split at " ; ", run one after the other.
std::vector<std::string> Steps(const std::string& line) {
  std::vector<std::string> steps;
  for (std::size_t from = 0;;) {
    const std::size_t at = line.find(" ; ", from);
    steps.push_back(line.substr(from, at - from));
    if (at == std::string::npos) return steps;
    from = at + 3;
  }
}

// "@FILE" or "@N:FILE": the lines of FILE, N at a time (one by default), each line's commands
// in turn; the processor time is theirs alone, the launcher's own left out. Each of the N is a
// thread of its own, so no start waits for another's exec.
Result RunList(std::string file) {
  std::size_t slots = 1;
  if (const std::size_t colon = file.find(':'); colon != std::string::npos) {
    slots = std::max(1, std::atoi(file.substr(0, colon).c_str()));
    file = file.substr(colon + 1);
  }
  std::ifstream input(file);
  if (!input) {
    std::fprintf(stderr, "measure: cannot read %s\n", file.c_str());
    std::exit(1);
  }
  std::vector<std::vector<std::string>> lines;
  for (std::string line; std::getline(input, line);) {
    if (!line.empty()) lines.push_back(Steps(line));
  }
  std::atomic<std::size_t> next{0};
  std::vector<double> cpu(slots, 0);
  const auto start = std::chrono::steady_clock::now();
  const auto slot = [&](std::size_t self) {
    for (std::size_t line; (line = next++) < lines.size();) {
      for (const std::string& step : lines[line]) cpu[self] += RunOne(step).cpu;
    }
  };
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < slots; ++i) threads.emplace_back(slot, i);
  slot(0);
  for (std::thread& thread : threads) thread.join();
  Result total;
  for (double seconds : cpu) total.cpu += seconds;
  total.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return total;
}

Result RunOnce(const std::string& command) {
  if (!command.empty() && command[0] == '@') return RunList(command.substr(1));
  return RunOne(command);
}

Result RunOne(const std::string& command) {
  Argv argv(command);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (!argv.directory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, argv.directory.c_str());
  }
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, argv.pointers[0], &actions, nullptr, argv.pointers.data(), environ) != 0) {
    std::fprintf(stderr, "measure: cannot start %s\n", argv.pointers[0]);
    std::exit(1);
  }
  int status;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const auto end = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&actions);
  return {std::chrono::duration<double>(end - start).count(),
          Seconds(usage.ru_utime) + Seconds(usage.ru_stime)};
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
    if (!argv.directory.empty() && chdir(argv.directory.c_str()) != 0) _exit(127);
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

double Median(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return t.size() % 2 ? t[t.size() / 2] : (t[t.size() / 2 - 1] + t[t.size() / 2]) / 2;
}

double Min(const std::vector<double>& t) { return *std::min_element(t.begin(), t.end()); }

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: measure RUNS [--before CMD] [--prepare CMD] [--no-peak] [--out FILE] "
                 "--run NAME CMD ...\n");
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  std::string before;
  std::string prepare;
  std::string out;
  bool peak = true;
  std::vector<std::pair<std::string, std::string>> commands;
  std::vector<int> times_a_round;
  int times = 1;
  for (int i = 2; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--no-peak") {
      peak = false;
    } else if (option == "--before" && i + 1 < argc) {
      before = argv[++i];
    } else if (option == "--prepare" && i + 1 < argc) {
      prepare = argv[++i];
    } else if (option == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else if (option == "--times" && i + 1 < argc) {
      times = std::max(1, std::atoi(argv[++i]));
    } else if (option == "--run" && i + 2 < argc) {
      commands.emplace_back(argv[i + 1], argv[i + 2]);
      times_a_round.push_back(times);
      times = 1;
      i += 2;
    } else {
      std::fprintf(stderr, "measure: what is %s?\n", argv[i]);
      return 2;
    }
  }
  const auto ready = [&](std::size_t c) {
    if (!before.empty()) RunOnce(before);
    if (!prepare.empty()) RunOnce(prepare + " " + commands[c].first);
  };
  const std::size_t n = commands.size();
  std::vector<std::vector<double>> walls(n);
  std::vector<std::vector<double>> cpus(n);
  std::vector<long> peaks(n, -1);
  for (std::size_t c = 0; c < n && (peak || runs == 0); ++c) {
    if (commands[c].second[0] == '@') continue;
    ready(c);
    peaks[c] = OwnPeakKiB(commands[c].second);
  }
  for (int run = 0; run < runs; ++run) {
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t c = (k + static_cast<std::size_t>(run)) % n;
      Result sum;
      for (int t = 0; t < times_a_round[c]; ++t) {
        ready(c);
        const Result result = RunOnce(commands[c].second);
        sum.seconds += result.seconds;
        sum.cpu += result.cpu;
      }
      walls[c].push_back(sum.seconds);
      cpus[c].push_back(sum.cpu);
    }
  }
  FILE* table = out.empty() ? nullptr : std::fopen(out.c_str(), "a");
  for (std::size_t c = 0; c < n; ++c) {
    const char* name = commands[c].first.c_str();
    if (runs == 0) {
      std::printf("%-14s peak memory %6ld KiB\n", name, peaks[c]);
      if (table) std::fprintf(table, "%s 0 0 0 0 %ld\n", name, peaks[c]);
      continue;
    }
    const auto& t = walls[c];
    const auto& u = cpus[c];
    std::printf(
        "%-14s median %9.3f ms   min %9.3f ms   processor median %9.3f ms   min %9.3f ms   "
        "peak memory %6ld KiB   (%d runs)\n",
        name, Median(t) * 1000, Min(t) * 1000, Median(u) * 1000, Min(u) * 1000, peaks[c], runs);
    if (table) {
      std::fprintf(table, "%s %.6f %.6f %.6f %.6f %ld\n", name, Min(t), Median(t), Min(u),
                   Median(u), peaks[c]);
    }
  }
  if (table) std::fclose(table);
  if (n == 2 && runs > 0) {
    std::printf("ratio %s / %s: %.3f (medians), %.3f (minima)\n", commands[0].first.c_str(),
                commands[1].first.c_str(), Median(walls[0]) / Median(walls[1]),
                Min(walls[0]) / Min(walls[1]));
  }
  return 0;
}
