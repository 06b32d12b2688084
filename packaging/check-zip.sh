#!/bin/sh
# Builds the Windows zip from a configured Windows build folder and checks it
# the way a user meets it: unpacked into a scratch folder, each program run
# under Wine on a copy of the example list, the manual and the README there.
#   packaging/check-zip.sh BUILD_DIR
set -eu
build=$(cd "$1" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
(cd "$build" && cpack -G ZIP >/dev/null)
version=$(sed -n 's/^project(korvelan VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
zip="$build/korvelan-$version-windows-x86_64.zip"
[ -f "$zip" ] || { echo "no $zip"; exit 1; }
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
(cd "$root" && unzip -q "$zip")
folder="$root/korvelan-$version-windows-x86_64"
ls -R "$folder"
for file in README.md LICENSE korvelan.html krvl86/korvelan.exe krvl286/korvelan.exe; do
  [ -f "$folder/$file" ] || { echo "the zip lacks $file"; exit 1; }
done
grep -q "EXIT_STATUS" "$folder/korvelan.html" || { echo "no manual in korvelan.html"; exit 1; }
for build_name in krvl86 krvl286; do
  demo="$root/demo-$build_name"
  mkdir "$demo"
  cp "$top/examples/FILES.LST" "$top/examples/korvelan.cfg" "$demo/"
  set +e
  out=$(cd "$demo" && WINEDEBUG=-all wine "$folder/$build_name/korvelan.exe" FILES.LST 2>/dev/null)
  status=$?
  set -e
  case "$status:$out" in
    10:*"KORVELAN finished"*) echo "the zip's $build_name filtered the example list" ;;
    *) echo "the zip's $build_name: status $status"; echo "$out"; exit 1 ;;
  esac
  if grep -q "REMOVED BY REQUEST" "$demo/FILES.LST"; then
    echo "a target line is still in the list"; exit 1
  fi
done
for build_name in krvl86 krvl286; do
  x86_64-w64-mingw32-objdump -p "$folder/$build_name/korvelan.exe" |
    sed -n 's/^\tDLL Name: //p' | tr '[:upper:]' '[:lower:]' | sort > "$root/dlls"
  echo "$build_name DLLs: $(tr '\n' ' ' < "$root/dlls")"
  if grep -v -x -e kernel32.dll -e advapi32.dll -e msvcrt.dll "$root/dlls"; then
    echo "a DLL beyond the three the program may use"; exit 1
  fi
done
