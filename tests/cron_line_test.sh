#!/bin/sh
# The README's crontab line, run as cron runs it: by sh -c, with PATH
# /usr/bin:/bin and nothing else in the environment. A finished run prints
# nothing (so cron mails nothing); any other prints korvelan's own message.
#   tests/cron_line_test.sh README PROGRAM EXAMPLES_DIR
set -eu
readme=$1 program=$2 examples=$3
line=$(grep -m1 -E '^    15 3 \* \* \* ' "$readme" | sed 's/^    //')
[ -n "$line" ] || { echo "no crontab line in $readme"; exit 1; }
# The five time fields go; the folder and the program are the test's.
command=$(printf '%s\n' "$line" | cut -d' ' -f6-)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$examples/FILES.LST" "$dir/PCBFILES.LST"
cp "$examples/korvelan.cfg" "$dir/"
command=$(printf '%s\n' "$command" | sed -e "s|/srv/bbs/files|$dir|g" \
  -e "s|/usr/local/bin/korvelan|$program|g")
run() { env -i PATH=/usr/bin:/bin sh -c "$command" 2>&1; }

out=$(run)
[ -z "$out" ] || { echo "a finished run printed:"; echo "$out"; exit 1; }
if grep -q 'REMOVED BY REQUEST' "$dir/PCBFILES.LST"; then
  echo "the list was not filtered"; exit 1
fi

rm "$dir/PCBFILES.LST"
out=$(run)
case "$out" in
  *"unable to open specified PCBFILES.LST file"*) ;;
  *) echo "a failed run printed, instead of its message:"; echo "$out"; exit 1 ;;
esac
echo "the crontab line is silent when the run finished and prints the message when it did not"
