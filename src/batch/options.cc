/*
 * Turns the command line into an Options value through CLI11, and size texts such as 512M into
 * byte counts. Each flag is bound by reference to a field of the Options inside the returned
 * ParsedOptions, so the single parse call fills them all and a field whose flag is absent keeps
 * its default from the header. Help, version and usage errors come back as an exit status, while a
 * line that parses but names nothing to do is thrown as a BatchError. ParseSize stands apart:
 * ParseOptions stores --memory as text and does not call it.
 */
#include "batch/options.h"

#include <CLI/CLI.hpp>
#include <exception>

#include "archive/members.h"
#include "batch/batch_error.h"

namespace hawklet::batch {

using archive::kDefaultMostMembers;
using archive::kNameBytesAMember;

ParsedOptions ParseOptions(int argc, const char* const* argv) {
  ParsedOptions parsed;
  // The parser keeps references to these fields until the parse is over, so the struct must be in
  // place before the first option is added and must not move before then.
  Options& o = parsed.options;
  CLI::App app(
      "Processes every archive among the PATHs with hawklet, several at once, and gives "
      "each a verdict.",
      "hawklet-batch");
  app.set_version_flag("-V,--version", std::string("hawklet-batch ") + HAWKLET_VERSION);
  app.add_option("PATH", o.paths,
                 "archives, and directories to walk with -r; - reads the names from standard "
                 "input");
  app.add_flag("-r,--recursive", o.recursive, "walk the directories among the PATHs");
  app.add_flag("-0,--null", o.nulSeparated, "names on standard input end with a NUL byte");
  // The check applies only to a value that is given. The field's default of 0, meaning the number
  // of processors, therefore stays possible, while an explicit -j 0 is a usage error.
  app.add_option("-j,--jobs", o.jobs, "archives processed at once (default: the processors)")
      ->check(CLI::Range(1, 256));
  app.add_option("--setup", o.setup,
                 "the setup root, one folder a type: zip/, 7z/, arj/, lha/, arc/ ... (default: "
                 "$HAWKLET_SETUP, ~/.config/hawklet, /etc/hawklet)");
  app.add_option("--state", o.state,
                 "the state file (default: hawklet-batch.state in the setup root)");
  app.add_flag("--force", o.force,
               "look again at the archives the state file knows, done or failed");
  app.add_flag("--touch", o.touch, "let the archives' modification times change");
  app.add_flag("--json", o.json, "one JSON object an archive (JSON Lines)");
  app.add_flag("-a,--all", o.all,
               "a line for every name; without it a walk shows only what was done and the new "
               "failures (the rest is counted in the summary)");
  app.add_flag("-n,--dry-run", o.dryRun,
               "show each archive's type, setup folder, delete and add commands; change nothing");
  app.add_option("--watch", o.watch,
                 "wait for uploads into the directory (with -r its subdirectories too) and "
                 "process each once it is complete (see --settle), until Ctrl+C or SIGTERM");
  // Unlike --jobs, 0 is accepted here and means no limit; only negative numbers are refused.
  app.add_option("--timeout", o.timeout,
                 "seconds an archiver run may take before it is stopped (default 600; 0: none)")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--memory", o.memory,
                 "memory an archiver run may take, as 512M or 2G (default: the machine's memory "
                 "shared among the jobs; 0: none)");
  // The lower bound is 1, so the 0 that stands for the default in Options can only mean that the
  // flag was not given.
  app.add_option("--most-members", o.mostMembers,
                 "the most members an archive may hold, and " + std::to_string(kNameBytesAMember) +
                     " bytes of names each on average, for the batch to list it; past it the "
                     "archive is left as it is (default " +
                     std::to_string(kDefaultMostMembers) + ")")
      ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{1} << 32));
  app.add_option("--settle", o.settleSeconds,
                 "with --watch: an upload counts as complete once it is closed and unchanged "
                 "for this many SECONDS (default 3)")
      ->check(CLI::Range(0.0, 3600.0));
  // The settle time's first name, kept so the command lines that use it go on working; it
  // read as "less output", so it is no longer shown.
  app.add_option("--quiet", o.settleSeconds)->check(CLI::Range(0.0, 3600.0))->group("");
  app.add_option("--init", o.init,
                 "write a starting setup root from the installed examples into DIR");
  app.add_flag("--check", o.check,
               "check the setup root: every type folder, and which shared file each takes; "
               "records a new master ad when the root may be written; touches no archive");
  // The flag's handle is kept because --forget names it as a requirement: --forget without --ads
  // fails in the parser.
  auto* ads = app.add_flag("--ads", o.ads, "list the ads the setup has used (hawklet-batch.ads)");
  app.add_option("--forget", o.forget,
                 "with --ads: forget the ad N of the list, or the one of that CRC, so an archive "
                 "holding it is given the ad again")
      ->needs(ads);
  app.add_option("--hawklet", o.hawklet,
                 "the hawklet program (default: the one beside this program, else on PATH)");
  app.footer(
      "Exit status: 0 when every archive is done or skipped, 1 when any failed (or a directory "
      "could not be read; in a walk, a failure the state file knew for the file as it is counts "
      "as still failing, not again), 2 for usage or setup problems, 130, 143 or 129 when stopped "
      "by "
      "Ctrl+C, SIGTERM or SIGHUP (with --watch, 0: that is its stop).");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // CLI11 reports --help and --version as ParseError too, and exit() prints the text or the
    // message and gives 0 for those two. Its various nonzero codes are folded into 2, the status
    // the footer promises for usage problems, so -j 300 ends with 2.
    parsed.exitNow = app.exit(error) == 0 ? 0 : 2;
    return parsed;
  }
  // --init, --check, --ads and --watch each give the program work without a PATH. Flags such as
  // --dry-run do not, so they still need one.
  if (o.init.empty() && !o.check && !o.ads && o.watch.empty() && o.paths.empty()) {
    throw BatchError("no PATH given (see --help)");
  }
  return parsed;
}

std::optional<std::uint64_t> ParseSize(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::size_t used = 0;
  unsigned long long number = 0;
  try {
    // Throws when the text does not start with a number or the number does not fit, and both cases
    // become nullopt. used receives the count of characters read: 3 for "512M".
    number = std::stoull(text, &used);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // All that follows the number must be exactly one known letter or nothing. "1.5G" stops at the
  // point and leaves ".5G", and "512MB" leaves "MB"; both are refused. "2G" becomes 2 shifted left
  // by 30, which is 2147483648.
  const std::string unit = text.substr(used);
  int shift = 0;
  if (unit == "K" || unit == "k")
    shift = 10;
  else if (unit == "M" || unit == "m")
    shift = 20;
  else if (unit == "G" || unit == "g")
    shift = 30;
  else if (!unit.empty())
    return std::nullopt;
  return static_cast<std::uint64_t>(number) << shift;
}

}  // namespace hawklet::batch
