# The library's sources but for its host layer, which each build picks: the
# program's POSIX file and thread calls, or the page's memory-only host.
# Both the program's build and the page's (web/CMakeLists.txt) take them
# from here, so that a new source reaches both.
set(KELPO_CORE_SOURCES
  library/input/archive_input.cpp
  library/archive/archive_reader.cpp
  library/archive/sources.cpp
  library/archive/salvage.cpp
  library/archive/archive_start.cpp
  library/archive/walk.cpp
  library/output/sinks.cpp
  library/output/crc_fold.cpp
  library/output/output_buffer.cpp
  library/output/block_writer.cpp
  library/decode/unpack_member.cpp
  library/decode/rle90.cpp
  library/decode/string_window.cpp
  library/decode/squeezed.cpp
  library/decode/crunch.cpp
  library/decode/dynamic_lzw.cpp
  library/members/cp437.cpp
  library/members/file_names.cpp
  library/members/name_pattern.cpp
  library/members/dos_date.cpp
)
