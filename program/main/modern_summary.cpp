// The modern run's beginning and end: the JSON document's frame, its list
// of the walk's files that are no archives, and the summary, as the counts
// of the whole run give them.
#include <string>
#include <utility>

#include "program/main/console_text.h"
#include "program/main/modern_json.h"
#include "program/main/modern_voice.h"
#include "program/main/modern_words.h"

namespace {

// Why a file of a walk is no archive, as the JSON says it.
const char* const NotAnArchiveWhy = "it starts like no ARC archive, and its name ends in no .ARC, .ARK or .SDN";

}  // namespace

void ModernVoice::BeginRun() {
  if (!command_.json) return;
  json_.BeginObject();
  json_.Key("format");
  json_.Unsigned(JsonFormat);
  json_.Key("archives");
  json_.BeginArray();
}

void ModernVoice::EndRun() {
  if (!command_.json) {
    // Standard output of -p carries the members' data alone.
    if (summarized_ && command_.mode != RunMode::Pipe) {
      const RunCounts& c = counts_;
      const std::string members =
          command_.mode == RunMode::List
              ? Counted(c.members, "member") + " listed"
              : Counted(c.members, "member") + " (" + std::to_string(c.members - c.failed - c.skipped) + " sound, " +
                    std::to_string(c.failed) + " failed, " + std::to_string(c.skipped) + " skipped)";
      // The unfinished are named only when there are any.
      Out("Summary: " + Counted(c.archives, "archive") + " (" + std::to_string(c.sound) + " sound, " +
          std::to_string(c.damaged) + " damaged, " + std::to_string(c.notArchives) +
          (c.notArchives == 1 ? " not an archive" : " not archives") +
          (c.unfinished == 0 ? "" : ", " + std::to_string(c.unfinished) + " unfinished") + "), " + members + "\n");
    }
    return;
  }
  json_.EndArray();
  if (command_.recursive) {
    json_.Key("not_archives");
    json_.BeginArray();
    for (const std::string& path : notArchives_) {
      json_.BeginObject();
      json_.Key("path");
      json_.Path(path);
      if (!IsUtf8(path)) {
        json_.Key("path_bytes");
        json_.String(Base64(path));
      }
      json_.Key("why");
      json_.String(NotAnArchiveWhy);
      json_.EndObject();
    }
    json_.EndArray();
  }
  if (summarized_) {
    const RunCounts& c = counts_;
    json_.Key("summary");
    json_.BeginObject();
    const std::pair<const char*, uint64_t> fields[] = {
        {"archives", c.archives},        {"sound", c.sound},           {"damaged", c.damaged},
        {"not_archives", c.notArchives}, {"unfinished", c.unfinished}, {"members", c.members},
        {"failed", c.failed},            {"skipped", c.skipped},       {"listed", c.listed}};
    for (const auto& [key, value] : fields) {
      json_.Key(key);
      json_.Unsigned(value);
    }
    json_.EndObject();
  }
  json_.Key("status");
  json_.Integer(status_);
  json_.EndObject();
  jsonText_ += '\n';
  Out(jsonText_);
}
