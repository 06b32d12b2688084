#!/bin/sh
# Builds the Windows zip from a configured Windows build folder and checks it
# the way a user meets it: unpacked as Explorer's Extract All unpacks it into
# C:\korvelan, with every path that README-Windows.txt names there, each
# program run under Wine on a copy of the example list, the manual and the
# READMEs there, every text file with CR LF line breaks throughout, and
# korvelan-run.bat run under Wine's cmd, as Task Scheduler would run it,
# telling a finished run (ERRORLEVEL 0) from a failed one (1), also when two
# start at the same moment.
#   packaging/check-zip.sh BUILD_DIR
set -eu
build=$(cd "$1" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
(cd "$build" && cpack -G ZIP >/dev/null)
version=$(sed -n 's/^project(korvelan VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
zip="$build/korvelan-$version-windows-x86_64.zip"
[ -f "$zip" ] || { echo "no $zip"; exit 1; }
root=$(mktemp -d)
# The Windows programs run in a Wine prefix of this check's own, under one
# wineserver that stays up from the first to the last, so that no server
# quits between two runs (see tests/windows/wine_server.sh), each through
# tests/windows/wine.sh, which keeps Wine's start-up from failing now and
# then on a randomized address space.
WINEPREFIX="$build/zip-check/wine-prefix" WINEDEBUG=-all
export WINEPREFIX WINEDEBUG
wine_server="$top/tests/windows/wine_server.sh"
wine="$top/tests/windows/wine.sh"
wineserver=$(command -v wineserver) || { echo "no wineserver (Debian: wine)"; exit 1; }
trap 'sh "$wine_server" stop "$WINEPREFIX" "$wineserver"; rm -rf "$root"' EXIT
timeout 300 sh "$wine_server" start "$WINEPREFIX" "$wineserver"
# Extract All into the folder C:\korvelan puts the zip's entries in it as
# they stand; "$folder" is that folder.
folder="$root/korvelan"
mkdir "$folder"
(cd "$folder" && unzip -q "$zip")
ls -R "$folder"
for file in README.txt LICENSE.txt korvelan.html korvelan-preview.html \
    krvl86/korvelan.exe krvl286/korvelan.exe korvelan-preview.exe \
    README-Windows.txt korvelan-run.bat; do
  [ -f "$folder/$file" ] || { echo "the zip lacks $file"; exit 1; }
done
grep -q "EXIT_STATUS" "$folder/korvelan.html" || { echo "no manual in korvelan.html"; exit 1; }
# An example in a manual shows its lines one under the other: no blank line
# between them, which mandoc makes of an indented line it breaks before.
for page in korvelan.html korvelan-preview.html; do
  tr -d '\r' < "$folder/$page" | awk '/<pre>/ { inside = 1 } inside && /<br\/>/ { bad = 1 }
    /<\/pre>/ { inside = 0 } END { exit bad }' ||
    { echo "an example in $page has a blank line between its lines"; exit 1; }
done

# Every path README-Windows.txt names in the zip is there: each
# C:\korvelan\... path, each path relative to that folder
# (krvl86\korvelan.exe), and each name of a file of the zip's kinds
# (README.txt, korvelan-run.bat). Its list of what is in the zip names
# every file there is, and the line of korvelan-run.bat that it quotes is
# in korvelan-run.bat.
tr -d '\r' < "$folder/README-Windows.txt" > "$root/readme-windows"
{
  grep -oE 'C:\\korvelan\\[^ "]*[^ ".,;:)]' "$root/readme-windows" | sed 's/^C:\\korvelan\\//'
  grep -oE '(^|[ ("])[A-Za-z0-9_.-]+\\[^ "]*[^ ".,;:)]' "$root/readme-windows" | sed 's/^[ ("]//'
  grep -oE '(^|[ ("])[A-Za-z0-9_-]+([.-][A-Za-z0-9_-]+)*\.(txt|html|bat|md)' "$root/readme-windows" |
    sed 's/^[ ("]//'
} | sort -u > "$root/named"
[ -s "$root/named" ] || { echo "README-Windows.txt names no path"; exit 1; }
while read -r path; do
  [ -e "$folder/$(printf '%s\n' "$path" | tr '\\' /)" ] ||
    { echo "README-Windows.txt names $path, which Extract All into C:\\korvelan does not make"; exit 1; }
done < "$root/named"
echo "README-Windows.txt names, all there: $(tr '\n' ' ' < "$root/named")"
awk '/^What is in the zip$/ { inside = 1; next }
  inside && /^[^ -]/ { exit }
  inside && /^  [^ ]/ { print $1 }' "$root/readme-windows" | sort > "$root/listed"
(cd "$folder" && find . -type f | sed 's|^\./||' | tr / '\\' | sort) > "$root/files"
if ! cmp -s "$root/listed" "$root/files"; then
  echo "README-Windows.txt's list of what is in the zip (<) against the zip (>):"
  diff "$root/listed" "$root/files" || true
  exit 1
fi
grep -E '^  +set "' "$root/readme-windows" | sed 's/^ *//' | while IFS= read -r line; do
  tr -d '\r' < "$folder/korvelan-run.bat" | grep -qxF "$line" ||
    { echo "README-Windows.txt quotes a line that korvelan-run.bat lacks: $line"; exit 1; }
done

# Every text file (all but the programs): every line break CR LF, no CR
# elsewhere, and a line break at the end.
(cd "$folder" && find . -type f ! -name '*.exe' | sed 's|^\./||' | sort) > "$root/texts"
while read -r file; do
  if ! LC_ALL=C awk '{ n = length($0)
      if (n == 0 || substr($0, n) != "\r" || index(substr($0, 1, n - 1), "\r")) exit 1 }
      END { if (NR == 0) exit 1 }' "$folder/$file" ||
    [ "$(tail -c 2 "$folder/$file" | od -An -tx1 | tr -d ' \n')" != 0d0a ]; then
    echo "the zip's $file is not CR LF throughout"; exit 1
  fi
  echo "the zip's $file: CR LF throughout"
done < "$root/texts"
# shellcheck source=packaging/smoke.sh
. "$top/packaging/smoke.sh"
for build_name in krvl86 krvl286; do
  smoke_filter "the zip's $build_name" "$root/demo-$build_name" "$wine" \
    "$folder/$build_name/korvelan.exe"
done
smoke_preview "the zip's korvelan-preview" "$root/demo-preview" "$wine" \
  "$folder/korvelan-preview.exe"
for program in krvl86/korvelan.exe krvl286/korvelan.exe korvelan-preview.exe; do
  build_name=${program%/*}
  x86_64-w64-mingw32-objdump -p "$folder/$program" |
    sed -n 's/^\tDLL Name: //p' | tr '[:upper:]' '[:lower:]' | sort > "$root/dlls"
  echo "$build_name DLLs: $(tr '\n' ' ' < "$root/dlls")"
  if grep -v -x -e kernel32.dll -e advapi32.dll -e msvcrt.dll "$root/dlls"; then
    echo "a DLL beyond the three the program may use"; exit 1
  fi
done

# korvelan-run.bat from the zip, run in a folder with the example list as
# Task Scheduler runs it (Start in: that folder), and as the README's log
# form runs it (cmd /c ... >> a log): ERRORLEVEL 0 and korvelan's message
# for a finished run, 1 and the list's message for a run on a missing list.
bat=$("$wine" winepath.exe -w "$folder/korvelan-run.bat" 2>/dev/null)
demo="$root/demo-bat"
mkdir "$demo"
cp "$top/examples/FILES.LST" "$top/examples/korvelan.cfg" "$demo/"
run_bat() {  # LIST [> LOG]: sets $status and $out
  set +e
  out=$(cd "$demo" && timeout 120 "$wine" cmd /c "$bat" "$@" 2>/dev/null)
  status=$?
  set -e
}
check_bat() {  # WHAT EXPECTED_STATUS EXPECTED_MESSAGE TEXT
  case "$status:$4" in
    "$2:"*"$3"*) echo "korvelan-run.bat, $1: ERRORLEVEL $status" ;;
    *) echo "korvelan-run.bat, $1: ERRORLEVEL $status, not $2"; echo "$4"; exit 1 ;;
  esac
}
run_bat FILES.LST
check_bat "a finished run" 0 "KORVELAN finished" "$out"
if grep -q "REMOVED BY REQUEST" "$demo/FILES.LST"; then
  echo "korvelan-run.bat: a target line is still in the list"; exit 1
fi
run_bat MISSING.LST
check_bat "a run on a missing list" 1 "unable to open specified PCBFILES.LST file" "$out"
# A slip behind the list reaches korvelan, which refuses it: no run for real.
cp "$top/examples/FILES.LST" "$demo/"
for slip in /dryrun -n; do
  run_bat FILES.LST "$slip"
  check_bat "a list and $slip" 1 "korvelan takes no options" "$out"
  cmp -s "$top/examples/FILES.LST" "$demo/FILES.LST" ||
    { echo "korvelan-run.bat FILES.LST $slip changed the list"; exit 1; }
done
run_bat FILES.LST ">>" korvelan.log
check_bat "a finished run, to a log" 0 "KORVELAN finished" "$(cat "$demo/korvelan.log")"
run_bat MISSING.LST ">>" korvelan.log
check_bat "a run on a missing list, to a log" 1 "unable to open specified PCBFILES.LST file" \
  "$(cat "$demo/korvelan.log")"

# Two batch files started at the same moment, one on a list that finishes
# and one on a missing list: each must show its own run's message, whole
# (as krvl86\korvelan.exe gives it, which the batch file runs), and end
# with its own ERRORLEVEL, round after round. (A temporary file named after
# %RANDOM%, which cmd seeds from the clock, was one file for both, and this
# failed within two rounds.)
message_of() {  # LIST: krvl86's own message on LIST, on a fresh example list
  cp "$top/examples/FILES.LST" "$demo/"
  (cd "$demo" && "$wine" "$folder/krvl86/korvelan.exe" "$1" 2>/dev/null) || true
}
finished_message=$(message_of FILES.LST)
missing_message=$(message_of MISSING.LST)
case "$finished_message" in *"KORVELAN finished"*) ;; *) echo "krvl86 did not finish"; exit 1 ;; esac
case "$missing_message" in *"unable to open specified PCBFILES.LST file"*) ;;
  *) echo "krvl86 on a missing list: $missing_message"; exit 1 ;;
esac
pair_run() {  # NAME LIST: korvelan-run.bat LIST, output in NAME, status in NAME.status
  (set +e; cd "$demo" && timeout 120 "$wine" cmd /c "$bat" "$2" >"$root/$1" 2>/dev/null
    echo $? >"$root/$1.status") &
}
pair_check() {  # NAME EXPECTED_STATUS EXPECTED_MESSAGE
  status=$(cat "$root/$1.status") out=$(cat "$root/$1")
  [ "$status:$out" = "$2:$3" ] && return 0
  echo "korvelan-run.bat, round $round of two at once, $1: ERRORLEVEL $status (not $2), and showed:"
  echo "$out"
  exit 1
}
round=1
while [ "$round" -le 6 ]; do
  cp "$top/examples/FILES.LST" "$demo/"
  pair_run finished FILES.LST
  pair_run missing MISSING.LST
  wait
  pair_check finished 0 "$finished_message"
  pair_check missing 1 "$missing_message"
  round=$((round + 1))
done
echo "korvelan-run.bat, two at once (a finished run, a missing list): each its own message and ERRORLEVEL, 6 rounds of 6"
