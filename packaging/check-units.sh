#!/bin/sh
# Checks the systemd units in UNIT_DIR (korvelan.service, korvelan.timer)
# with the program PROGRAM standing in for the korvelan that the service
# names: systemd-analyze verify on copies of them, then the service's
# ExecStart= command line, read as systemd reads it, run as systemd would
# run it (a clean environment, /dev/null for input) on a copy of the
# example list, on a run that finishes and on runs that do not. A finished
# run must end the service with status 0 and korvelan's message in what it
# prints; every other run with a status that systemd takes for a failure
# (neither 0 nor one of SuccessExitStatus=). Each step has a time bound.
#   packaging/check-units.sh UNIT_DIR PROGRAM
set -eu
units=$(cd "$1" && pwd)
program=$2
case $program in /*) ;; *) program=$(pwd)/$program ;; esac
top=$(cd "$(dirname "$0")/.." && pwd)
[ -x "$program" ] || { echo "$program: not a program"; exit 1; }
command -v systemd-analyze >/dev/null ||
  { echo "no systemd-analyze (Debian: systemd)"; exit 1; }
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

service=$units/korvelan.service
[ -f "$service" ] && [ -f "$units/korvelan.timer" ] ||
  { echo "$units lacks korvelan.service or korvelan.timer"; exit 1; }
exec_lines=$(grep -c '^ExecStart=' "$service" || true)
[ "$exec_lines" = 1 ] || { echo "korvelan.service: $exec_lines ExecStart= lines, not one"; exit 1; }
exec_start=$(sed -n 's/^ExecStart=//p' "$service")
# The korvelan that the command names, by its full path.
named=$(printf '%s\n' "$exec_start" |
  sed -n 's#^.*[^A-Za-z0-9_./-]\(/[A-Za-z0-9_./-]*/korvelan\) .*$#\1#p')
[ -n "$named" ] || { echo "korvelan.service: ExecStart= names no /.../korvelan"; exit 1; }
echo "korvelan.service runs $named"

# A copy of the service in folder $2, with program $1 put in place of the
# one it names; and of the timer beside it.
copy_units() {
  mkdir -p "$2"
  cp "$units/korvelan.timer" "$2/"
  LC_ALL=C awk -v from="$named" -v to="$1" '
    /^ExecStart=/ {
      line = $0; out = ""
      while ((i = index(line, from)) > 0) {
        out = out substr(line, 1, i - 1) to; line = substr(line, i + length(from))
      }
      $0 = out line
    }
    { print }' "$service" >"$2/korvelan.service"
}
copy_units "$program" "$root/units"

# systemd-analyze fails on a unit it cannot load, but only warns of much
# (an unknown key, a setting it cannot parse): any word of it about these
# units fails the check too. Errors in the host's own units do not count.
set +e
verdict=$(cd "$root" && timeout 60 systemd-analyze verify --man=no --recursive-errors=no \
  "$root/units/korvelan.service" "$root/units/korvelan.timer" 2>&1)
status=$?
set -e
about=$(printf '%s\n' "$verdict" | grep -e korvelan -e "$root" || true)
if [ "$status" != 0 ] || [ -n "$about" ]; then
  echo "systemd-analyze verify: status $status"; echo "$verdict"; exit 1
fi
echo "systemd-analyze verify: korvelan.service and korvelan.timer are sound"

# ExecStart= as systemd reads it, for what this check understands (and it
# refuses the rest): the specifier %% for %, then words apart at blanks,
# with '...' and "..." quotes and the C escapes \\ \" \' \n \t \r \s, then
# $$ for $. Each word comes out as octal escapes, one word a line.
argv_of() {  # the words of ExecStart= in unit $1, into file $2
  LC_ALL=C awk '
    function refuse(why) { print "korvelan.service: ExecStart= has " why > "/dev/stderr"; failed = 1; exit 1 }
    function word(w,   j, out) {
      out = ""
      for (j = 1; j <= length(w); j++) {
        c = substr(w, j, 1)
        if (c != "$") { out = out c; continue }
        if (substr(w, j + 1, 1) != "$") refuse("a variable, which systemd would expand")
        out = out "$"; j++
      }
      text = ""
      for (j = 1; j <= length(out); j++) text = text sprintf("\\%03o", code[substr(out, j, 1)])
      print text
    }
    BEGIN {
      for (i = 1; i < 256; i++) code[sprintf("%c", i)] = i
      escape["\\"] = "\\"; escape["\""] = "\""; escape["'\''"] = "'\''"
      escape["n"] = "\n"; escape["t"] = "\t"; escape["r"] = "\r"; escape["s"] = " "
    }
    /^ExecStart=/ {
      line = substr($0, length("ExecStart=") + 1)
      if (line ~ /\\$/) refuse("a continued line")
      s = ""
      for (i = 1; i <= length(line); i++) {
        c = substr(line, i, 1)
        if (c != "%") { s = s c; continue }
        if (substr(line, i + 1, 1) != "%") refuse("the specifier %" substr(line, i + 1, 1))
        s = s "%"; i++
      }
      if (s ~ /^[-@:+!|]/) refuse("a prefix")
      w = ""; inword = 0; quote = ""
      for (i = 1; i <= length(s); i++) {
        c = substr(s, i, 1)
        if (quote == "" && (c == " " || c == "\t")) {
          if (inword) word(w)
          w = ""; inword = 0; continue
        }
        inword = 1
        if (c == "\\") {
          d = substr(s, ++i, 1)
          if (!(d in escape)) refuse("the escape \\" d)
          w = w escape[d]; continue
        }
        if (quote != "") { if (c == quote) quote = ""; else w = w c; continue }
        if (c == "'\''" || c == "\"") { quote = c; continue }
        w = w c
      }
      if (quote != "") refuse("an open quote")
      if (inword) word(w)
    }
    END { if (failed) exit 1 }' "$1" >"$2"
  head -n 1 "$2" | grep -q '^\\057' ||
    { echo "korvelan.service: ExecStart= does not start with a full path"; exit 1; }
}
argv_of "$root/units/korvelan.service" "$root/argv"

