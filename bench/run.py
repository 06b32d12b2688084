#!/usr/bin/env python3
"""Times both korvelan builds against grep, ripgrep, ugrep and the dd+fsync floor on many shapes of list.

    python3 bench/run.py                       all shapes, 100 MB each, 7 rounds
    python3 bench/run.py --quick               all shapes, 5 MB each, 3 rounds
    python3 bench/run.py --shapes near-miss,one-line --size 20
    python3 bench/run.py --list                the table of shapes

The shapes (a list and its targets) come from genlist, which the CMake build
puts in BUILD/bench/ with measure, the launcher that times each run and reads
its peak memory. For each shape the tools run in alternation, round after
round, each round starting one tool further on, and the median is taken.
Before every timed run the dirty pages are synced and the tool's input is
read once, so that every tool starts with its input in the page cache and no
write-back pending. korvelan rewrites its list in place, so each of its runs
gets a fresh copy, made before the clock starts. Every output is checked
against grep's. A full run of all shapes writes bench/RESULTS.md and
bench/shapes.svg; a quick run or a subset writes them into the scratch
folder unless --results says where. Standard library only.
"""

import argparse
import hashlib
import math
import os
import platform
import shlex
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
MB = 1000 * 1000
KORVELAN = ["KRVL86", "KRVL286"]
PEERS = ["grep", "rg", "ugrep"]
FLOOR = "dd+fsync"
TOOLS = KORVELAN + PEERS + [FLOOR]
# Floor goals for KRVL286, by the list's line breaks.
FLOOR_GOAL = {"crlf": 1.15, "lf": 1.3}
RSS_GOAL_MIB = 4.0
RSS_FLAT = 1.10  # largest peak over smallest, over all shapes


