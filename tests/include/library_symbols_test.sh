#!/bin/sh
# The installed library defines no global symbol outside namespace kelpo, so
# that it links into any program beside anything of that program's own.
# What the compiler emits for the library's own code counts as the
# library's (guard variables, vtables, typeinfo and thunks of kelpo types),
# and so do the weak (and unique) copies of the standard library's
# templates, which any program that uses them carries too, and what
# exception handling goes through (DW.ref.*, __clang_call_terminate).
#
#   library_symbols_test.sh NM LIBRARY
set -eu
nm=$1
library=$2
[ -f "$library" ] || { echo "no library at $library" >&2; exit 1; }
# Defined symbols only: "address type name" (the address is dashes in a
# bitcode archive of clang's link-time optimisation); an upper-case type, or u (a
# unique global), is global.
outside=$("$nm" -C --defined-only "$library" | awk '
  NF >= 3 && $2 ~ /^([A-Z]|u)$/ {
    name = $0
    sub(/^[0-9a-fA-F-]+ [A-Za-z] /, "", name)
    if (name ~ /^kelpo::/) next
    if (name ~ /^(guard variable for|vtable for|VTT for|construction vtable for|typeinfo for|typeinfo name for|non-virtual thunk to|virtual thunk to) kelpo::/) next
    if ($2 ~ /^[WVu]$/ && name ~ /^(std::|__gnu_cxx::|operator new|operator delete)/) next
    # The same where the demangled name begins with the return type.
    if ($2 ~ /^[WVu]$/ && name ~ /^[a-z][a-z ]*[*&]? (std::|__gnu_cxx::)/) next
    # What exception handling goes through: the hidden weak references a
    # build without link-time optimisation keeps, and the helper of clang that
    # ends the process when a destructor throws.
    if ($2 ~ /^[WV]$/ && name ~ /^(DW\.ref\.|__clang_call_terminate$)/) next
    print $2 " " name
  }' | sort -u)
if [ -n "$outside" ]; then
  echo "global symbols of $library outside namespace kelpo:"
  echo "$outside"
  exit 1
fi
count=$("$nm" -C --defined-only "$library" | grep -c ' kelpo::' || true)
if [ "$count" -eq 0 ]; then
  echo "no symbol of namespace kelpo in $library: nm read nothing of it" >&2
  exit 1
fi
echo "every global symbol of $library is in namespace kelpo ($count of its lines)"
