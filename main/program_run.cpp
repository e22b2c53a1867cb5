#include "main/program_run.h"

#include "decode/unpack_member.h"
#include "main/host.h"
#include "main/stops.h"
#include "output/output_file.h"

std::string ArchiveName;
std::string ArchiveGivenName;
std::string MemberName;

namespace {

constexpr size_t MemberNameLimit = 100;
// No real path is longer; the rest of an endless typed line is dropped.
constexpr size_t TypedNameLimit = 4096;

void ShowBanner() {
  WriteLine("");
  WriteLine("KELPO Utility");
  WriteLine("Version 4.0, 1/23/88");
  WriteLine("Supports Orvik \"squashed\" files");
  WriteLine("");
  if (!AllocateArchiveBuffer() || !AllocateOutputBuffer()) StopWithErrorNumber(StatusNoMemory);
}

void GetArchiveName(int argc, char** argv) {
  std::string given;
  if (argc > 1) {
    given = argv[1];
  } else {
    WritePrompt({"Enter archive filename: "});
    HostConsoleReadLine(given, TypedNameLimit);
    StopOnIoError();
    if (given.empty()) FatalStop("");
  }
  // The whole name is kept: on this host a cut name opens the wrong file.
  if (given.find('.') == std::string::npos) given += ".ARC";
  ArchiveGivenName = given;
  ArchiveName = given;
  for (char& c : ArchiveName) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

std::string AsciizToString(const uint8_t (&field)[13]) {
  // A field without its NUL yields all 13 bytes, and nothing past them.
  std::string text;
  for (uint8_t b : field) {
    if (b == 0) break;
    text += static_cast<char>(b);
  }
  return text.substr(0, MemberNameLimit);
}

bool AcceptMember(const MemberHeader& header) {
  MemberName = AsciizToString(header.name);
  if (header.method > 9) {
    WriteLine({"Skipping: ", MemberName, " -- Try a newer version of KELPO"});
    return false;
  }
  return true;
}

void ExtractMember(const MemberHeader& header) {
  WriteLine({"Extracting: ", MemberName});
  if (MemberHasOutputName() && OpenOutputFile()) {
    UnpackMember(header);
    // A decoder that stopped early leaves the rest of its member unread;
    // the next header stands after all of it.
    SkipArchiveBytes(PackedBytesLeft);
    CloseOutputFile();
  } else {
    WriteLine({"Skipping: ", MemberName});
    SkipArchiveBytes(header.packedSize);
  }
}

void ExtractAll() {
  OpenArchive();
  MemberHeader header;
  while (ReadMemberHeader(header)) {
    if (AcceptMember(header)) {
      ExtractMember(header);
    } else {
      SkipArchiveBytes(header.packedSize);
    }
  }
  CloseArchive();
}

}  // namespace

int RunProgram(int argc, char** argv) {
  HostGuardStandardStreams();
  ShowBanner();
  GetArchiveName(argc, argv);
  ExtractAll();
  EndProgram(AnyMemberFailedCrc() ? StatusCrcFailed : StatusSuccess);
}
