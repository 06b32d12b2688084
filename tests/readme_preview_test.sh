#!/bin/sh
# The README's sample of korvelan-preview is the program's own output: the
# indented block after the README's command, against what the program
# prints for the example list and targets.
#   tests/readme_preview_test.sh README PREVIEW EXAMPLES_DIR
set -eu
readme=$1 preview=$2 examples=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
awk '/^    p=.*korvelan-preview; cp examples\/FILES.LST/ { found = 1; next }
  found && /^$/ && started { exit }
  found && /^    / { started = 1; print substr($0, 5) }' "$readme" > "$dir/readme"
[ -s "$dir/readme" ] || { echo "no korvelan-preview sample in $readme"; exit 1; }
cp "$examples/FILES.LST" "$examples/korvelan.cfg" "$dir/"
(cd "$dir" && "$preview" FILES.LST) > "$dir/shown"
if ! cmp -s "$dir/readme" "$dir/shown"; then
  echo "the README's sample (<) against the program's output (>):"
  diff "$dir/readme" "$dir/shown" || true
  exit 1
fi
echo "the README's sample is the program's output ($(wc -l < "$dir/shown") lines)"
