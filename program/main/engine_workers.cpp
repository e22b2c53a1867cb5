// The engine's hand-off of small members to the worker threads, and the
// order that keeps: every event reaches the voice only once the members
// still with the workers are shown (InTurn), and a stop takes back the
// files of the members the console never got to.
#include "program/main/engine.h"

#include <cstdlib>
#include <cstring>

#include "program/main/output_file.h"
#include "program/main/pending_files.h"
#include "program/main/stops.h"
#include "program/main/unshown_files.h"
#include "program/windows/windows_names.h"

namespace {

using kelpo::Outcome;

// Small members worth handing to the workers come in runs: the workers are
// started only at the fourth, so that an archive of a few members never pays
// for them.
constexpr int SmallMembersBeforeWorkers = 4;

}  // namespace

bool ThreadsPay() {
  if (const char* forced = std::getenv("KELPO_THREADS")) {
    if (std::strcmp(forced, "0") == 0) return false;
    if (std::strcmp(forced, "1") == 0) return true;
  }
  return HostHasIdleCore();
}

void Engine::OutputFailed() {
  outputFailed_ = true;
  // The members the console never got to go back, when the failed write
  // raised a signal held back meanwhile: it then ends the process, as the
  // write would have without the workers.
  if (pending_ != nullptr) pending_->AbandonOnHeldSignal();
}

void Engine::ConsoleHook(void* engine, bool ending) {
  Engine* run = static_cast<Engine*>(engine);
  if (run->pending_ == nullptr) return;
  if (run->committing_) {
    // A stop while a member is shown: every member after it goes back, and
    // this one too unless its line is out.
    if (ending) run->pending_->Abandon();
    return;
  }
  run->Settle();
}

bool Engine::Settled() {
  if (pending_ == nullptr || committing_) return true;
  // The members before it are shown first; when that fails the output, the
  // walk has ended with them.
  const bool failedBefore = outputFailed_;
  Settle();
  return !outputFailed_ || failedBefore;
}

void Engine::InTurn::ArchiveBegins(const ArchiveToOpen& archive, int openError) {
  if (engine_.Settled()) engine_.voice_.ArchiveBegins(archive, openError);
}

void Engine::InTurn::MemberBegins(const kelpo::MemberHeader& header) {
  if (engine_.Settled()) engine_.voice_.MemberBegins(header);
}

Answer Engine::InTurn::AskOverwrite(const kelpo::MemberHeader& header, const MemberFile& file) {
  if (!engine_.Settled()) return {};
  return engine_.voice_.AskOverwrite(header, file);
}

void Engine::InTurn::MemberRenamed(const kelpo::MemberHeader& header, const MemberFile& file, Renamed why) {
  if (engine_.Settled()) engine_.voice_.MemberRenamed(header, file, why);
}

void Engine::InTurn::FileMade(const kelpo::MemberHeader& header, const MemberFile& file, uint64_t held) {
  if (engine_.Settled()) engine_.voice_.FileMade(header, file, held);
}

void Engine::InTurn::MemberSkipped(const kelpo::MemberHeader& header, Skipped why) {
  if (engine_.Settled()) engine_.voice_.MemberSkipped(header, why);
}

void Engine::InTurn::ProblemMet(const Problem& problem) {
  if (engine_.Settled()) engine_.voice_.ProblemMet(problem);
}

void Engine::InTurn::MemberVerdict(const kelpo::MemberHeader& header, Verdict verdict) {
  if (engine_.Settled()) engine_.voice_.MemberVerdict(header, verdict);
}

void Engine::InTurn::ArchiveEnds(const ArchiveEnd& end) {
  if (engine_.Settled()) engine_.voice_.ArchiveEnds(end);
}

std::optional<kelpo::MemberAnswer> Engine::HandToWorkers(const kelpo::MemberFound& m) {
  const kelpo::MemberHeader& h = m.header;
  // Stored members whose bytes are all read already: decoding one reads
  // nothing, so it can neither fail nor be told apart from the skip that a
  // declined question would make. A salvage walk goes its own way.
  if (options_.salvage || options_.tap != nullptr || (h.method != 1 && h.method != 2) ||
      h.packedSize > PendingFiles::LargestMember || !m.buffered) {
    return std::nullopt;
  }
  // A renamed member is told of as it is extracted, on the run's own thread.
  const kelpo::SafeName file = FileNameOf(std::string(h.Name()), options_.cp437);
  if (!kelpo::IsFileName(file.name) || file.renamed) return std::nullopt;
  const std::string& name = file.name;
  // A name this run has taken already goes the plain way, to a new name;
  // so does the first file of a folder still to be made.
  if (MadeByThisRun(name) || (!archive_->folder.empty() && folder_ < 0)) return std::nullopt;
  if (pending_ == nullptr) {
    if (!options_.workers || ++smallMembers_ != SmallMembersBeforeWorkers || !ThreadsPay()) return std::nullopt;
    pending_ = PendingFiles::Make(options_.unshown);
    if (pending_ == nullptr) return std::nullopt;
    SetConsoleHook(ConsoleHook, this);
  }
  while (pending_->Full()) CommitOldest(true);
  // The walk has ended with the member just shown.
  if (Ended()) return kelpo::MemberAnswer::Stop();
  PendingFiles::Job* job = pending_->Take(h, DirectoryNow(), CreatedName(name), PathOf(name));
  if (job == nullptr) return std::nullopt;
  RememberMade(PathOf(name));
  job->fileName = name;
  job_ = job;
  handled_ = Handled::Job;
  return kelpo::MemberAnswer::DecodeInto(job->memory);
}

bool Engine::CommitOldest(bool wait) {
  PendingFiles::Job* job = pending_->Oldest(wait);
  if (job == nullptr) return false;
  committing_ = true;
  const kelpo::MemberHeader header = job->header;
  const std::string path = job->path;
  const int writeError = job->writeError;
  const int closeError = job->closeError;
  const bool sizeLimitHit = job->sizeLimitHit;
  if (options_.unshown != nullptr) options_.unshown->LineComing();
  voice_.MemberBegins(header);
  if (!outputFailed_) voice_.FileMade(header, {job->fileName, path, NamesAreMemberBytes()}, job->unshown);
  // A line that could not be shown takes its file back with it.
  const bool shown = !outputFailed_;
  if (!shown) pending_->AbandonOnHeldSignal();
  if (!pending_->Empty()) pending_->Retire(shown);
  if (sizeLimitHit) pending_->EndAtSizeLimit();
  // As ExtractMember reports: the write of the member's bytes, then the
  // close; the date was set as the options say.
  if (writeError != 0) Tell({Step::Finish, {Outcome::WriteFailed, writeError}, &header});
  voice_.MemberVerdict(header, writeError != 0 ? Verdict::Damaged : Verdict::Ok);
  if (closeError != 0) Tell({Step::Close, {Outcome::WriteFailed, closeError}, &header, path});
  committing_ = false;
  // The walk ends with this member: those after it go back, and count as
  // never reached, as a run without the workers never reaches them.
  if (outputFailed_ || diskFull_) members_ -= static_cast<int>(pending_->Abandon());
  return true;
}

void Engine::Settle() {
  if (pending_ == nullptr) return;
  while (CommitOldest(true)) {
  }
  pending_->Release();
}
