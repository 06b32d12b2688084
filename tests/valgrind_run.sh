#!/bin/sh
# Runs a built korvelan under valgrind on copies of the example list and of
# a list that takes every path (a line longer than two blocks, LF-only
# lines, bytes behind a Ctrl-Z); fails on any error valgrind reports.
#   valgrind_run.sh VALGRIND PROGRAM EXAMPLES_DIR
set -eu
valgrind=$1 program=$2 examples=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$examples/FILES.LST" "$examples/korvelan.cfg" "$dir/"
{
  cat "$examples/FILES.LST"
  head -c 200000 /dev/zero | tr '\0' x
  printf ' COMMERCIAL\r\nLF only\nkept\r\nlast line\032behind the Ctrl-Z\r\n'
} > "$dir/EVERY.LST"
cd "$dir"
for list in FILES.LST EVERY.LST; do
  set +e
  out=$("$valgrind" --quiet --error-exitcode=1 --leak-check=full \
    --errors-for-leak-kinds=all "$program" "$list")
  status=$?
  set -e
  case "$status:$out" in
    10:*"KORVELAN finished"*) ;;
    *) echo "$list: status $status"; echo "$out"; exit 1 ;;
  esac
done
echo "valgrind: no errors on FILES.LST and EVERY.LST"
