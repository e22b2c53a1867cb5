/*
 * Turns member names and folder names into ones Windows can keep, and words the messages about a
 * changed name. Forbidden characters are replaced first, then device names get their prefix, and
 * last the trailing dots and spaces are replaced.
 */
#include "main/windows_names.h"

#include "host/win32_device_names.h"
#include "main/cp437.h"

WindowsFileName ToWindowsFileName(std::string_view name) {
  // Without this return, the loop over trailing dots would turn ".." into "__".
  if (name.empty() || name == "." || name == "..") return {std::string(name), false};
  WindowsFileName file{Cp437ToFileName(name), false};
  std::string& out = file.name;
  for (char& c : out) {
    switch (c) {
      case '<':
      case '>':
      case ':':
      case '"':
      case '|':
      case '?':
      case '*':
      case '\\':
        // A replacement here leaves `renamed` false: "A?B" becomes "A_B" unreported.
        c = '_';
        break;
      default:
        break;
    }
  }
  if (win32_names::IsDeviceName(out)) {
    out.insert(out.begin(), '_');
    file.renamed = true;
  }
  // Runs backwards to the last character that may stay: "A. ." becomes "A___".
  for (size_t i = out.size(); i > 0 && (out[i - 1] == '.' || out[i - 1] == ' '); --i) {
    out[i - 1] = '_';
    file.renamed = true;
  }
  return file;
}

std::string ToWindowsFolderName(std::string_view part) {
  std::string out(part);
  if (out.empty() || out == "." || out == "..") return out;
  for (char& c : out) {
    if (c == ':') c = '_';
  }
  if (win32_names::IsDeviceName(out)) out.insert(out.begin(), '_');
  for (size_t i = out.size(); i > 0 && (out[i - 1] == '.' || out[i - 1] == ' '); --i) out[i - 1] = '_';
  return out;
}

std::string RenamedLine(std::string_view shownName, std::string_view fileName) {
  return "Writing " + std::string(shownName) + " as " + std::string(fileName) + ": Windows cannot keep its name";
}

std::string RenamedReason(std::string_view fileName) {
  return "written as " + std::string(fileName) + ": Windows cannot keep its name";
}