# The statuses that systemd takes for success: 0 and SuccessExitStatus='s.
success="0 $(sed -n 's/^SuccessExitStatus=//p' "$service" | tr -c '0-9' ' ')"
list=$(printf '%s\n' "$exec_start" | sed -n 's#^.*/korvelan \([^ ;)"]*\).*$#\1#p')
[ -n "$list" ] || { echo "korvelan.service: no list after $named"; exit 1; }

# Runs the command of argv file $2 in the folder $1, as systemd would,
# and sets $status and $out.
run_service() {
  folder=$1 argv=$2
  set --
  while IFS= read -r encoded; do
    # The octal escapes of one word; x keeps its trailing line breaks.
    # shellcheck disable=SC2059
    argument=$(printf "$encoded"; printf x)
    set -- "$@" "${argument%x}"
  done <"$argv"
  set +e
  out=$(cd "$folder" && env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    timeout 60 "$@" </dev/null 2>&1)
  status=$?
  set -e
}
fails() {  # whether systemd takes status $1 for a failure
  for ok in $success; do [ "$1" != "$ok" ] || return 1; done
}

# A finished run: status 0, korvelan's message in the journal without its
# CRs, the target lines gone.
demo=$root/finished
mkdir "$demo"
cp "$top/examples/FILES.LST" "$demo/$list"
cp "$top/examples/korvelan.cfg" "$demo/"
run_service "$demo" "$root/argv"
case $out in
  *"KORVELAN finished"*) ;;
  *) echo "a finished run: korvelan's message is not in the output"; echo "$out"; exit 1 ;;
esac
[ "$status" = 0 ] || { echo "a finished run: status $status, not 0"; echo "$out"; exit 1; }
if printf '%s' "$out" | grep -q "$(printf '\r')"; then
  echo "a finished run: the output keeps CRs"; exit 1
fi
if grep -q "REMOVED BY REQUEST" "$demo/$list"; then
  echo "a finished run: a target line is still in the list"; exit 1
fi
echo "a finished run: status 0, and the journal has: $(printf '%s' "$out" | tail -n 1)"

# Runs that do not finish, each with korvelan's (or the shell's) message:
# the list missing, the target file missing, the program missing.
demo=$root/no-list
mkdir "$demo"
cp "$top/examples/korvelan.cfg" "$demo/"
run_service "$demo" "$root/argv"
case $out in
  *"unable to open specified PCBFILES.LST file"*) ;;
  *) echo "a run without the list: not the list's message"; echo "$out"; exit 1 ;;
esac
fails "$status" || { echo "a run without the list: status $status, which systemd takes for success"; exit 1; }
echo "a run without the list: status $status, a failure"

demo=$root/no-targets
mkdir "$demo"
cp "$top/examples/FILES.LST" "$demo/$list"
run_service "$demo" "$root/argv"
case $out in
  *"unable to open KORVELAN.CFG file"*) ;;
  *) echo "a run without korvelan.cfg: not the target file's message"; echo "$out"; exit 1 ;;
esac
fails "$status" || { echo "a run without korvelan.cfg: status $status, which systemd takes for success"; exit 1; }
cmp -s "$top/examples/FILES.LST" "$demo/$list" || { echo "a run without korvelan.cfg changed the list"; exit 1; }
echo "a run without korvelan.cfg: status $status, a failure"

copy_units "$root/nowhere/korvelan" "$root/units-no-program"
argv_of "$root/units-no-program/korvelan.service" "$root/argv-no-program"
demo=$root/no-program
mkdir "$demo"
cp "$top/examples/FILES.LST" "$demo/$list"
cp "$top/examples/korvelan.cfg" "$demo/"
run_service "$demo" "$root/argv-no-program"
fails "$status" || { echo "a run whose program is missing: status $status, which systemd takes for success"; exit 1; }
echo "a run whose program is missing: status $status, a failure"
