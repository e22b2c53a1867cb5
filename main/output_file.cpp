#include "main/output_file.h"

#include <cerrno>

#include "host/host.h"
#include "main/stops.h"

namespace {

constexpr size_t OutputNameLimit = 79;

bool UserSaysYes() {
  std::string answer;
  bool ended;
  StopOnIoError(IoCodeOf(HostConsoleReadLine(answer, 1, ended)));
  return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

}  // namespace

std::string OutputName(const std::string& memberName) {
  size_t cut = memberName.find_last_of("\\/:");
  std::string name = cut == std::string::npos ? memberName : memberName.substr(cut + 1);
  return name.substr(0, OutputNameLimit);
}

bool IsFileName(const std::string& name) { return !name.empty() && name != "." && name != ".."; }

bool OpenOutputFile(const std::string& memberName, const std::string& shownName, int& file) {
  std::string name = OutputName(memberName);
  // A name that is free is taken at once. Anything of that name counts, even
  // one that could not be read: it would otherwise be truncated without a
  // word.
  int error = HostCreateNew(name, file);
  if (error == EEXIST) {
    WritePrompt({"WARNING: ", shownName, " already exists. Overwrite(Y/N)?"});
    if (!UserSaysYes()) return false;
    error = HostCreate(name, file);
  }
  CheckIoResult(IoCodeOf(error));
  return true;
}
