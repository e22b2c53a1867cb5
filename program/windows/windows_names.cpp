#include "program/windows/windows_names.h"

#include "library/members/win32_device_names.h"

std::string ToWindowsFolderName(std::string_view part) {
  std::string out(part);
  if (out.empty() || out == "." || out == "..") return out;
  for (char& c : out) {
    if (c == ':') c = '_';
  }
  if (kelpo::win32_names::IsDeviceName(out)) out.insert(out.begin(), '_');
  for (size_t i = out.size(); i > 0 && (out[i - 1] == '.' || out[i - 1] == ' '); --i) out[i - 1] = '_';
  return out;
}

std::string RenamedLine(std::string_view shownName, std::string_view fileName) {
  return "Writing " + std::string(shownName) + " as " + std::string(fileName) + ": Windows cannot keep its name";
}

std::string RenamedReason(std::string_view fileName) {
  return "written as " + std::string(fileName) + ": Windows cannot keep its name";
}

namespace {

// "C:\..." or "\\server\share\...": a full path, as Explorer gives one.
bool IsFullWindowsPath(std::string_view path) {
  const bool drive = path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                     path[1] == ':' && (path[2] == '\\' || path[2] == '/');
  const bool share = path.size() >= 3 && path[0] == '\\' && path[1] == '\\' && path[2] != '\\';
  return drive || share;
}

}  // namespace

std::optional<DroppedFilesRun> RunOfDroppedFiles(const std::vector<std::string>& operands) {
  if (operands.empty()) return std::nullopt;
  for (const std::string& operand : operands) {
    const size_t cut = operand.find_last_of("/\\");
    if (!IsFullWindowsPath(operand) || cut == std::string::npos || cut + 1 == operand.size()) return std::nullopt;
  }
  DroppedFilesRun run;
  const std::string& first = operands.front();
  const size_t cut = first.find_last_of("/\\");
  // "C:\" keeps its separator, as the root it names.
  run.directory = first.substr(0, cut == 2 && first[1] == ':' ? 3 : cut);
  run.arguments.push_back("-r");
  for (const std::string& operand : operands) {
    const size_t at = operand.find_last_of("/\\");
    // Files of the first one's folder by their names, so that each folder
    // is named after its archive alone; any other by its full path.
    // A name that begins with "-" stays a full path, so that it is no option.
    const bool beside = at == cut && operand.compare(0, at, first, 0, cut) == 0 && operand[at + 1] != '-';
    run.arguments.push_back(beside ? operand.substr(at + 1) : operand);
  }
  return run;
}
