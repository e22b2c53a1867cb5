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

// Longer than any line the program writes: names are at most 100 bytes.
constexpr size_t LineLimit = 1024;

// Joins the pieces, showing each control byte as "?", and ends the line when
// asked; whatever would pass LineLimit is dropped.
void WriteJoined(std::initializer_list<std::string_view> pieces, bool lineEnd) {
  static char line[LineLimit + 1];
  size_t n = 0;
  for (std::string_view piece : pieces) {
    for (char c : piece) {
      if (n == LineLimit) break;
      unsigned char u = static_cast<unsigned char>(c);
      line[n++] = (u < 0x20 || u == 0x7F) ? '?' : c;
    }
  }
  if (lineEnd) line[n++] = '\n';
  if (!HostConsoleWrite(std::string_view(line, n))) StopOnIoError();
}

}  // namespace

void WriteLine(std::initializer_list<std::string_view> pieces) { WriteJoined(pieces, true); }

void WritePrompt(std::initializer_list<std::string_view> pieces) { WriteJoined(pieces, false); }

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
  if (text != nullptr) {
    WriteLine(text);
  } else {
    WriteLine({"IO Error # ", std::to_string(code)});
  }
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
