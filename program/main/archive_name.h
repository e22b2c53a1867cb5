// The name rules for the archive the user names.
#pragma once

#include <string>

struct ArchiveNames {
  // As every message shows it: a to z in capitals, ".ARC" appended when the
  // name holds no ".".
  std::string shown;
  // The same name as the user gave it, not upper-cased: the file to open.
  std::string given;
};

// The whole name is kept: on this host a cut name opens the wrong file.
ArchiveNames FormArchiveNames(std::string given);

// The user means the file as named; failing that, on a host whose names have
// case, the one whose last component matches it ignoring case, as the name
// would have matched on the system the archives come from.
std::string ArchivePath(const std::string& given);

// The program's code for a failure to open `path` with error `error`: a
// missing file whose directory is missing too is a missing path.
unsigned short OpenFailureCode(const std::string& path, int error);
