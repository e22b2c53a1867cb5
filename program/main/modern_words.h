// The modern run's words: what a problem's line says and how it ranks the
// run's status, and how an archive's walk ended, as its line and its JSON
// say it. Words only: the voice decides where and when they are shown.
#pragma once

#include <string>

#include "program/main/command_line.h"
#include "program/main/voice.h"

struct ProblemWords {
  std::string reason;  // empty for a problem that has no line
  int status;          // StatusSound, StatusUnsound or StatusFailed
  // The line is about the archive (its spelt name), not about the member.
  bool aboutArchive = false;
};

// The words of `problem` in a run of `mode`. A stretch passed over before
// the first member is a stub, which the voice notes apart.
ProblemWords WordsOf(const Problem& problem, RunMode mode);

struct EndWords {
  const char* end = "damaged";  // the JSON's "end": marker, end-of-file or damaged
  std::string error;            // what damaged the archive; empty when sound
  bool notArchive = false;      // the file proved to be no archive at all
  // Said already, on the line of the member that the end of the file cut off.
  bool reported = false;
};

// How a walk of the header chain (ArchiveEnd::How::Chain) or a salvage walk
// (How::Salvaged) ended.
EndWords WordsOfEnd(const ArchiveEnd& end);

// "1 member", "3 members".
std::string Counted(uint64_t n, const char* thing);
