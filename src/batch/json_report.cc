// The --json reporter, apart so the JSON library is compiled once.
#include <cstring>
#include <nlohmann/json.hpp>

#include "base/errors.h"
#include "base/file_descriptor.h"
#include "batch/report.h"

namespace hawklet::batch {
namespace {

// Names that are not UTF-8 are written with U+FFFD where the bytes do not decode.
std::string Dump(const nlohmann::json& object) {
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Each call writes one whole line at once and keeps nothing for the next, so a reader can take the
// records as they come. The descriptor is borrowed: it is not closed here.
class JsonReporter : public Reporter {
 public:
  explicit JsonReporter(int fd) : fd_(fd) {}
  void Finished(const Outcome& outcome) override {
    nlohmann::json object = {{"path", outcome.path},
                             {"type", outcome.type},
                             {"verdict", VerdictName(outcome.verdict.kind)},
                             {"failed", IsFailure(outcome.verdict.kind)},
                             {"text", DescribeVerdict(outcome.verdict)},
                             {"seconds", outcome.seconds}};
    // The number and its meaning appear for this kind alone, so a reader must take both keys as
    // optional, like detail below.
    if (outcome.verdict.kind == VerdictKind::kHawkletError) {
      object["error"] = outcome.verdict.errorNumber;
      object["meaning"] = ErrorMeaning(static_cast<std::uint16_t>(outcome.verdict.errorNumber));
    }
    if (!outcome.verdict.detail.empty()) object["detail"] = outcome.verdict.detail;
    WriteAll(fd_, Dump(object));
  }
  void Planned(const Plan& plan) override {
    WriteAll(fd_, Dump({{"path", plan.path},
                        {"type", plan.type},
                        {"setup", plan.folder},
                        {"commands", plan.commands},
                        {"verdict", "dry-run"}}));
  }
  void Finish(const Summary& summary) override {
    // Made an object from the start: a default json value is null, and a batch without any counts
    // would write null instead of {}.
    nlohmann::json counts = nlohmann::json::object();
    // The index is the numeric value of a VerdictKind, so counts must follow the order of that
    // enum; kinds that never occurred are left out.
    for (std::size_t k = 0; k < summary.counts.size(); ++k) {
      if (summary.counts[k] != 0) {
        counts[VerdictName(static_cast<VerdictKind>(k))] = summary.counts[k];
      }
    }
    if (summary.planned != 0) counts["dry-run"] = summary.planned;
    nlohmann::json object = {{"total", summary.Total()},
                             {"failed", summary.Failures()},
                             {"seconds", summary.seconds},
                             {"verdicts", counts}};
    if (summary.stoppedBy != 0) {
      // sigabbrev_np gives the name without its prefix: SIGINT comes back as "INT" and is written
      // "SIGINT".
      object["stopped_by"] = std::string("SIG") + sigabbrev_np(summary.stoppedBy);
      object["not_started"] = summary.notStarted;
    }
    WriteAll(fd_, Dump({{"summary", object}}));
  }
  void Note(const std::string& text) override { WriteAll(fd_, Dump({{"note", text}})); }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<Reporter> MakeJsonReporter(int fd) { return std::make_unique<JsonReporter>(fd); }

}  // namespace hawklet::batch
