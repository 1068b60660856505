// The --json reporter, apart so the JSON library is compiled once.
#include <cstring>
#include <nlohmann/json.hpp>

#include "base/errors.h"
#include "base/file_descriptor.h"
#include "batch/report.h"

namespace hawklet::batch {
namespace {

// Text fields that are not UTF-8 are written with U+FFFD where the bytes do not decode; a
// name keeps its exact bytes beside them (Name). DEL and the C1 controls, which the library
// writes as they are, are written as escapes, so that a line shown on a terminal that takes
// 8-bit controls (0x9B is CSI there) carries none; a reader decodes the same text.
std::string Dump(const nlohmann::json& object) {
  const std::string raw = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string line;
  line.reserve(raw.size() + 1);
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const auto byte = static_cast<unsigned char>(raw[i]);
    const auto next = i + 1 < raw.size() ? static_cast<unsigned char>(raw[i + 1]) : 0;
    if (byte == 0x7F || (byte == 0xC2 && next >= 0x80 && next <= 0x9F)) {
      const unsigned code = byte == 0x7F ? 0x7F : next;
      static constexpr char kHex[] = "0123456789abcdef";
      line += "\\u00";
      line += kHex[code >> 4];
      line += kHex[code & 15];
      if (byte == 0xC2) ++i;
    } else {
      line += raw[i];
    }
  }
  line += '\n';
  return line;
}

// A name under its field, and where it is not UTF-8 its bytes in base64 under FIELD_bytes, so
// a script can reach the very file.
void Name(nlohmann::json& object, const char* field, const std::string& name) {
  object[field] = name;
  if (!IsValidUtf8(name)) object[std::string(field) + "_bytes"] = Base64(name);
}

// A list of names: where any is not UTF-8, FIELD_bytes is a list beside it, each name's bytes
// in base64 where it is not UTF-8 and null where it is.
void Names(nlohmann::json& object, const char* field, const std::vector<std::string>& names) {
  object[field] = names;
  bool exact = true;
  for (const std::string& name : names) exact = exact && IsValidUtf8(name);
  if (exact) return;
  nlohmann::json bytes = nlohmann::json::array();
  for (const std::string& name : names) {
    bytes.push_back(IsValidUtf8(name) ? nlohmann::json(nullptr) : nlohmann::json(Base64(name)));
  }
  object[std::string(field) + "_bytes"] = std::move(bytes);
}

class JsonReporter : public Reporter {
 public:
  explicit JsonReporter(int fd) : fd_(fd) {}
  void Finished(const Outcome& outcome) override {
    nlohmann::json object = {{"type", outcome.type},
                             {"verdict", VerdictName(outcome.verdict.kind)},
                             {"failed", IsFailure(outcome.verdict.kind)},
                             {"still_failing", outcome.stillFailing},
                             {"text", DescribeVerdict(outcome.verdict)},
                             {"seconds", outcome.seconds}};
    Name(object, "path", outcome.path);
    if (outcome.verdict.kind == VerdictKind::kHawkletError) {
      object["error"] = outcome.verdict.errorNumber;
      object["meaning"] = ErrorMeaning(static_cast<std::uint16_t>(outcome.verdict.errorNumber));
    }
    if (!outcome.verdict.detail.empty()) object["detail"] = outcome.verdict.detail;
    if (outcome.verdict.kind == VerdictKind::kDone) {
      Names(object, "deleted", outcome.deleted);
      if (!outcome.adEntry.empty()) Name(object, "ad_entry", outcome.adEntry);
      if (!outcome.comment.empty()) object["comment"] = outcome.comment;
      if (!outcome.diz.empty()) object["diz"] = outcome.diz;
      if (!outcome.boardNotes.empty()) object["board_notes"] = outcome.boardNotes;
    }
    WriteAll(fd_, Dump(object));
  }
  void DryRunFinished(const DryRunCommands& dryRun) override {
    nlohmann::json object = {{"type", dryRun.type}, {"verdict", "dry-run"}};
    Name(object, "path", dryRun.path);
    Name(object, "setup", dryRun.folder);
    Names(object, "commands", dryRun.commands);
    WriteAll(fd_, Dump(object));
  }
  void Summarize(const Summary& summary) override {
    nlohmann::json counts = nlohmann::json::object();
    for (std::size_t k = 0; k < summary.counts.size(); ++k) {
      if (summary.counts[k] != 0) {
        counts[VerdictName(static_cast<VerdictKind>(k))] = summary.counts[k];
      }
    }
    if (summary.wouldProcess != 0) counts["dry-run"] = summary.wouldProcess;
    nlohmann::json object = {{"total", summary.Total()},
                             {"failed", summary.Failures()},
                             {"still_failing", summary.stillFailing},
                             {"seconds", summary.seconds},
                             {"verdicts", counts}};
    if (summary.stoppedBy != 0) {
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
