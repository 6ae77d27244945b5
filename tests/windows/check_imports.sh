#!/bin/bash
# Holds a DLL's import table against what it may import:
#   check_imports.sh OBJDUMP FILE.dll [RULE...]
# Windows system DLLs (KERNEL32, the C run-time, ole32, oleaut32) are always
# allowed; any other DLL needs a rule, and every rule's DLL must be imported:
#   ordinal:NAME.dll:FILE.def  only by ordinal, each one listed in FILE.def
#   name:NAME.dll:FILE.def     only by name, each one listed in FILE.def
#   any:NAME.dll               by ordinal or by name
set -euo pipefail
objdump=$1 dll=$2
shift 2

# One line per imported function: "DLLNAME ordinal N" or "DLLNAME name SYMBOL".
# objdump -p prints a by-ordinal entry with the 64-bit ordinal flag set in
# its first column and "<none>" as the name; the ordinal is made decimal
# below (mawk has no hex conversion).
raw=$("$objdump" -p "$dll" | awk '
  /^There is an import table/ {t = 1}
  /^There is an export table/ || /^The Function Table/ {t = 0}
  t && /DLL Name:/ {name = $3; next}
  t && /Hint\/Ord/ {next}
  t && NF == 0 {name = ""; next}
  t && name != "" && $1 ~ /^[0-9a-fA-F]+$/ {
    if (length($1) == 16 && substr($1, 1, 1) == "8") {
      print name " ordinal " substr($1, 2)
    } else {
      print name " name " $3
    }
  }')
imports=$(while read -r name how what; do
  [ "$how" = ordinal ] && what=$((16#$what))
  echo "$name $how $what"
done <<<"$raw")
if [ -z "$raw" ]; then
  echo "no import table found in $dll"
  exit 1
fi

fail=0
declare -A rule_kind rule_def
for rule in "$@"; do
  IFS=: read -r kind name def <<<"$rule"
  key=${name,,}
  rule_kind[$key]=$kind
  rule_def[$key]=${def:-}
  if ! awk -v n="$key" 'tolower($1) == n {found = 1} END {exit !found}' <<<"$imports"; then
    echo "$dll does not import $name"
    fail=1
  fi
done

system_dll() {
  case "$1" in
    kernel32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-crt-*.dll | ole32.dll | oleaut32.dll) return 0 ;;
  esac
  return 1
}

# Ordinals ("@N") or names listed in a .def file's EXPORTS.
def_entries() {
  local how=$1 def=$2
  if [ "$how" = ordinal ]; then
    grep -oE '@[0-9]+' "$def" | tr -d @
  else
    awk '/^EXPORTS/ {e = 1; next} e && NF {print $1}' "$def"
  fi
}

while read -r name how what; do
  key=${name,,}
  if [ -z "${rule_kind[$key]+set}" ]; then
    if ! system_dll "$key"; then
      echo "unexpected import: $name ($how $what)"
      fail=1
    fi
    continue
  fi
  kind=${rule_kind[$key]}
  [ "$kind" = any ] && continue
  if [ "$how" != "$kind" ]; then
    echo "$name: $what is imported by $how, expected by $kind"
    fail=1
  elif ! def_entries "$kind" "${rule_def[$key]}" | grep -qxF "$what"; then
    echo "$name: $how $what is not exported by ${rule_def[$key]}"
    fail=1
  fi
done <<<"$imports"

if [ "$fail" -ne 0 ]; then
  echo "import table of $dll:"
  echo "$imports" | sed 's/^/  /'
  exit 1
fi
echo "imports of $(basename "$dll") are as expected:" $(echo "$imports" | awk '{print $1}' | sort -fu)
