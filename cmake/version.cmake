# The version of the program and the library, written here only: the
# project, the generated kelpo/version.h (KELPO_VERSION_* and
# kelpo::Version()), --version, the packages and kelpo.pc all take it from
# here. The major number is the shared library's soname (libkelpo.so.4): it
# moves when a change to include/kelpo/kelpo.h breaks a program built
# against the one before; the minor number moves when calls are added.
set(KELPO_VERSION 4.0)
