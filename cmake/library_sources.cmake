# The library's sources but for its host layer, which each build picks: the
# program's POSIX file and thread calls, or the page's memory-only host.
# Both the program's build and the page's (web/CMakeLists.txt) take them
# from here, so that a new source reaches both.
set(KELPO_CORE_SOURCES
  input/archive_input.cpp
  archive/archive_reader.cpp
  archive/sources.cpp
  archive/salvage.cpp
  archive/archive_start.cpp
  archive/walk.cpp
  output/sinks.cpp
  output/crc_fold.cpp
  output/output_buffer.cpp
  output/block_writer.cpp
  decode/unpack_member.cpp
  decode/rle90.cpp
  decode/string_window.cpp
  decode/squeezed.cpp
  decode/crunch.cpp
  decode/dynamic_lzw.cpp
  members/cp437.cpp
  members/file_names.cpp
  members/name_pattern.cpp
  members/dos_date.cpp
)
