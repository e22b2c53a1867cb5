// The routines that end a run. None of them returns on a failure, unwinds,
// flushes the output buffer or closes a file: an output file keeps only the
// whole buffers already written to it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

// Code of the last failed file or console operation; 0 for none.
extern uint16_t LastIoError;

// Exit statuses. A failed run must never look like a successful one to a
// script, so every stop ends with a nonzero status.
enum : int {
  StatusSuccess = 0,
  StatusStopped = 1,    // FatalStop, CheckIoResult, the code width refusal
  StatusCrcFailed = 2,  // a normal end where a member failed its CRC check
  StatusNoMemory = 203, // the two file buffers could not be had at start-up
};

// Prints the first 100 characters of `message` as a line, then
// "Returning to DOS", and ends the run.
[[noreturn]] void FatalStop(std::string_view message);
// Returns when LastIoError is 0; otherwise names the error, ends the run.
// Clears LastIoError.
void CheckIoResult();
// Returns when LastIoError is 0; otherwise ends the run with a one-line
// report, the error number being the exit status.
void StopOnIoError();
// The terse ending of StopOnIoError, for a given error number.
[[noreturn]] void StopWithErrorNumber(unsigned number);
// Every end of the process passes through here.
[[noreturn]] void EndProgram(int status);

// Writes `text` and a line end on standard output, then StopOnIoError.
// Names in the text come from the archive or the user, so every control byte
// (0x00 to 0x1F, 0x7F) is shown as "?": a name cannot drive the terminal.
// The pieces are joined in a fixed buffer, so a line costs no allocation.
void WriteLine(std::initializer_list<std::string_view> pieces);
inline void WriteLine(std::string_view text) { WriteLine({text}); }
// The same without the line end, for a question; the answer follows on the
// same line.
void WritePrompt(std::initializer_list<std::string_view> pieces);
