/*
 * Gives each worker and type a folder under one private root, starts hawklet there and later picks
 * the complaints out of its log. Prepare returns the folder, copying the setup anew only when the
 * last run left it unfit. Link then aims the folder's "a" at an archive's directory, and
 * StartHawklet spawns the program with that folder as its current directory. Link has to follow
 * Prepare, because a fresh copy deletes the whole folder and the old link with it.
 */
#include "batch/worker.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace hawklet::batch {
namespace fs = std::filesystem;
namespace {

// lstat does not follow links, so a symbolic link under this name does not count as a regular
// file.
bool IsRegularFile(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A dangling link counts as existing; a failed lstat counts as absent, whatever the reason.
bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

}  // namespace

WorkerFolders::WorkerFolders(const std::string& base, std::string image)
    : image_(std::move(image)) {
  std::string pattern = base + "/hawklet-batch-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  // mkdtemp replaces the X's in place, so it needs a writable buffer that ends in a zero.
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) {
    throw std::runtime_error("cannot make a work directory in " + base + ": " +
                             std::strerror(errno));
  }
  root_ = name.data();
}

WorkerFolders::~WorkerFolders() {
  // remove_all removes the links "a" themselves, never what they point to.
  std::error_code error;
  // The error_code form does not throw out of the destructor; what cannot be removed stays on
  // disk.
  fs::remove_all(root_, error);
}

void WorkerFolders::Copy(const std::string& folder, const TypeSetup& setup) {
  std::error_code error;
  // The old folder goes first because copy_file, called without options, throws when its target
  // exists.
  fs::remove_all(folder, error);
  fs::create_directories(folder);
  for (const std::string& name : {std::string("HAWKLET.CFG"), std::string("HAWKLET.LST"),
                                  std::string("HAWKLET.DEL"), setup.masterAdFile}) {
    fs::copy_file(setup.folder + "/" + name, folder + "/" + name);
  }
  // The setup's own image wins over the one given to the constructor; with neither, the folder
  // gets no HAWKLET.001.
  const std::string image = setup.hasImage ? setup.folder + "/HAWKLET.001" : image_;
  if (!image.empty()) fs::copy_file(image, folder + "/HAWKLET.001");
}

std::string WorkerFolders::Prepare(int worker, const TypeSetup& setup) {
  const std::string folder = root_ + "/" + std::to_string(worker) + "/" + setup.type;
  // The folder is reused only if the master ad file is a regular file and none of the adEntries
  // exists. A worker's first call for a type finds no folder, so it copies.
  bool whole = IsRegularFile(folder + "/" + setup.masterAdFile);
  for (const std::string& entry : setup.adEntries) {
    whole = whole && !Exists(folder + "/" + entry);
  }
  try {
    if (!whole) Copy(folder, setup);
  } catch (const fs::filesystem_error& error) {
    throw std::runtime_error(std::string("cannot copy the setup folder: ") + error.what());
  }
  return folder;
}

void WorkerFolders::Link(const std::string& folder, const std::string& directory) {
  const std::string link = folder + "/a";
  // symlink fails if the name is taken, so the last run's link goes first. On a fresh folder there
  // is none, and the failed unlink does not matter.
  unlink(link.c_str());
  if (symlink(directory.c_str(), link.c_str()) != 0) {
    throw std::runtime_error("cannot link to " + directory + ": " + std::strerror(errno));
  }
}

pid_t StartHawklet(const std::string& hawklet, const std::string& folder,
                   const std::string& archiveName, const std::string& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child carries these actions out in the order added, so a relative log name would be opened
  // inside folder.
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Duplicating the descriptor makes both streams share one file offset, so neither overwrites the
  // other's text in the log.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // Ignored signals and the blocked mask survive an exec; resetting both keeps the batch's own
  // signal settings out of hawklet.
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD}) {
    sigaddset(&defaults, signal);
  }
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // Its own process group: a Ctrl+C at the terminal reaches the batch alone, which lets the
  // running archives end and passes a second one on.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // hawklet joins its arguments with blanks into the archive name: one argument is enough.
  std::vector<char*> argv = {const_cast<char*>("hawklet"), const_cast<char*>(archiveName.c_str()),
                             nullptr};
  pid_t pid = 0;
  // posix_spawnp returns the error number itself, so the message uses failed and not errno. On
  // success the caller has a child to wait for.
  const int failed =
      posix_spawnp(&pid, hawklet.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) {
    throw std::runtime_error("cannot start " + hawklet + ": " + std::strerror(failed));
  }
  return pid;
}

std::string LogComplaints(const std::string& log) {
  std::ifstream in(log, std::ios::binary);
  std::string line, said;
  int kept = 0;
  // hawklet's notice takes the first six lines, before its first progress line.
  constexpr int kNoticeLines = 6;
  bool pastNotice = false;
  // Stops after three kept lines, joined as "bad CRC / disk full". A log that cannot be opened
  // yields no lines and so an empty result.
  for (int number = 1; std::getline(in, line) && kept < 3; ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("Attempting to ")) pastNotice = true;
    if (!pastNotice && number <= kNoticeLines) continue;
    pastNotice = true;
    if (line.empty() || line.starts_with("Attempting to ") || line == "HAWKLET completed" ||
        line.starts_with("Exiting with error ") || line.starts_with("Waiting for another")) {
      continue;
    }
    said += (said.empty() ? "" : " / ") + line;
    ++kept;
  }
  return said;
}

}  // namespace hawklet::batch
