#!/bin/sh
# The shared library exports the public API only: every dynamic symbol it
# defines belongs to a class or a function that the public header marks
# KELPO_API (with the vtables, typeinfo and thunks of those classes), or is
# a weak copy of a standard library template that any program carries too;
# and its soname is libkelpo.so.MAJOR.
#
#   shared_symbols_test.sh NM LIBRARY HEADER...
set -eu
nm=$1
library=$2
shift 2
[ -f "$library" ] || { echo "no library at $library" >&2; exit 1; }
# The names marked KELPO_API in the public headers: classes and structs, and
# free functions.
public=$(sed -n 's/^\(class\|struct\) KELPO_API \([A-Za-z0-9_]*\).*/\2/p; s/^KELPO_API [^(]* \**\([A-Za-z0-9_]*\)(.*/\1/p' "$@" |
  sort -u | tr '\n' '|' | sed 's/|$//')
[ -n "$public" ] || { echo "no KELPO_API name in $*" >&2; exit 1; }
outside=$("$nm" -D -C --defined-only "$library" | awk -v public="$public" '
  NF >= 3 {
    name = $0
    sub(/^[0-9a-fA-F]+ [A-Za-z] /, "", name)
    if (name ~ ("^(vtable for |typeinfo for |typeinfo name for |non-virtual thunk to |virtual thunk to )?kelpo::(" public ")(\\[abi:[a-z0-9]+\\])?(::|\\(|$)")) next
    if ($2 ~ /^[WVu]$/ && name ~ /^([a-z][a-z ]*[*&]? )?(std::|__gnu_cxx::|operator new|operator delete)/) next
    print $2 " " name
  }' | sort -u)
if [ -n "$outside" ]; then
  echo "symbols that $library exports outside the public API:"
  echo "$outside"
  exit 1
fi
soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\].*/\1/p')
case "$soname" in
  libkelpo.so.[0-9]*) ;;
  *) echo "soname of $library is '$soname'" >&2; exit 1 ;;
esac
count=$("$nm" -D -C --defined-only "$library" | grep -c ' kelpo::' || true)
echo "$library ($soname) exports $count symbols, all of the public API ($public)"
