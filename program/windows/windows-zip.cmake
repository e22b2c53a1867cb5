# Makes kelpo-VERSION-win64.zip: kelpo.exe, the short Windows README as
# README.txt, the full README as README.md and LICENSE.txt in one folder, the
# texts with Windows line ends so that any editor there shows them. Run by the build as cmake -P with PROGRAM, SOURCE, ZIP and
# VERSION set.
get_filename_component(work ${ZIP} DIRECTORY)
set(folder kelpo-${VERSION}-win64)
set(stage ${work}/zip-stage/${folder})
file(REMOVE_RECURSE ${work}/zip-stage)
file(MAKE_DIRECTORY ${stage})
file(COPY ${PROGRAM} DESTINATION ${stage})
foreach(pair "man/README-windows.txt;README.txt" "README.md;README.md" "LICENSE;LICENSE.txt")
  list(GET pair 0 from)
  list(GET pair 1 to)
  file(READ ${SOURCE}/${from} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${stage}/${to} "${text}")
endforeach()
file(REMOVE ${ZIP})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${ZIP} --format=zip ${folder}
  WORKING_DIRECTORY ${work}/zip-stage RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "could not make ${ZIP}")
endif()
file(REMOVE_RECURSE ${work}/zip-stage)
