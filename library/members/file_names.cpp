// The file a member is extracted into: the last component of its name, under
// the rules of a Linux or a Windows file name.
#include "library/members/win32_device_names.h"
#include "kelpo/members.h"

namespace kelpo {

namespace {

constexpr size_t NameTailLimit = 79;

}  // namespace

std::string MemberNameTail(std::string_view memberName) {
  const size_t cut = memberName.find_last_of("\\/:");
  std::string_view name = cut == std::string_view::npos ? memberName : memberName.substr(cut + 1);
  return std::string(name.substr(0, NameTailLimit));
}

SafeName MemberFileName(std::string_view memberName, FileNameRules rules) {
  std::string name = MemberNameTail(memberName);
  switch (rules) {
    case FileNameRules::Bytes:
      return {std::move(name), false};
    case FileNameRules::Cp437:
      return {Cp437ToFileName(name), false};
    case FileNameRules::Windows:
      return WindowsSafeName(Cp437ToFileName(name));
  }
  return {std::move(name), false};
}

SafeName WindowsSafeName(std::string_view utf8Name) {
  SafeName file{std::string(utf8Name), false};
  std::string& name = file.name;
  if (!IsFileName(name)) return file;
  for (char& c : name) {
    switch (c) {
      case '<':
      case '>':
      case ':':
      case '"':
      case '|':
      case '?':
      case '*':
      case '\\':
        c = '_';
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
        break;
    }
  }
  if (win32_names::IsDeviceName(name)) {
    name.insert(name.begin(), '_');
    file.renamed = true;
  }
  for (size_t i = name.size(); i > 0 && (name[i - 1] == '.' || name[i - 1] == ' '); --i) {
    name[i - 1] = '_';
    file.renamed = true;
  }
  return file;
}

bool IsFileName(std::string_view name) { return !name.empty() && name != "." && name != ".."; }

}  // namespace kelpo
