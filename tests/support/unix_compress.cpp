#include "support/unix_compress.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "support/run_kelpo.h"

const char* const CompressMissingMessage =
    "the compress tool is not installed: install the Debian package ncompress";

std::string FindCompressTool() { return FindOnPath("compress"); }

Bytes UnixCompress(const Bytes& data, int bits) {
  std::string tool = FindCompressTool();
  if (tool.empty()) throw std::runtime_error(CompressMissingMessage);
  std::string directory = MakeTempDirectory();
  std::string inPath = directory + "/in", outPath = directory + "/out.Z";
  WriteFileBytes(inPath, data);
  std::string bitsArg = std::to_string(bits);

  // -f writes the stream even when it is no smaller than the data.
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(inPath.c_str(), O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The child leaves by _exit, so stdio buffers copied from the parent are not flushed twice;
    // 126 and 127 both reach the parent as failures.
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0) _exit(126);
    close(in);
    close(out);
    const char* argv[] = {"compress", "-f", "-c", "-b", bitsArg.c_str(), nullptr};
    execv(tool.c_str(), const_cast<char* const*>(argv));
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) {
    RemoveTree(directory);
    throw std::runtime_error("could not run " + tool);
  }
  Bytes z = ReadFileBytes(outPath);
  RemoveTree(directory);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(tool + " -b " + bitsArg + " failed with status " + std::to_string(status));
  }
  return z;
}

Bytes CompressCodeStream(const Bytes& zFile) { return zFile.size() < 3 ? Bytes() : zFile.substr(3); }