def sh(*argv):
    try:
        return subprocess.run(argv, check=True, capture_output=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return ""


class Shape:
    def __init__(self, line):
        self.name, self.breaks, self.check, scale, self.kind, self.about = line.split("\t")
        self.scale = float(scale)


def load_shapes(genlist):
    out = subprocess.run([genlist, "--shapes"], check=True, capture_output=True,
                         text=True).stdout
    return [Shape(line) for line in out.splitlines() if line]


def regex_escaped(target):
    """A target as a regular expression that matches exactly its bytes."""
    return "".join(chr(b) if chr(b).isalnum() and b < 128 else f"\\x{b:02X}" for b in target)


def peer_commands(targets, pat, pat_re, lst):
    """The peers' command lines and a note on how each reads the targets.

    All read the same targets, LF-separated. ripgrep refuses a fixed string
    that is not UTF-8, and ugrep's -F breaks on a NUL or a \\E in a target
    (it quotes them as \\Q...\\E); for those, they get the targets as byte
    escapes in a regular expression, with Unicode off.
    """
    utf8 = True
    try:
        for t in targets:
            t.decode("utf-8")
    except UnicodeDecodeError:
        utf8 = False
    ugrep_fixed = not any(b"\0" in t or b"\\E" in t for t in targets)
    commands = {"grep": ["grep", "-avF", "-f", pat, lst]}
    notes = {"grep": "-F"}
    if utf8:
        commands["rg"] = ["rg", "--no-config", "-a", "-vF", "-N", "--no-filename",
                          "--color=never", "-f", pat, lst]
        notes["rg"] = "-F"
    else:
        commands["rg"] = ["rg", "--no-config", "-a", "-v", "--no-unicode", "-N",
                          "--no-filename", "--color=never", "-f", pat_re, lst]
        notes["rg"] = "regex of byte escapes, --no-unicode (a target is not UTF-8)"
    if ugrep_fixed:
        commands["ugrep"] = ["ugrep", "-a", "-vF", "-f", pat, lst]
        notes["ugrep"] = "-F"
    else:
        commands["ugrep"] = ["ugrep", "-a", "-v", "-U", "-f", pat_re, lst]
        notes["ugrep"] = "regex of byte escapes, -U (a target holds NUL or \\E)"
    return commands, notes


class Digest:
    """SHA-256 of a file, optionally of its bytes as korvelan would write
    grep's output (see CHECK in genlist.cc)."""

    @staticmethod
    def of(path, check="exact"):
        h = hashlib.sha256()
        size = 0
        pending = b""
        with open(path, "rb") as f:
            while chunk := f.read(1 << 20):
                if check == "lf-cr":
                    chunk = chunk.replace(b"\r", b"")
                if check in ("lf", "lf-cr"):
                    chunk = chunk.replace(b"\n", b"\r\n")
                if check == "eof":
                    # Hold the last byte back: grep's own final LF is dropped.
                    chunk, pending = pending + chunk[:-1], chunk[-1:]
                h.update(chunk)
                size += len(chunk)
        if check == "eof" and pending != b"\n":
            h.update(pending)
            size += len(pending)
        return h.hexdigest(), size


def warm(path):
    with open(path, "rb") as f:
        while f.read(1 << 20):
            pass


class Bench:
    def __init__(self, args):
        self.args = args
        build = os.path.abspath(args.build)
        self.genlist = os.path.join(build, "bench", "genlist")
        self.measure = os.path.join(build, "bench", "measure")
        self.korvelan = {
            "KRVL86": os.path.join(build, "krvl86", "korvelan"),
            "KRVL286": os.path.join(build, "krvl286", "korvelan"),
        }
        for path in [self.genlist, self.measure] + list(self.korvelan.values()):
            if not os.access(path, os.X_OK):
                sys.exit(f"{path} is missing: build first "
                         "(cmake -B build && cmake --build build -j)")
        for tool in ("grep", "rg", "ugrep", "dd"):
            if shutil.which(tool) is None:
                sys.exit(f"{tool} is missing (Debian: apt-get install ripgrep ugrep)")
        self.scratch = os.path.abspath(args.dir)
        os.makedirs(self.scratch, exist_ok=True)
        self.shapes = load_shapes(self.genlist)
        self.results = []

    def selected(self):
        if not self.args.shapes:
            return self.shapes
        names = self.args.shapes.split(",")
        known = {s.name: s for s in self.shapes}
        unknown = [n for n in names if n not in known]
        if unknown:
            sys.exit(f"no shape {', '.join(unknown)}; --list shows them")
        return [known[n] for n in names]

    def timed(self, argv, cwd, stdout_path):
        """Runs argv once; returns (status, wall s, CPU s, peak RSS KiB)."""
        os.sync()
        line = subprocess.run(
            [self.measure, "-t", str(self.args.timeout), cwd or "-", stdout_path, "--"] + argv,
            env=dict(os.environ, LC_ALL="C"), check=True, capture_output=True,
            text=True).stdout
        status, wall, user, system, rss = line.split()
        return status, float(wall), float(user) + float(system), int(rss)

    def run_shape(self, shape):
        size = max(1000, int(self.args.size * MB * shape.scale))
        work = os.path.join(self.scratch, shape.name)
        shutil.rmtree(work, ignore_errors=True)
        run_dir = os.path.join(work, "run")
        os.makedirs(run_dir)
        lst, cfg, pat = (os.path.join(work, n) for n in ("list", "targets.cfg", "targets.pat"))
        subprocess.run([self.genlist, shape.name, str(size), str(self.args.seed), lst, cfg, pat],
                       check=True)
        shutil.copyfile(cfg, os.path.join(run_dir, "korvelan.cfg"))
        with open(pat, "rb") as f:
            targets = f.read().split(b"\n")[:-1]
        pat_re = os.path.join(work, "targets.re")
        with open(pat_re, "w") as f:
            f.write("".join(regex_escaped(t) + "\n" for t in targets))
        out = os.path.join(work, "out")
        commands, modes = peer_commands(targets, pat, pat_re, lst)
        commands[FLOOR] = ["dd", f"if={lst}", f"of={out}", "bs=64K", "conv=fsync",
                           "status=none"]
        work_list = os.path.join(run_dir, "LIST")
        for tool in KORVELAN:
            commands[tool] = [self.korvelan[tool], "LIST"]

        # grep's output, untimed, is what every tool's output is checked against.
        with open(out, "wb") as f:
            subprocess.run(commands["grep"], stdout=f, check=False,
                           env=dict(os.environ, LC_ALL="C"))
        expected = {"peer": Digest.of(out), "korvelan": Digest.of(out, shape.check),
                    FLOOR: Digest.of(lst)}
        kept = os.path.getsize(out) / os.path.getsize(lst)
        os.remove(out)

        runs = {tool: [] for tool in TOOLS}
        timed_out = set()
        messages = os.path.join(work, "messages")
        for round_ in range(self.args.rounds):
            start = round_ % len(TOOLS)
            for tool in TOOLS[start:] + TOOLS[:start]:
                if tool in timed_out:
                    continue
                for path in (out, work_list):
                    if os.path.exists(path):
                        os.remove(path)
                if tool in KORVELAN:
                    shutil.copyfile(lst, work_list)  # untimed: measure's clock starts later
                    warm(work_list)
                    result, cwd, stdout_path = work_list, run_dir, messages
                else:
                    warm(lst)
                    result, cwd, stdout_path = out, None, (os.devnull if tool == FLOOR else out)
                status, wall, cpu, rss = self.timed(commands[tool], cwd, stdout_path)
                if status == "timeout":
                    print(f"  {shape.name}: {tool} ran over {self.args.timeout} s; left out "
                          "of the later rounds", flush=True)
                    timed_out.add(tool)
                    continue
                self.verify(shape, tool, status, result, expected, messages, full=round_ == 0)
                runs[tool].append((wall, cpu, rss))
        for path in (out, work_list):
            if os.path.exists(path):
                os.remove(path)
        if not self.args.keep:
            shutil.rmtree(work)

        summary = {}
        for tool in TOOLS:
            # A tool stopped in any round has no figure: its other rounds
            # would give a median of its fast runs only.
            r = [] if tool in timed_out else runs[tool]
            summary[tool] = {
                "wall": statistics.median(x[0] for x in r) if r else math.inf,
                "cpu": statistics.median(x[1] for x in r) if r else math.inf,
                "rss": max(x[2] for x in r) / 1024 if r else math.nan,
                "runs": len(runs[tool]),
                "timeout": tool in timed_out,
            }
        result = {"shape": shape, "size": size, "kept": kept, "tools": summary,
                  "modes": modes, "targets": targets}
        result.update(ratios(summary))
        self.results.append(result)
        line = "  ".join(f"{t} {summary[t]['wall']:.3f}" for t in TOOLS)
        print(f"{shape.name:15} {line}  | 86/peer {result['k86_peer']:.2f} "
              f"286/peer {result['k286_peer']:.2f} 286/floor {result['k286_floor']:.2f}",
              flush=True)

    def verify(self, shape, tool, status, result, expected, messages, full):
        if tool in KORVELAN:
            with open(messages, "rb") as f:
                said = f.read()
            if status != "10" or b"KORVELAN finished" not in said:
                sys.exit(f"{shape.name}: {tool} exit status {status}: {said.decode(errors='replace')}")
            want = expected["korvelan"]
        elif tool == FLOOR:
            if status != "0":
                sys.exit(f"{shape.name}: dd exit status {status}")
            want = expected[FLOOR]
        else:
            # 1 when no line is kept; 2 is an error.
            if status not in ("0", "1"):
                sys.exit(f"{shape.name}: {tool} exit status {status}")
            want = expected["peer"]
        if full:
            got = Digest.of(result)
            if got != want:
                sys.exit(f"{shape.name}: {tool}'s output ({got[1]} bytes) differs from "
                         f"what grep's output says it should be ({want[1]} bytes)")
        elif os.path.getsize(result) != want[1]:
            sys.exit(f"{shape.name}: {tool}'s output has {os.path.getsize(result)} bytes, "
                     f"not {want[1]}")


def ratios(s):
    peer = min(s[p]["wall"] for p in PEERS)
    fastest = min(PEERS, key=lambda p: s[p]["wall"])

    def div(a, b):
        return a / b if b and math.isfinite(b) else math.nan

    return {
        "fastest_peer": fastest,
        "k86_peer": div(s["KRVL86"]["wall"], peer),
        "k286_peer": div(s["KRVL286"]["wall"], peer),
        "k286_floor": div(s["KRVL286"]["wall"], s[FLOOR]["wall"]),
        "k286_k86": div(s["KRVL286"]["wall"], s["KRVL86"]["wall"]),
    }


GOAL_NAMES = ["KRVL86 <= 1.0 x fastest peer", "KRVL286 <= 1.0 x fastest peer",
              f"KRVL286 <= {FLOOR_GOAL['crlf']} (CR LF) or {FLOOR_GOAL['lf']} (LF) x floor",
              "KRVL286 <= KRVL86", f"peak RSS <= {RSS_GOAL_MIB:g} MiB"]


def goals(r):
    """(name, ratio or value, limit) for each goal of one shape."""
    floor_goal = FLOOR_GOAL[r["shape"].breaks]
    t = r["tools"]
    return [
        ("KRVL86 <= 1.0 x fastest peer", r["k86_peer"], 1.0),
        ("KRVL286 <= 1.0 x fastest peer", r["k286_peer"], 1.0),
        (f"KRVL286 <= {floor_goal} x floor", r["k286_floor"], floor_goal),
        ("KRVL286 <= KRVL86", r["k286_k86"], 1.0),
        (f"peak RSS <= {RSS_GOAL_MIB:g} MiB", max(t["KRVL86"]["rss"], t["KRVL286"]["rss"]),
         RSS_GOAL_MIB),
    ]


def met(value, limit):
    return value <= limit  # NaN (a tool that never finished) is not met


def f3(x):
    return "timeout" if math.isinf(x) else f"{x:.3f}"


def f2(x):
    return "n/a" if math.isnan(x) else f"{x:.2f}"


def machine(scratch):
    cpu = platform.processor()
    try:
        with open("/proc/cpuinfo") as f:
            cpu = next(l.split(":", 1)[1].strip() for l in f if l.startswith("model name"))
    except (OSError, StopIteration):
        pass
    mem = ""
    try:
        with open("/proc/meminfo") as f:
            kib = int(next(l.split()[1] for l in f if l.startswith("MemTotal")))
            mem = f"{kib / 1024 / 1024:.0f} GiB RAM"
    except (OSError, StopIteration, ValueError):
        pass
    fs = sh("findmnt", "-n", "-o", "FSTYPE,SOURCE,OPTIONS", "-T", scratch).split()
    commit = sh("git", "-C", ROOT, "rev-parse", "--short", "HEAD").strip()
    dirty = sh("git", "-C", ROOT, "status", "--porcelain", "--untracked-files=no").strip()
    versions = [sh(*cmd).splitlines()[0] if sh(*cmd) else f"{cmd[0]}: unknown"
                for cmd in (["grep", "--version"], ["rg", "--version"],
                            ["ugrep", "--version"], ["dd", "--version"])]
    return {
        "cpu": f"{cpu}, {os.cpu_count()} CPUs, {mem}",
        "kernel": f"Linux {platform.release()}",
        "fs": f"{fs[0]} ({fs[1]}, {fs[2]})" if len(fs) == 3 else "unknown",
        "versions": versions,
        "commit": commit + (" with uncommitted changes" if dirty else ""),
    }


def write_results(bench, folder, started, load_before, load_after, info):
    a = bench.args
    lines = ["# Benchmark results", ""]
    if a.note:
        lines += [f"**{a.note}**", ""]
    if a.size < 50:
        lines += [f"**At {a.size:g} MB the fixed costs of a run (starting, syncing) weigh "
                  "heavily: the goals are for 100 MB lists.**", ""]
    lines += [
        f"Made by `{shlex.join(['python3', 'bench/run.py'] + sys.argv[1:])}` on {started}, at "
        f"korvelan {info['commit']}: {a.size:g} MB lists (a shape may scale it), "
        f"seed {a.seed}, {a.rounds} rounds with the tools in alternation, median wall "
        "and CPU time, "
        "peak RSS the largest of the rounds.",
        "",
        f"- Machine: {info['cpu']}; {info['kernel']}; lists on {info['fs']}; "
        f"load average {load_before} before, {load_after} after.",
        f"- Peers: {'; '.join(info['versions'])}.",
        "- Commands: KRVL86 and KRVL286 are `korvelan LIST`, run in a folder with "
        "`korvelan.cfg`, on a fresh copy of the list each time; grep is "
        "`LC_ALL=C grep -avF -f targets list > out`; rg is `rg --no-config -a -vF -N "
        "--no-filename --color=never -f targets list > out`; ugrep is "
        "`ugrep -a -vF -f targets list > out`; the floor is "
        "`dd if=list of=out bs=64K conv=fsync`. Where a peer cannot read the targets as "
        "fixed strings, the shape's table says what it got instead.",
        "- korvelan's wall time includes syncing its copy to the disk, which grep, rg "
        "and ugrep skip (dd syncs too). On every shape, every tool's output was checked "
        "against grep's, byte for byte (korvelan's as the DOS text it writes).",
        "- How it is measured and what limits it: [NOTES.md](NOTES.md).",
        "",
        "## Summary",
        "",
        "Wall seconds; the ratios are wall time over the fastest peer's (grep, rg, "
        "ugrep), over the dd+fsync floor's, and KRVL286's over KRVL86's. Kept is the "
        "share of the list's bytes that grep keeps.",
        "",
        "| shape | MB | kept | " + " | ".join(TOOLS) +
        " | KRVL86 / peer | KRVL286 / peer | KRVL286 / floor | KRVL286 / KRVL86 |",
        "|---|---:|---:|" + "---:|" * (len(TOOLS) + 4),
    ]
    for r in bench.results:
        t = r["tools"]
        lines.append(
            f"| {r['shape'].name} | {r['size'] / MB:.1f} | {100 * r['kept']:.1f} % | " +
            " | ".join(f3(t[x]["wall"]) for x in TOOLS) +
            f" | {f2(r['k86_peer'])} | {f2(r['k286_peer'])} | {f2(r['k286_floor'])} | "
            f"{f2(r['k286_k86'])} |")
    lines += ["", "CPU seconds (user + system), the work without the wait for the disk:", "",
              "| shape | " + " | ".join(TOOLS) + " |", "|---|" + "---:|" * len(TOOLS)]
    for r in bench.results:
        lines.append(f"| {r['shape'].name} | " +
                     " | ".join(f3(r["tools"][x]["cpu"]) for x in TOOLS) + " |")
    lines += ["", "![wall time relative to the fastest peer](shapes.svg)", "", "## Goals", ""]
    names = GOAL_NAMES
    lines += ["| shape | " + " | ".join(names) + " |", "|---|" + "---|" * len(names)]
    missed = 0
    total = 0
    for r in bench.results:
        cells = []
        for _, value, limit in goals(r):
            ok = met(value, limit)
            total += 1
            missed += not ok
            cells.append(f"met ({value:.2f})" if ok else f"**missed** ({f2(value)})")
        lines.append(f"| {r['shape'].name} | " + " | ".join(cells) + " |")
    lines.append("")
    for tool in KORVELAN:
        peaks = [r["tools"][tool]["rss"] for r in bench.results]
        if peaks:
            low, high = min(peaks), max(peaks)
            ok = high <= low * RSS_FLAT
            total += 1
            missed += not ok
            lines.append(f"- {'met' if ok else '**missed**'}: {tool}'s peak RSS is flat, "
                         f"{low:.2f} to {high:.2f} MiB over all shapes (goal: the largest "
                         f"within {round(100 * (RSS_FLAT - 1))} % of the smallest)")
    lines += ["", f"{total - missed} of {total} goals met.", "", "## The shapes", "",
              "| shape | line breaks | list | targets |", "|---|---|---|---|"]
    for r in bench.results:
        shown = ", ".join(show_target(t) for t in r["targets"][:4])
        more = f" and {len(r['targets']) - 4} more" if len(r["targets"]) > 4 else ""
        lines.append(f"| {r['shape'].name} | {r['shape'].breaks.replace('crlf', 'CR LF').replace('lf', 'LF only')} "
                     f"| {r['shape'].about} | {len(r['targets'])}: {shown}{more} |")
    lines += ["", "## Per shape", ""]
    for r in bench.results:
        t = r["tools"]
        peer = t[r["fastest_peer"]]["wall"]
        floor = t[FLOOR]["wall"]
        lines += [f"### {r['shape'].name}", "",
                  f"{r['shape'].about}. {r['size'] / MB:.1f} MB, {100 * r['kept']:.1f} % of "
                  f"the bytes kept; the fastest peer is {r['fastest_peer']}.", ""]
        odd = [f"{p} got {m}" for p, m in r["modes"].items() if m != "-F"]
        if odd:
            lines += ["Peers' targets: " + "; ".join(odd) + ".", ""]
        lines += ["| tool | wall s | CPU s | peak RSS MiB | vs grep | vs rg | vs ugrep | "
                  "vs fastest peer | vs floor | runs |",
                  "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
        for tool in TOOLS:
            s = t[tool]
            versus = " | ".join(f2(s["wall"] / t[p]["wall"]) for p in PEERS)
            lines.append(f"| {tool} | {f3(s['wall'])} | {f3(s['cpu'])} | {f2(s['rss'])} | "
                         f"{versus} | {f2(s['wall'] / peer)} | {f2(s['wall'] / floor)} | "
                         f"{s['runs']} |")
        lines.append("")
    with open(os.path.join(folder, "RESULTS.md"), "w") as f:
        f.write("\n".join(lines))


def show_target(t):
    text = "".join(chr(b) if 32 <= b < 127 and chr(b) not in "`|\\" else f"\\x{b:02X}" for b in t)
    return f"`{text}`" if len(text) <= 24 else f"`{text[:21]}...`"


COLORS = {"KRVL86": "#4e79a7", "KRVL286": "#f28e2b", "grep": "#59a14f", "rg": "#b07aa1",
          "ugrep": "#edc948", FLOOR: "#bab0ac"}


def write_plot(results, path):
    """Per shape, each tool's wall time over the fastest peer's, on a log scale."""
    bar, gap, left, top, right = 7, 10, 120, 50, 60
    group = bar * len(TOOLS) + gap
    plot_width = 560
    height = top + group * len(results) + 50
    values = [r["tools"][t]["wall"] / r["tools"][r["fastest_peer"]]["wall"]
              for r in results for t in TOOLS]
    values = [v for v in values if math.isfinite(v) and v > 0] or [1]
    lo = 10 ** math.floor(math.log10(min(min(values), 0.5)))
    hi = 10 ** math.ceil(math.log10(max(max(values), 2)))

    def x(v):
        v = min(max(v, lo), hi)
        return left + plot_width * (math.log10(v) - math.log10(lo)) / (math.log10(hi) - math.log10(lo))

    svg = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{left + plot_width + right}" '
           f'height="{height}" font-family="sans-serif" font-size="11">',
           '<rect width="100%" height="100%" fill="white"/>',
           f'<text x="{left}" y="18" font-size="13">Wall time over the fastest peer\'s '
           '(log scale; left of the line is faster)</text>']
    ticks = []
    v = lo
    while v <= hi * 1.0001:
        for m in (1, 2, 5):
            if lo <= v * m <= hi * 1.0001:
                ticks.append(v * m)
        v *= 10
    for tick in ticks:
        svg.append(f'<line x1="{x(tick):.1f}" y1="{top - 5}" x2="{x(tick):.1f}" '
                   f'y2="{height - 45}" stroke="{"#444" if tick == 1 else "#e4e4e4"}"/>')
        svg.append(f'<text x="{x(tick):.1f}" y="{top - 8}" text-anchor="middle">{tick:g}</text>')
    for g, r in enumerate(results):
        y0 = top + g * group
        svg.append(f'<text x="{left - 6}" y="{y0 + bar * len(TOOLS) / 2 + 4:.0f}" '
                   f'text-anchor="end">{r["shape"].name}</text>')
        peer = r["tools"][r["fastest_peer"]]["wall"]
        for i, tool in enumerate(TOOLS):
            v = r["tools"][tool]["wall"] / peer
            y = y0 + i * bar
            if not math.isfinite(v):
                svg.append(f'<text x="{left + 2}" y="{y + bar - 1}" font-size="8">{tool}: timeout</text>')
                continue
            svg.append(f'<rect x="{left}" y="{y}" width="{max(1, x(v) - left):.1f}" '
                       f'height="{bar - 1}" fill="{COLORS[tool]}"><title>{tool} '
                       f'{v:.2f}</title></rect>')
            if tool in KORVELAN:
                svg.append(f'<text x="{x(v) + 3:.1f}" y="{y + bar - 1}" font-size="8">'
                           f'{v:.2f}</text>')
    for i, tool in enumerate(TOOLS):
        lx = left + i * 95
        svg.append(f'<rect x="{lx}" y="{height - 30}" width="10" height="10" fill="{COLORS[tool]}"/>')
        svg.append(f'<text x="{lx + 14}" y="{height - 21}">{tool}</text>')
    svg.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(svg) + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"),
                        help="the CMake build folder (default: build/ at the top)")
    parser.add_argument("--dir", default="/tmp/korvelan-bench",
                        help="scratch folder for the lists; each shape's files are deleted "
                             "after it is measured")
    parser.add_argument("--size", type=float, help="MB per list (default 100; --quick: 5)")
    parser.add_argument("--rounds", type=int, help="rounds per shape (default 7; --quick: 3)")
    parser.add_argument("--shapes", help="comma-separated shape names (default: all)")
    parser.add_argument("--quick", action="store_true", help="smoke run: 5 MB, 3 rounds")
    parser.add_argument("--timeout", type=int, default=120,
                        help="seconds before one run is stopped and its tool left out")
    parser.add_argument("--seed", type=int, default=1993)
    parser.add_argument("--results", help="folder for RESULTS.md and shapes.svg (default: "
                        "bench/ for a full run, else the scratch folder)")
    parser.add_argument("--note", help="a line to put at the top of RESULTS.md")
    parser.add_argument("--keep", action="store_true", help="keep each shape's files")
    parser.add_argument("--list", action="store_true", help="print the shapes and stop")
    args = parser.parse_args()
    args.size = args.size if args.size is not None else (5 if args.quick else 100)
    args.rounds = args.rounds if args.rounds is not None else (3 if args.quick else 7)

    bench = Bench(args)
    if args.list:
        for s in bench.shapes:
            print(f"{s.name:15} {s.breaks:5} x{s.scale:<5g} {s.about}")
        return
    shapes = bench.selected()
    # The list, korvelan's copy and its temporary file, or the list and one
    # peer's output, with room to spare.
    need = 4 * max(args.size * MB * s.scale for s in shapes)
    free = shutil.disk_usage(bench.scratch).free
    if free < need:
        sys.exit(f"{bench.scratch} has {free / MB:.0f} MB free; this run needs {need / MB:.0f} MB")
    full = not args.shapes and not args.quick
    folder = os.path.abspath(args.results or (HERE if full else bench.scratch))
    os.makedirs(folder, exist_ok=True)

    started = time.strftime("%Y-%m-%d %H:%M")
    info = machine(bench.scratch)  # before the run: the commit measured
    load_before = open("/proc/loadavg").read().split()[0]
    began = time.monotonic()
    for shape in shapes:
        bench.run_shape(shape)
    load_after = open("/proc/loadavg").read().split()[0]
    write_results(bench, folder, started, load_before, load_after, info)
    write_plot(bench.results, os.path.join(folder, "shapes.svg"))
    print(f"{len(shapes)} shapes in {time.monotonic() - began:.0f} s; wrote "
          f"{os.path.join(folder, 'RESULTS.md')} and shapes.svg")


if __name__ == "__main__":
    main()
