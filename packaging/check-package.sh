#!/bin/sh
# Builds the Debian package from a configured build folder and checks it the
# way a user meets it: extracted into a scratch root, the program and the
# preview run on a copy of the example list (under qemu-user when the package is for another
# architecture), its Depends held against the symbol versions the program
# needs, the man page read with man -l, the systemd units in its examples
# checked with the packaged program (packaging/check-units.sh), and
# lintian's verdict (errors and warnings fail) where lintian is installed.
#   packaging/check-package.sh BUILD_DIR
set -eu
build=$(cd "$1" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
(cd "$build" && cpack -G DEB >/dev/null)
version=$(sed -n 's/^project(korvelan VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
host=$(dpkg --print-architecture)
# A cross build names its architecture in CPack's configuration; a native
# one leaves it to CPack, which takes the host's.
arch=$(sed -n 's/^set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "\(.*\)")$/\1/p' \
  "$build/CPackConfig.cmake")
[ -n "$arch" ] || arch=$host
deb="$build/korvelan_${version}_${arch}.deb"
[ -f "$deb" ] || { echo "no $deb"; exit 1; }
dpkg-deb --field "$deb" Package Version Architecture Section Maintainer Depends
[ "$(dpkg-deb --field "$deb" Architecture)" = "$arch" ] ||
  { echo "$deb: not an $arch package"; exit 1; }

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
program="$root/usr/bin/korvelan"

# A foreign program runs under qemu-user, with the cross libraries that
# Debian's cross compiler links against standing in for the target's.
run=""
if [ "$arch" != "$host" ]; then
  triple=$(dpkg-architecture -a "$arch" -q DEB_HOST_GNU_TYPE 2>/dev/null)
  cpu=$(dpkg-architecture -a "$arch" -q DEB_HOST_GNU_CPU 2>/dev/null)
  command -v "qemu-$cpu" >/dev/null || { echo "no qemu-$cpu (qemu-user)"; exit 1; }
  [ -d "/usr/$triple/lib" ] || { echo "no /usr/$triple/lib"; exit 1; }
  run="qemu-$cpu -L /usr/$triple"
fi

# shellcheck source=packaging/smoke.sh
. "$top/packaging/smoke.sh"
# $run is empty or words without spaces: split on purpose.
# shellcheck disable=SC2086
smoke_filter "the packaged korvelan${run:+ (under $run)}" "$root/demo" $run "$program"
# shellcheck disable=SC2086
smoke_preview "the packaged korvelan-preview" "$root/demo-preview" $run \
  "$root/usr/bin/korvelan-preview"

# The Depends must name, for each library the program links, the package
# that ships it on Debian, at a version that has every symbol version the
# program takes from it. The first version of each symbol version is read
# from the host's symbols file of that package: symbol versions are the
# same on every architecture, and this holds for a package whose Depends
# dpkg-shlibdeps could not compute too. The ARM EABI's own versions, which
# no x86-64 symbols file holds, come from armhf's symbols files instead
# (Debian's libstdc++6 and libgcc-s1 for armhf), which a cross machine
# lacks: the table below gives their first versions.
depends=$(dpkg-deb --field "$deb" Depends)
declared() {  # the version the Depends demands of package $1
  echo "$depends" | tr ',' '\n' |
    sed -n "s/^ *$1 (>= \([^)]*\))\$/\1/p"
}
for binary in "$program" "$root/usr/bin/korvelan-preview"; do
  readelf -d "$binary" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p'
done | sort -u >"$root/needed"
for binary in "$program" "$root/usr/bin/korvelan-preview"; do
  readelf -V -W "$binary" |
    awk '/ File: / { file = $5 } / Name: / { print file, $3 }'
done | sort -u >"$root/versions"
while read -r library; do
  case $library in
    libc.so.6 | libm.so.6 | ld-linux*) package=libc6 ;;
    libstdc++.so.6) package=libstdc++6 ;;
    libgcc_s.so.1) package=libgcc-s1 ;;
    *) echo "the program links $library, which no known package ships"; exit 1 ;;
  esac
  symbols="/var/lib/dpkg/info/$package:$host.symbols"
  [ -f "$symbols" ] || { echo "no $symbols"; exit 1; }
  need=0
  for node in $(awk -v l="$library" '$1 == l { print $2 }' "$root/versions"); do
    first=$(awk -v n="$node@$node" '$1 == n { print $2; exit }' "$symbols")
    case $package:$node in
      libstdc++6:CXXABI_ARM_1.3.3) first=4.4.0 ;;  # __aeabi_atexit, static destructors
    esac
    [ -n "$first" ] || { echo "$node: not in $symbols"; exit 1; }
    if dpkg --compare-versions "$first" gt "$need"; then need=$first; fi
  done
  have=$(declared "$package")
  [ -n "$have" ] || { echo "the Depends lacks $package (>= $need) for $library"; exit 1; }
  if dpkg --compare-versions "$have" lt "$need"; then
    echo "the Depends has $package (>= $have); $library needs $need"; exit 1
  fi
  echo "$library: needs $package (>= $need), the Depends has (>= $have)"
done <"$root/needed"

for page in korvelan korvelan-preview; do
  man -l "$root/usr/share/man/man1/$page.1.gz" | grep -q "EXIT STATUS"
done
echo "man -l reads the packaged man pages"

# The systemd units, ready to copy: the service must name the packaged
# program's path, and is checked with the packaged program in its place
# (for another architecture, a script that runs it under qemu-user).
examples="$root/usr/share/doc/korvelan/examples"
for unit in korvelan.service korvelan.timer; do
  [ -f "$examples/$unit" ] || { echo "the package lacks $unit in /usr/share/doc/korvelan/examples"; exit 1; }
done
grep -q '^ExecStart=.*[( ]/usr/bin/korvelan ' "$examples/korvelan.service" ||
  { echo "the packaged korvelan.service does not run /usr/bin/korvelan"; exit 1; }
unit_program=$program
if [ -n "$run" ]; then
  unit_program="$root/korvelan-under-qemu"
  printf '#!/bin/sh\nexec %s "%s" "$@"\n' "$run" "$program" >"$unit_program"
  chmod +x "$unit_program"
fi
"$top/packaging/check-units.sh" "$examples" "$unit_program"
if command -v lintian >/dev/null; then
  report=$(lintian --pedantic "$deb" 2>&1 | grep -v 'running with root privileges' || true)
  [ -z "$report" ] || echo "$report"
  if echo "$report" | grep -q '^[EW]:'; then echo "lintian: errors or warnings"; exit 1; fi
  echo "lintian: no errors or warnings"
fi
