// hawklet-batch's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hawklet::batch {

struct Options {
  std::vector<std::string> paths;  // "-" reads names from standard input
  bool recursive = false;
  bool nulSeparated = false;
  int jobs = 0;  // 0: the number of processors
  std::string setup;
  std::string state;
  std::string watch;
  double settleSeconds = 3;  // --watch: how long an upload stays unchanged before it counts
  std::string init;
  bool check = false;  // check the setup, touching no archive
  bool ads = false;    // list the ads the setup has used
  std::string forget;  // with --ads: the one to forget, by its place or CRC
  std::string hawklet;
  bool force = false;
  bool touch = false;
  bool json = false;
  bool all = false;  // a line for every name, not only what changed and the new failures
  bool dryRun = false;
  double timeout = 600;           // seconds an archiver run may take; 0: no limit
  std::string memory;             // an archiver run's data limit: "512M", "2G"; "" the default
  std::uint64_t mostMembers = 0;  // the most members the batch lists in one archive; 0: default
};

// The options, or the exit status when the program is to end at once (--help, --version: 0;
// a usage error the option parser finds: 2, with its message written to standard error).
struct ParsedOptions {
  Options options;
  std::optional<int> exitNow;
};

// Throws BatchError for a command line that names nothing to do.
ParsedOptions ParseOptions(int argc, const char* const* argv);

// "512M", "2G", "0"; nullopt when it reads as none of these.
std::optional<std::uint64_t> ParseSize(const std::string& text);

}  // namespace hawklet::batch
