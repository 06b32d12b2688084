#!/bin/sh
# The README's crontab line, run as cron runs it: by sh -c, with PATH
# /usr/bin:/bin and nothing else in the environment. A finished run prints
# nothing (so cron mails nothing); any other prints korvelan's own message,
# without its CRs and blank lines. The man page's crontab line is the same.
#   tests/cron_line_test.sh README PROGRAM EXAMPLES_DIR MAN_PAGE_SOURCE
set -eu
readme=$1 program=$2 examples=$3 man_page=$4
line=$(grep -m1 -E '^    15 3 \* \* \* ' "$readme" | sed 's/^    //')
[ -n "$line" ] || { echo "no crontab line in $readme"; exit 1; }
# In the man page's source, - is \- and a backslash \e, and the line is
# shown broken up to its .fi, each part after the first indented behind a
# \& (so that mandoc's HTML breaks no line there).
man_line=$(sed -n '/^15 3 \* \* \* /,/^\.fi/p' "$man_page" | grep -v '^\.fi' |
  sed -e 's/^\\&//' -e 's/^ *//' -e 's/\\-/-/g' -e 's/\\e/\\/g' | paste -sd' ' -)
[ "$man_line" = "$line" ] ||
  { echo "the crontab lines differ:"; printf '%s\n' "$line" "$man_line"; exit 1; }
# The five time fields go; the folder and the program are the test's.
command=$(printf '%s\n' "$line" | cut -d' ' -f6-)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
command=$(printf '%s\n' "$command" | sed -e "s|/srv/bbs/files|$dir|g" \
  -e "s|/usr/local/bin/korvelan|$program|g")
cr=$(printf '\r')

# Each case: how the folder differs from the example's, and what the mail
# must hold ("" for none). "limit" runs the line under a file size limit
# of 512 bytes, which the filtered list exceeds: the run fails after the
# banner, and its message has blank lines and the banner's four lines.
for case in finished missing-list no-targets limit; do
  rm -rf "$dir"/*
  cp "$examples/FILES.LST" "$dir/PCBFILES.LST"
  cp "$examples/korvelan.cfg" "$dir/"
  prefix=""
  case $case in
    finished) expect="" ;;
    missing-list) rm "$dir/PCBFILES.LST"; expect="unable to open specified PCBFILES.LST file" ;;
    no-targets) rm "$dir/korvelan.cfg"; expect="unable to open KORVELAN.CFG file!!" ;;
    limit) prefix="ulimit -f 1; "; expect="unable to write temporary STRIP\$\$\$.\$\$\$ file" ;;
  esac
  out=$(env -i PATH=/usr/bin:/bin sh -c "$prefix$command" 2>&1)
  if [ -z "$expect" ]; then
    [ -z "$out" ] || { echo "$case: a finished run printed:"; echo "$out"; exit 1; }
    if grep -q 'REMOVED BY REQUEST' "$dir/PCBFILES.LST"; then
      echo "$case: the list was not filtered"; exit 1
    fi
    continue
  fi
  case "$out" in
    *"$cr"*) echo "$case: the mail holds CRs:"; printf '%s\n' "$out" | od -c; exit 1 ;;
    *"$expect"*) ;;
    *) echo "$case: a failed run printed, instead of its message:"; echo "$out"; exit 1 ;;
  esac
  if printf '%s\n' "$out" | grep -qx ''; then
    echo "$case: the mail holds a blank line:"; echo "$out"; exit 1
  fi
  if [ -f "$dir/PCBFILES.LST" ] && ! cmp -s "$examples/FILES.LST" "$dir/PCBFILES.LST"; then
    echo "$case: the list changed"; exit 1
  fi
done
echo "the crontab line is silent when the run finished and prints the message, without CRs or blank lines, when it did not"
