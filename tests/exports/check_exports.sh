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
  # objdump -p prints the export address table ("[i] +base[ord] RVA") and
  # the name table ("[i] name", i indexing the address table; older
  # binutils print "+base[ord]" there too). Every address-table entry must
  # be one of the named ones: no export by ordinal alone.
  actual=$("$objdump" -p "$lib" | awk '
    /^Ordinal Base/ {base = $3}
    /^Export Address Table -- / {a = 1; next}
    a && /^[ \t]*\[/ {slots++; next}
    a && NF == 0 {a = 0}
    /\[Ordinal\/Name Pointer\] Table/ {t = 1; next}
    t && /^[ \t]*\[/ {
      line = $0
      if (match(line, /\+base\[ *[0-9]+\]/)) {
        ord = substr(line, RSTART, RLENGTH); gsub(/[^0-9]/, "", ord)
      } else {
        match(line, /\[ *[0-9]+\]/); idx = substr(line, RSTART, RLENGTH); gsub(/[^0-9]/, "", idx)
        ord = base + idx
      }
      print ord " " $NF; named++; next
    }
    t && NF == 0 {t = 0}
    END {if (slots != named) print "unnamed-exports " slots - named}' | sort)
fi
if [ "$expected" != "$actual" ]; then
  echo "export table of $lib differs from $list"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi
echo "exports of $(basename "$lib") match: $(echo $actual | tr '\n' ' ')"
