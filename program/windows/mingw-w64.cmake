# Cross-building kelpo.exe for 64-bit Windows with Debian's MinGW-w64. The
# posix thread model's compilers: the default (win32) model has no std::mutex.
# The tests run through wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KELPO_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KELPO_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KELPO_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KELPO_MINGW_PREFIX}-windres)
set(CMAKE_AR ${KELPO_MINGW_PREFIX}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${KELPO_MINGW_PREFIX}-gcc-ranlib-posix CACHE FILEPATH "")
set(CMAKE_FIND_ROOT_PATH /usr/${KELPO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# wine, through a script that starts a program again when wine failed to
# start it at all (see the script).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
