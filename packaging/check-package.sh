#!/bin/sh
# Builds the Debian package from a configured build folder and checks it the
# way a user meets it: extracted into a scratch root, the program run on a
# copy of the example list, the man page read with man -l, and lintian's
# verdict (errors and warnings fail) where lintian is installed.
#   packaging/check-package.sh BUILD_DIR
set -eu
build=$(cd "$1" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
(cd "$build" && cpack -G DEB >/dev/null)
version=$(sed -n 's/^project(korvelan VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
deb="$build/korvelan_${version}_amd64.deb"
[ -f "$deb" ] || { echo "no $deb"; exit 1; }
dpkg-deb --field "$deb" Package Version Section Maintainer Depends

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
mkdir "$root/demo"
cp "$top/examples/FILES.LST" "$top/examples/korvelan.cfg" "$root/demo/"
set +e
out=$(cd "$root/demo" && "$root/usr/bin/korvelan" FILES.LST)
status=$?
set -e
case "$status:$out" in
  10:*"KORVELAN finished"*) echo "the packaged korvelan filtered the example list" ;;
  *) echo "packaged korvelan: status $status"; echo "$out"; exit 1 ;;
esac
if grep -q "REMOVED BY REQUEST" "$root/demo/FILES.LST"; then
  echo "a target line is still in the list"; exit 1
fi
man -l "$root/usr/share/man/man1/korvelan.1.gz" | grep -q "EXIT STATUS"
echo "man -l reads the packaged man page"
if command -v lintian >/dev/null; then
  report=$(lintian --pedantic "$deb" 2>&1 | grep -v 'running with root privileges' || true)
  echo "$report"
  if echo "$report" | grep -q '^[EW]:'; then echo "lintian: errors or warnings"; exit 1; fi
  echo "lintian: no errors or warnings"
fi
