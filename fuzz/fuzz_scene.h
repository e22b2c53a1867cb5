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

// Each file the program writes is cut off here, which also keeps a run whose
// members expand enormously from filling the disk. A write past the limit
// fails, so the program's own error path is taken.
inline constexpr long FileSizeLimit = 1L << 20;

}  // namespace fuzz_scene
