// A test's set-up making a path's directories, as mkdir -p does, from the
// current directory, through the program's own calls.
#pragma once

#include <string>

#include "program/host/host.h"

inline int MakeDirectories(const std::string& path) {
  HostDirectory directory = -1;
  int error = HostMakeDirectoriesAt(HostCurrentDirectory, path, directory);
  if (error == 0) HostCloseDirectory(directory);
  return error;
}
