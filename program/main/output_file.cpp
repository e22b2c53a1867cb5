// The file a member is extracted into: its name, and its date.
#include "program/main/output_file.h"

#include "program/host/host.h"
#include "program/main/local_time.h"
#include "program/windows/windows_names.h"

kelpo::FileNameRules FileNameRulesOf(bool cp437) {
  if (NamesForWindows) return kelpo::FileNameRules::Windows;
  return cp437 ? kelpo::FileNameRules::Cp437 : kelpo::FileNameRules::Bytes;
}

kelpo::SafeName FileNameOf(std::string_view memberName, bool cp437) {
  return kelpo::MemberFileName(memberName, FileNameRulesOf(cp437));
}

kelpo::SafeName TypedFileName(const std::string& typed) {
  std::string name = kelpo::MemberNameTail(typed.substr(0, typed.find_first_of(std::string("\0\r\n", 3))));
  if (NamesForWindows) return kelpo::WindowsSafeName(name);
  return {std::move(name), false};
}

std::string NumberedName(std::string_view name, unsigned number) {
  const size_t dot = name.rfind('.');
  const size_t cut = dot == std::string_view::npos || dot == 0 ? name.size() : dot;
  return std::string(name.substr(0, cut)) + " (" + std::to_string(number) + ")" + std::string(name.substr(cut));
}

void DateOutputFile(int file, const kelpo::MemberHeader& header) {
  if (auto moment = kelpo::DecodeDosDateTime(header.date, header.time)) {
    if (auto when = ToLocalTime(*moment)) HostSetFileTime(file, *when);
  }
}

kelpo::Status DecodeIntoFile(kelpo::ArchiveReader& reader, kelpo::FileSink& sink) {
  kelpo::Status decoded = reader.Decode(sink);
  if (decoded.outcome == kelpo::Outcome::WriteFailed && decoded.detail == EFBIG) HostRaise(SIGXFSZ);
  return decoded;
}
