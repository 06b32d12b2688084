#!/bin/sh
# What one run costs the page cache, counted by the kernel instead of
# timed: the folios (runs of pages) added for the copy, by size, and the
# calls of ext4's write path. A count does not drift with the machine's
# load, so two builds compare in one run each.
#
#   bench/folios.sh PROGRAM LIST CFG [SCRATCH]
#
# PROGRAM is a korvelan build, LIST and CFG a list and its korvelan.cfg
# (genlist writes both). The run works on a fresh copy of LIST in
# SCRATCH/folios (default /tmp/korvelan-bench), synced and read once before
# it starts. Needs perf and the kernel's tracepoints (root, or
# kernel.perf_event_paranoid at -1).
#
# On a 200 MB realistic list at 0e8bbee each 64 KiB write filled one
# 64 KiB folio (order 4): 2,910 of them. Where the output is held back and
# its prefix copied in first, every later write starts that many bytes
# past a 64 KiB boundary, and the page cache builds each one from folios
# of 1, 1, 2, 4 and 8 pages: 14,558 folios and 17,469 ext4_da_write_begin
# calls for the same 2,912 writes, and about 40 ms more system time here.
set -eu
if [ $# -lt 3 ]; then
  echo "usage: $0 PROGRAM LIST CFG [SCRATCH]" >&2
  exit 2
fi
program=$(realpath "$1")
dir=${4:-/tmp/korvelan-bench}/folios
mkdir -p "$dir"
cp "$3" "$dir/korvelan.cfg"
rm -f "$dir/LIST"
cp "$2" "$dir/LIST"
sync
cat "$dir/LIST" > /dev/null
cd "$dir"
perf record -q -o folios.perf \
  -e filemap:mm_filemap_add_to_page_cache -e ext4:ext4_da_write_begin \
  -e syscalls:sys_enter_write -- "$program" LIST > /dev/null 2>&1 || true
perf script -i folios.perf -F event,trace 2>/dev/null | awk '
  /mm_filemap_add_to_page_cache/ {
    for (i = 1; i <= NF; i++) if ($i ~ /^order=/) { split($i, o, "="); folios[o[2]]++ }
    added++
  }
  /ext4_da_write_begin/ { begins++ }
  /sys_enter_write/ { writes++ }
  END {
    printf "write calls %d, ext4_da_write_begin %d, folios added %d:", writes, begins, added
    for (order = 0; order <= 12; order++)
      if (order in folios) printf " %d of %d KiB", folios[order], 4 * 2 ^ order
    print ""
  }'
rm -f folios.perf LIST
