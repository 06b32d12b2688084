#!/usr/bin/env python3
"""Makes a list of hostile bursts in a realistic list, for scan_cost.

    python3 bench/mixlist.py A.lst A.cfg A_BYTES B.lst B.cfg B_BYTES OUT.lst OUT.cfg [MB]

takes A_BYTES of A's lines, then B_BYTES of B's, over and over, each piece
cut at a line's end, until the list holds MB megabytes (default 100); the
targets are the first 10 of A's and the first 10 of B's. With A genlist's
near-miss and B its crlf, the prefilter gives up in each burst and the
automaton reads on into the realistic lines behind it: what the span of
linefilter/match/scan.cc costs. Standard library only.
"""

import sys


def main(argv):
    if len(argv) not in (9, 10):
        sys.exit(__doc__)
    a, a_cfg, a_bytes, b, b_cfg, b_bytes, out, out_cfg = argv[1:9]
    size = int(argv[9]) * 1000 * 1000 if len(argv) == 10 else 100 * 1000 * 1000
    sources = [[open(a, "rb").read(), int(a_bytes), 0], [open(b, "rb").read(), int(b_bytes), 0]]
    mixed = bytearray()
    while len(mixed) < size:
        for source in sources:
            text, want, at = source
            if at + want >= len(text):
                at = 0
            end = text.find(b"\n", at + want)
            end = len(text) if end < 0 else end + 1
            mixed += text[at:end]
            source[2] = end
    with open(out, "wb") as f:
        f.write(mixed[: mixed.rfind(b"\n", 0, size) + 1])
    targets = []
    for cfg in (a_cfg, b_cfg):
        lines = [t for t in open(cfg, "rb").read().replace(b"\r", b"").split(b"\n") if t]
        targets += lines[:10]
    with open(out_cfg, "wb") as f:
        f.write(b"".join(t + b"\r\n" for t in targets))


if __name__ == "__main__":
    main(sys.argv)
