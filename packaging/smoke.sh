# shellcheck shell=sh
# The smoke check of a packaged program, shared by check-package.sh and
# check-zip.sh, which source it with $top set to the source tree: the
# programs run on a fresh copy of the example list in a folder of their
# own. Each function's arguments after the first two are the command that
# runs the program (a runner such as qemu-user or Wine, then the program),
# to which the list's name is added. What the program writes to standard
# error is shown only when the check fails.

# smoke_example DIR: a fresh copy of the example list and targets in DIR.
smoke_example() {
  : "${top:?}"
  mkdir -p "$1"
  cp "$top/examples/FILES.LST" "$top/examples/korvelan.cfg" "$1/"
}

# smoke_filter WHAT DIR COMMAND...: korvelan finishes on the example list
# (status 10, its finished message), and no target line is left in it.
smoke_filter() {
  what=$1 dir=$2
  shift 2
  smoke_example "$dir"
  set +e
  out=$(cd "$dir" && "$@" FILES.LST 2>"$dir/.stderr")
  status=$?
  set -e
  case "$status:$out" in
    10:*"KORVELAN finished"*) echo "$what filtered the example list" ;;
    *) echo "$what: status $status"; echo "$out"; cat "$dir/.stderr"; exit 1 ;;
  esac
  if grep -q "REMOVED BY REQUEST" "$dir/FILES.LST"; then
    echo "$what: a target line is still in the list"; exit 1
  fi
}

# smoke_preview WHAT DIR COMMAND...: korvelan-preview says what would go
# from the example list, and changes nothing.
smoke_preview() {
  what=$1 dir=$2
  shift 2
  smoke_example "$dir"
  set +e
  out=$(cd "$dir" && "$@" FILES.LST 2>"$dir/.stderr")
  set -e
  case "$out" in
    *"4 of 16 lines would be removed"*) echo "$what showed the example list" ;;
    *) echo "$what:"; echo "$out"; cat "$dir/.stderr"; exit 1 ;;
  esac
  cmp -s "$top/examples/FILES.LST" "$dir/FILES.LST" ||
    { echo "$what changed the list"; exit 1; }
}
