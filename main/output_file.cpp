// The file a member is extracted into: its name, and its date.
#include "main/output_file.h"

#include "host/host.h"
#include "main/cp437.h"
#include "main/dos_date.h"
#include "main/windows_names.h"

namespace {

constexpr size_t OutputNameLimit = 79;

}  // namespace

std::string OutputName(const std::string& memberName) {
  // The last separator of the three counts, so "A:DIR\B/C.TXT" gives "C.TXT". A name that ends in
  // one gives an empty string, which IsFileName refuses.
  size_t cut = memberName.find_last_of("\\/:");
  std::string name = cut == std::string::npos ? memberName : memberName.substr(cut + 1);
  // The limit counts the member's own bytes, before FileNameOf converts them.
  return name.substr(0, OutputNameLimit);
}

MemberFileName FileNameOf(const std::string& memberName, bool cp437) {
  std::string name = OutputName(memberName);
  if (NamesForWindows) {
    WindowsFileName file = ToWindowsFileName(name);
    return {std::move(file.name), file.renamed};
  }
  return {cp437 ? Cp437ToFileName(name) : std::move(name), false};
}

bool IsFileName(const std::string& name) { return !name.empty() && name != "." && name != ".."; }

std::string NumberedName(std::string_view name, unsigned number) {
  const size_t dot = name.rfind('.');
  const size_t cut = dot == std::string_view::npos || dot == 0 ? name.size() : dot;
  return std::string(name.substr(0, cut)) + " (" + std::to_string(number) + ")" + std::string(name.substr(cut));
}

void DateOutputFile(int file, const kelpo::MemberHeader& header) {
  if (auto moment = DecodeDosDateTime(header.date, header.time)) {
    if (auto when = ToLocalTime(*moment)) HostSetFileTime(file, *when);
  }
}

kelpo::Status DecodeIntoFile(kelpo::ArchiveReader& reader, kelpo::FileSink& sink) {
  kelpo::Status decoded = reader.Decode(sink);
  // A write refused with EFBIG raises SIGXFSZ only after Decode has returned. If the signal does
  // not end the process, the caller still gets the failed status.
  if (decoded.outcome == kelpo::Outcome::WriteFailed && decoded.detail == EFBIG) HostRaise(SIGXFSZ);
  return decoded;
}
