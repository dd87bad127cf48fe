#!/usr/bin/env bash
# Usage: list_exports.sh <nm|objdump> <library>
# Prints the names a shared library exports, one a line, sorted: with nm the defined dynamic
# symbols of an ELF library, with objdump (a name ending in objdump) the export table of a
# Windows DLL.
set -euo pipefail
tool=$1 library=$2
case "$tool" in
  *objdump)
    "$tool" -p "$library" |
      awk '/^\[Ordinal\/Name Pointer\] Table/ { table = 1; next }
           table && NF == 0 { table = 0 }
           table { print $NF }'
    ;;
  *)
    "$tool" -D --defined-only "$library" | awk '{ print $NF }'
    ;;
esac | sort
