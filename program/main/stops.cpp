// The console lines of the classic run and the routines that end the process.
#include "program/main/stops.h"

#include <cerrno>
#include <string>

#include "program/host/host.h"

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

uint16_t IoCodeOf(int error) {
  switch (error) {
    case 0:
      return 0;
    case ENOENT:
      return FileNotFoundCode;
    case ENOTDIR:
      return PathNotFoundCode;
    case EACCES:
    case EPERM:
    case EISDIR:
      return AccessDeniedCode;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:  // the file-size limit, to the user a disk that is full
      return DiskFullCode;
    case EROFS:
      return WriteProtectedCode;
    default:
      return static_cast<uint16_t>(HostErrorBase + error);
  }
}

namespace {

// The process has one console, so the step that must come before its next
// line is the process's too.
void (*consoleHook)(void* context, bool ending) = nullptr;
void* consoleHookContext = nullptr;

void RunConsoleHook(bool ending) {
  if (consoleHook != nullptr) consoleHook(consoleHookContext, ending);
}

}  // namespace

void SetConsoleHook(void (*hook)(void* context, bool ending), void* context) {
  consoleHook = hook;
  consoleHookContext = context;
}

void EndProgram(int status) {
  RunConsoleHook(true);
  HostExit(status);
}

namespace {

// Longer than any line the program writes: names are at most 100 bytes.
constexpr size_t LineLimit = 1024;

// Joins the pieces, showing each control byte as "?", and ends the line when
// asked; whatever would pass LineLimit is dropped.
void WriteJoined(std::initializer_list<std::string_view> pieces, bool lineEnd) {
  RunConsoleHook(false);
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
  StopOnIoError(IoCodeOf(HostConsoleWrite(std::string_view(line, n))));
}

}  // namespace

void WriteLine(std::initializer_list<std::string_view> pieces) { WriteJoined(pieces, true); }

void WritePrompt(std::initializer_list<std::string_view> pieces) { WriteJoined(pieces, false); }

void FatalStop(std::string_view message) {
  // Characters, not bytes: a name shown in UTF-8 is never cut inside one.
  size_t characters = 0, cut = 0;
  while (cut < message.size() && (characters < FatalMessageLimit || (message[cut] & 0xC0) == 0x80)) {
    if ((message[cut] & 0xC0) != 0x80) ++characters;
    ++cut;
  }
  WriteLine(message.substr(0, cut));
  WriteLine("Returning to DOS");
  EndProgram(StatusFailed);
}

void CheckIoResult(uint16_t code) {
  if (code == 0) return;
  const char* text = TextOfCode(code);
  if (text != nullptr) {
    WriteLine(text);
  } else {
    WriteLine({"IO Error # ", std::to_string(code)});
  }
  WriteLine("Returning to DOS");
  EndProgram(StatusFailed);
}

void StopOnIoError(uint16_t code) {
  if (code != 0) StopWithErrorNumber(code);
}

void StopWithErrorNumber(unsigned number) {
  RunConsoleHook(true);
  std::string report = "Runtime error " + std::to_string(number) + "\n";
  // The report goes where every message goes; when standard output is the
  // very thing that failed, standard error is the last place left to tell.
  if (HostConsoleWrite(report) != 0) {
    HostErrorStreamWrite(report);
  }
  EndProgram(number >= 1 && number <= 255 ? static_cast<int>(number) : 255);
}
