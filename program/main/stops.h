// The console lines of a run and the routines that end it. None of the stops
// returns, unwinds, hands on the output buffer or closes a file: an output
// file keeps only the whole buffers already written to it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

// Exit statuses, of both runs. A failed run must never look like a
// successful one to a script, so every stop ends with a nonzero status.
enum : int {
  StatusSound = 0,       // every selected member came out sound, or was skipped on purpose
  StatusFailed = 1,      // a stop, or damage worse than a member's CRC
  StatusUnsound = 2,     // the run ended, but a member failed its CRC check or
                         // uses a method this version cannot unpack
  StatusNoMemory = 203,  // the file buffers could not be had at start-up
};

// Error codes, numbered as the original file services numbered them.
enum : uint16_t {
  FileNotFoundCode = 2,
  PathNotFoundCode = 3,
  AccessDeniedCode = 5,
  DiskFullCode = 101,
  WriteProtectedCode = 150,
  // Any other host error is reported as HostErrorBase + errno, so it can never
  // collide with the codes above.
  HostErrorBase = 1000,
};

// The one place where host errors (errno values) become the program's codes;
// 0 stays 0. A short write arrives as ENOSPC, or EFBIG at the file-size
// limit: both are a full disk.
uint16_t IoCodeOf(int error);

// Prints the first 100 characters of `message` as a line, then
// "Returning to DOS", and ends the run.
[[noreturn]] void FatalStop(std::string_view message);
// Returns when `code` is 0; otherwise names the error and ends the run.
void CheckIoResult(uint16_t code);
// Returns when `code` is 0; otherwise ends the run with a one-line report,
// the error number being the exit status.
void StopOnIoError(uint16_t code);
// The terse ending of StopOnIoError.
[[noreturn]] void StopWithErrorNumber(unsigned number);
// Every end of the process passes through here.
[[noreturn]] void EndProgram(int status);
// A step of the run's own, taken before any line, question or report reaches
// the console (`ending` false) and before the process ends (`ending` true):
// it settles whatever the run has under way that the console must show
// first. It is called with `context`; none when null.
void SetConsoleHook(void (*hook)(void* context, bool ending), void* context);

// Writes `text` and a line end on standard output; a failed write stops the
// run as StopOnIoError does. Names in the text come from the archive or the
// user, so every control byte (0x00 to 0x1F, 0x7F) is shown as "?": a name
// cannot drive the terminal. The pieces are joined in a fixed buffer, so a
// line costs no allocation.
void WriteLine(std::initializer_list<std::string_view> pieces);
inline void WriteLine(std::string_view text) { WriteLine({text}); }
// The same without the line end, for a question; the answer follows on the
// same line.
void WritePrompt(std::initializer_list<std::string_view> pieces);
