// The entry point on Windows: the command line arrives in UTF-16 (wmain), so
// every path the user gives keeps its characters whatever the ANSI code page,
// and is handed on in UTF-8 like on Linux.
//
// Started from Explorer, the program has a console window of its own, which
// closes as it ends: it then waits for a key first, so that what it said
// can be read, and files dragged onto it are unpacked beside themselves.
#include <string>
#include <vector>

#include "program/host/host.h"
#include "program/host/windows/host_win32.h"
#include "program/main/program_run.h"
#include "program/windows/windows_names.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) arguments.push_back(HostUtf8FromWide(argv[i]));
  if (kelpo::HostOwnsItsConsole()) {
    kelpo::HostWaitForAKeyAtTheEnd();
    std::vector<std::string> operands(arguments.begin() + (argc > 0 ? 1 : 0), arguments.end());
    bool allThere = !operands.empty();
    for (const std::string& operand : operands) allThere = allThere && HostEntryKind(operand) != HostEntry::Missing;
    if (auto dropped = allThere ? RunOfDroppedFiles(operands) : std::nullopt) {
      if (kelpo::HostEnterDirectory(dropped->directory) == 0) {
        arguments.resize(1);
        arguments.insert(arguments.end(), dropped->arguments.begin(), dropped->arguments.end());
      }
    }
  }
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  const int status = RunProgram(static_cast<int>(arguments.size()), pointers.data());
  kelpo::HostWaitForAKeyNow();
  return status;
}
