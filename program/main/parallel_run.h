// -j: the archives of a modern run walked several at once, each by an
// engine and a voice of its own on a thread of its own, shown in archive
// order by the run's voice (the streams of program/main/parallel_walk.h).
#pragma once

#include <vector>

#include "kelpo/kelpo.h"
#include "program/main/archive_operands.h"
#include "program/main/command_line.h"
#include "program/main/engine.h"

class MemberSelection;
class ModernVoice;
class ProgressLine;

// How many archives a run may work on at once: -j N, but one for a run
// that -j cannot speed up without changing what it does. Members piped go
// one after another, and standard input is one stream. An extraction may
// ask a question only in the turn of the archive that asks it, which a
// walk ahead can keep to when no two archives share a folder and none of
// its files stands there yet: with -o or -n, or when every archive goes
// into a folder of its own that the run creates: none is there yet.
unsigned JobsFor(const ModernRun& command, const std::vector<Planned>& archives);

// -j: several archives at once (program/main/parallel_walk.h). Each of `jobs`
// walkers has a reader, an engine's options and a selection of its own, and
// each archive a voice of its own that writes into the archive's stream,
// which the run's voice shows in archive order; a question is asked by the
// run's voice in its turn. The output, the questions and the status are
// those of a run one archive after another. False when a reader could not
// be had, and nothing is done.
bool WalkJobs(unsigned jobs, const ModernRun& command, const EngineOptions& shared, std::vector<Planned>& archives,
              MemberSelection& selection, ModernVoice& voice, ProgressLine& progress,
              bool& stoppedAtFullDisk);
