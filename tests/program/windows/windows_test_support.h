// What the Windows tests share beside support/run_kelpo.h: UTF-8 and UTF-16,
// the build's Unix paths as wine shows them, and a directory's entries.
#pragma once

#include <string>
#include <vector>

std::wstring Wide(const std::string& text);
std::string Narrow(const std::wstring& text);
// A Unix absolute path as a Windows path on Z:, where wine shows the Unix
// root; any other path as it is.
std::string WindowsPath(const std::string& path);

struct Entry {
  std::string name;  // in UTF-8
  bool directory = false;
  bool link = false;  // a reparse point
  long long size = 0;
  long long modified = 0;  // seconds since 1970, UTC
};
// The entries of `directory`, "." and ".." left out.
std::vector<Entry> ListEntries(const std::string& directory);
