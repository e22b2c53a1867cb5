// The directory that every fuzzing run starts in, and what it holds before the
// program runs. Shared by the harness, which builds it, and by the seed
// generator, whose archives name these entries so that the overwrite question,
// a failing create and a planted link are reached from the first run.
#pragma once

namespace fuzz_scene {

// The archive as the program opens it: a member of this name overwrites the
// archive while it is being read.
inline constexpr const char* ArchiveFile = "FUZZ.ARC";
// A regular file that is there before the run.
inline constexpr const char* ExistingFile = "EXIST.TXT";
// A directory: creating a file of this name fails.
inline constexpr const char* ExistingDirectory = "DIR.TXT";
// A symbolic link to OutsideFile, which lies one level up, outside the
// directory the program runs in.
inline constexpr const char* PlantedLink = "LINK.TXT";
inline constexpr const char* OutsideFile = "OUTSIDE.TXT";
inline constexpr const char* ExistingContents = "already here\n";

// Standard input: three answers to the overwrite question, then its end, so
// that a fourth question meets closed input.
inline constexpr const char* Answers = "y\nn\nY\n";

// No file the program writes grows past this, so a run whose members expand
// enormously cannot fill the scratch space: the write that would pass the
// limit fails, and the program stops through its own error path. It still
// spans several file buffers.
inline constexpr long FileSizeLimit = 256L << 10;

}  // namespace fuzz_scene
