#include "main/stops.h"

#include <string>

#include "main/host.h"

uint16_t LastIoError = 0;

namespace {

constexpr size_t FatalMessageLimit = 100;

const char* TextOfCode(uint16_t code) {
  switch (code) {
    case FileNotFoundCode:
      return "File Not Found";
    case PathNotFoundCode:
      return "Path Not Found";
    case AccessDeniedCode:
      return "Directory Full";
    case DiskFullCode:
      return "Disk Full";
    default:
      return nullptr;
  }
}

}  // namespace

void EndProgram(int status) { HostExit(status); }

namespace {

std::string Printable(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return shown;
}

}  // namespace

void WriteLine(std::string_view text) {
  std::string line = Printable(text);
  line += '\n';
  if (!HostConsoleWrite(line)) StopOnIoError();
}

void WritePrompt(std::string_view text) {
  if (!HostConsoleWrite(Printable(text))) StopOnIoError();
}

void FatalStop(std::string_view message) {
  WriteLine(message.substr(0, FatalMessageLimit));
  WriteLine("Returning to DOS");
  EndProgram(StatusStopped);
}

void CheckIoResult() {
  uint16_t code = LastIoError;
  LastIoError = 0;
  if (code == 0) return;
  const char* text = TextOfCode(code);
  WriteLine(text != nullptr ? std::string(text) : "IO Error # " + std::to_string(code));
  WriteLine("Returning to DOS");
  EndProgram(StatusStopped);
}

void StopOnIoError() {
  if (LastIoError != 0) StopWithErrorNumber(LastIoError);
}

void StopWithErrorNumber(unsigned number) {
  std::string report = "Runtime error " + std::to_string(number) + "\n";
  // The report goes where every message goes; when standard output is the
  // very thing that failed, standard error is the last place left to tell.
  if (!HostConsoleWrite(report)) {
    HostErrorStreamWrite(report);
  }
  EndProgram(number >= 1 && number <= 255 ? static_cast<int>(number) : 255);
}
