// The entry point on Windows: the command line arrives in UTF-16 (wmain), so
// every path the user gives keeps its characters whatever the ANSI code page,
// and is handed on in UTF-8 like on Linux.
#include <string>
#include <vector>

#include "host/host.h"
#include "main/program_run.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) arguments.push_back(HostUtf8FromWide(argv[i]));
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  return RunProgram(argc, pointers.data());
}
