#!/bin/bash
# Holds a built library's real export table against exports/exports.list.
#   check_exports.sh posix LIBRARY.so exports.list
#   check_exports.sh windows LIBRARY.dll exports.list OBJDUMP
set -euo pipefail
kind=$1 lib=$2 list=$3
if [ "$kind" = posix ]; then
  expected=$(awk '/^[A-Za-z_]/ {print $1}' "$list" | sort)
  actual=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
else
  objdump=$4
  expected=$(awk '/^[A-Za-z_]/ && $3 == "all" {print $2 " " $1}' "$list" | sort)
  # The export table lists "[Ordinal/Name Pointer] Table" rows: [i] +base[ord] name
  actual=$("$objdump" -p "$lib" | awk '
    /\[Ordinal\/Name Pointer\] Table/ {t = 1; next}
    t && /^\s*\[/ {gsub(/[\[\]+]/, " "); print $2 " " $3; next}
    t && NF == 0 {t = 0}' | sort)
fi
if [ "$expected" != "$actual" ]; then
  echo "export table of $lib differs from $list"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi
echo "exports of $(basename "$lib") match: $(echo $actual | tr '\n' ' ')"
