// A main() for an in-process target built without libFuzzer: it runs the
// target's LLVMFuzzerTestOneInput once on each file named, and on each
// regular file of each directory named, so that the targets' own checks run
// in the normal tests with the normal compiler.
//
//   kelpo_archive_replay [--members] PATH...
//
// With --members, each file that is an archive also yields one input per
// member in the member target's form (member_input.h), as the seeds of that
// target's campaigns are made. A broken invariant or a sanitizer report ends
// the process abnormally; a clean pass prints the number of inputs run.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/member_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// The sanitizers end the run at their first report, with SIGABRT, so that a
// report can never pass for a clean end.
extern "C" const char* __asan_default_options() { return "abort_on_error=1"; }
extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:abort_on_error=1:print_stacktrace=1"; }

namespace {

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The regular files of a directory, in name order, or the path itself.
std::vector<std::string> FilesOf(const std::string& path) {
  if (!IsDirectory(path)) return {path};
  std::vector<std::string> files;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string file = path + "/" + entry->d_name;
      struct stat st;
      if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back(file);
    }
    closedir(dir);
  }
  std::sort(files.begin(), files.end());
  return files;
}

bool ReadFile(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

void Run(const std::string& bytes) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  bool members = false;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--members") == 0) {
      members = true;
    } else {
      paths.push_back(argv[i]);
    }
  }
  if (paths.empty()) {
    std::fprintf(stderr, "usage: %s [--members] FILE_OR_DIRECTORY...\n", argv[0]);
    return 2;
  }
  size_t files = 0, inputs = 0;
  for (const std::string& path : paths) {
    for (const std::string& file : FilesOf(path)) {
      std::string bytes;
      if (!ReadFile(file, bytes)) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], file.c_str());
        return 2;
      }
      // Named before the run, so that a report that follows says which file.
      std::fprintf(stderr, "%s\n", file.c_str());
      ++files;
      Run(bytes);
      ++inputs;
      if (members) {
        for (const std::string& input : kelpo_target::MemberInputsOf(bytes)) {
          Run(input);
          ++inputs;
        }
      }
    }
  }
  if (files == 0) {
    std::fprintf(stderr, "%s: no input files\n", argv[0]);
    return 2;
  }
  std::printf("%zu inputs from %zu files ran cleanly\n", inputs, files);
  return 0;
}
