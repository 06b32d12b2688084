#!/usr/bin/env python3
"""Times both korvelan builds against grep and cp on generated board lists.

    python3 bench/run.py [--build build] [--work DIR] [--runs 5] [--quick]

Writes bench/RESULTS.md and bench/throughput.svg. Not a test: nothing here
is timed in CI. Each run goes through bench/measure.cc, a small launcher, so
that the peak memory counted is the tool's own and not this script's. Every run of korvelan gets a fresh copy of its list (it
rewrites the list in place); the copy is not timed. Dirty pages are synced
before every timed run, so that one run's write-back does not land in the
next one's time.
"""

import argparse
import hashlib
import os
import platform
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MB = 1000 * 1000
SEED = 1993


def sh(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def timed(measure, argv, cwd, stdout_path, env=None):
    """Runs argv once; returns (wall seconds, CPU seconds, peak RSS in KiB)."""
    os.sync()
    line = subprocess.run([measure, cwd or "-", stdout_path, "--"] + argv,
                          env=env, check=True, capture_output=True, text=True).stdout
    code, wall, user, system, rss = line.split()
    expected = 10 if "korvelan" in argv[0] else 0
    if int(code) != expected:
        sys.exit(f"{argv}: exit status {code}")
    return float(wall), float(user) + float(system), int(rss)


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while chunk := f.read(1 << 20):
            h.update(chunk)
    return h.hexdigest()


class Bench:
    def __init__(self, args):
        self.args = args
        self.work = os.path.abspath(args.work)
        os.makedirs(self.work, exist_ok=True)
        self.korvelan = {
            "KRVL86": os.path.abspath(os.path.join(args.build, "krvl86", "korvelan")),
            "KRVL286": os.path.abspath(os.path.join(args.build, "krvl286", "korvelan")),
        }
        for path in self.korvelan.values():
            if not os.access(path, os.X_OK):
                sys.exit(f"{path} is missing: build first (see README)")
        self.genlist = os.path.join(self.work, "genlist")
        self.measure = os.path.join(self.work, "measure")
        for tool in (self.genlist, self.measure):
            subprocess.run(["g++", "-O2", "-o", tool,
                            os.path.join(HERE, os.path.basename(tool) + ".cc")],
                           check=True)
        self.rows = []

    def dataset(self, size, style):
        """Generates (once) a list of `size` bytes; returns its paths."""
        name = f"{style}-{size // MB}MB"
        lst = os.path.join(self.work, name + ".lst")
        prefix = os.path.join(self.work, name)
        if not (os.path.exists(lst) and os.path.exists(prefix + "-20.cfg")):
            subprocess.run([self.genlist, str(size), str(SEED), style, lst, prefix],
                           check=True)
        return lst, prefix

    def scenario(self, label, size, style, targets, tools):
        lst, prefix = self.dataset(size, style)
        actual = os.path.getsize(lst)
        run_dir = os.path.join(self.work, "run")
        shutil.rmtree(run_dir, ignore_errors=True)
        os.makedirs(run_dir)
        shutil.copyfile(f"{prefix}-{targets}.cfg", os.path.join(run_dir, "korvelan.cfg"))
        out = os.path.join(self.work, "out")
        grep_env = dict(os.environ, LC_ALL="C")
        times = {tool: [] for tool in tools}
        results = {}
        for _ in range(self.args.runs):
            for tool in tools:  # alternating, so drifts hit all alike
                if os.path.exists(out):
                    os.remove(out)
                if tool in self.korvelan:
                    work_list = os.path.join(run_dir, "LIST")
                    shutil.copyfile(lst, work_list)
                    times[tool].append(timed(self.measure, [self.korvelan[tool], "LIST"], run_dir,
                                             os.path.join(self.work, "messages")))
                    results[tool] = work_list
                elif tool == "grep":
                    times[tool].append(timed(self.measure, ["grep", "-vF", "-f",
                                              f"{prefix}-{targets}.pat", lst],
                                             None, out, grep_env))
                    results[tool] = out
                elif tool == "cp":
                    times[tool].append(timed(self.measure, ["cp", lst, out], None, os.devnull))
                elif tool == "dd+fsync":
                    # The floor for any tool that reads, writes and syncs
                    # through its own buffer, with no filtering at all.
                    times[tool].append(timed(self.measure,
                                             ["dd", f"if={lst}", f"of={out}", "bs=64K",
                                              "conv=fsync", "status=none"],
                                             None, os.devnull))
                if tool in self.korvelan or tool == "grep":
                    results[tool] = digest(results[tool])
        if style != "lf" and "grep" in results:
            # On a clean CR LF list without Ctrl-Z, korvelan and grep agree.
            for tool in self.korvelan:
                if tool in results and results[tool] != results["grep"]:
                    sys.exit(f"{label}: {tool} differs from grep")
        summary = {}
        for tool, runs in times.items():
            summary[tool] = {
                "wall": statistics.median(r[0] for r in runs),
                "cpu": statistics.median(r[1] for r in runs),
                "rss": max(r[2] for r in runs),
            }
        for tool, s in summary.items():
            row = dict(label=label, size=actual, style=style, targets=targets,
                       tool=tool, **s)
            row["vs_grep"] = s["wall"] / summary["grep"]["wall"] if "grep" in summary else None
            row["vs_cp"] = s["wall"] / summary["cp"]["wall"] if "cp" in summary else None
            self.rows.append(row)
            print(f"{label:28} {tool:8} wall {s['wall']:.3f}s cpu {s['cpu']:.3f}s "
                  f"rss {s['rss'] / 1024:.2f} MiB", flush=True)

    def run(self):
        all_tools = ["KRVL86", "KRVL286", "grep", "cp", "dd+fsync"]
        sizes = [10 * MB, 200 * MB] if self.args.quick else [10 * MB, 200 * MB, 1000 * MB]
        for size in sizes:
            self.scenario(f"CR LF, {size // MB} MB, 20 targets", size, "crlf", 20, all_tools)
        for targets in (1, 5):
            self.scenario(f"CR LF, 200 MB, {targets} target{'s' if targets > 1 else ''}",
                          200 * MB, "crlf", targets, ["KRVL86", "KRVL286", "grep"])
        self.scenario("LF + stray CRs, 200 MB, 20 targets", 200 * MB, "lf", 20, all_tools)
        self.scenario("long lines, 200 MB, 20 targets", 200 * MB, "long", 20, all_tools)


def fmt_ratio(x):
    return "" if x is None else f"{x:.2f}"


def write_results(bench, path):
    cpu = platform.processor() or ""
    try:
        with open("/proc/cpuinfo") as f:
            cpu = next(l.split(":", 1)[1].strip() for l in f if l.startswith("model name"))
    except (OSError, StopIteration):
        pass
    grep_version = sh("grep", "--version").splitlines()[0]
    fs = sh("df", "-T", bench.work).splitlines()[-1].split()[1]
    lines = [
        "# Benchmark results",
        "",
        f"Made by `python3 bench/run.py` on {time.strftime('%Y-%m-%d')}: {cpu}, "
        f"{os.cpu_count()} CPUs, Linux {platform.release()}, lists on {fs}, {grep_version}. "
        f"Median of {bench.args.runs} runs each, tools alternating; peak RSS is the "
        "largest of the runs. grep is `LC_ALL=C grep -vF -f targets list > out`, cp is "
        "`cp list out`, dd+fsync is `dd bs=64K conv=fsync`; korvelan also fsyncs its copy and the directory, which neither of "
        "them does. On every CR LF list korvelan's result was checked to be byte-identical "
        "to grep's output.",
        "",
        "| list | tool | wall s | CPU s | vs grep | vs cp | MB/s | peak RSS MiB |",
        "|---|---|---:|---:|---:|---:|---:|---:|",
    ]
    for r in bench.rows:
        lines.append(
            f"| {r['label']} | {r['tool']} | {r['wall']:.3f} | {r['cpu']:.3f} | "
            f"{fmt_ratio(r['vs_grep'])} | {fmt_ratio(r['vs_cp'])} | "
            f"{r['size'] / MB / r['wall']:.0f} | {r['rss'] / 1024:.2f} |")
    lines += ["", "![throughput](throughput.svg)", "", "## Goals", ""]
    lines += goals(bench.rows)
    lines += ["", "Where the time goes, and why: [NOTES.md](NOTES.md)."]
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def goals(rows):
    def find(label_part, tool):
        return [r for r in rows if label_part in r["label"] and r["tool"] == tool]

    out = []

    def check(ok, text):
        out.append(f"- {'met' if ok else 'NOT met'}: {text}")

    # The goals are set for the CR LF lists; the others are for information.
    for size in ("CR LF, 200 MB, 20", "CR LF, 1000 MB, 20"):
        for r in find(size, "KRVL286"):
            check(r["vs_grep"] <= 0.35, f"KRVL286 {r['label']}: wall {r['vs_grep']:.2f} x grep (goal <= 0.35)")
            check(r["vs_cp"] <= 2.5, f"KRVL286 {r['label']}: wall {r['vs_cp']:.2f} x cp (goal <= 2.5)")
        for r in find(size, "KRVL86"):
            check(r["vs_grep"] <= 0.6, f"KRVL86 {r['label']}: wall {r['vs_grep']:.2f} x grep (goal <= 0.6)")
        for tool in ("KRVL86", "KRVL286"):
            for r in find(size, tool):
                g = find(r["label"], "grep")[0]
                check(r["cpu"] <= g["cpu"], f"{tool} {r['label']}: CPU {r['cpu']:.3f} s vs grep's {g['cpu']:.3f} s")
    for tool in ("KRVL86", "KRVL286"):
        mine = [r for r in rows if r["tool"] == tool]
        peak = max(r["rss"] for r in mine) / 1024
        low = min(r["rss"] for r in mine) / 1024
        check(peak <= 4, f"{tool}: peak RSS at most {peak:.2f} MiB over all lists (goal <= 4)")
        check(peak <= low * 1.10, f"{tool}: peak RSS from {low:.2f} to {peak:.2f} MiB over all sizes and line lengths (goal: within 10 percent)")
    return out


def write_plot(rows, path):
    """Grouped bars: MB/s per tool for each size of the CR LF lists."""
    groups = [r["label"] for r in rows if r["tool"] == "cp" and "CR LF" in r["label"]]
    tools = ["KRVL86", "KRVL286", "grep", "cp", "dd+fsync"]
    colors = {"KRVL86": "#4e79a7", "KRVL286": "#f28e2b", "grep": "#59a14f", "cp": "#9c9c9c",
              "dd+fsync": "#d4d4d4"}
    value = {(r["label"], r["tool"]): r["size"] / MB / r["wall"] for r in rows}
    top = max(value.values()) * 1.1
    width, height, left, bottom = 700, 360, 60, 300
    bar = 24
    svg = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           'font-family="sans-serif" font-size="12">',
           f'<rect width="{width}" height="{height}" fill="white"/>',
           f'<text x="{left}" y="18" font-size="14">Throughput, MB/s (higher is better), 20 targets, CR LF lists</text>']
    for i in range(6):
        y = bottom - i * (bottom - 40) / 5
        svg.append(f'<line x1="{left}" y1="{y:.0f}" x2="{width - 10}" y2="{y:.0f}" stroke="#ddd"/>')
        svg.append(f'<text x="{left - 6}" y="{y + 4:.0f}" text-anchor="end">{top * i / 5:.0f}</text>')
    span = (width - left - 20) / max(1, len(groups))
    for g, label in enumerate(groups):
        x0 = left + 10 + g * span
        for t, tool in enumerate(tools):
            v = value.get((label, tool))
            if v is None:
                continue
            h = v / top * (bottom - 40)
            x = x0 + t * bar
            svg.append(f'<rect x="{x:.0f}" y="{bottom - h:.0f}" width="{bar - 4}" '
                       f'height="{h:.0f}" fill="{colors[tool]}"/>')
        size = label.split(", ")[1]
        svg.append(f'<text x="{x0 + 2 * bar:.0f}" y="{bottom + 18}" text-anchor="middle">{size}</text>')
    for t, tool in enumerate(tools):
        x = left + 10 + t * 120
        svg.append(f'<rect x="{x}" y="{bottom + 32}" width="12" height="12" fill="{colors[tool]}"/>')
        svg.append(f'<text x="{x + 16}" y="{bottom + 43}">{tool}</text>')
    svg.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(svg) + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build", help="the CMake build folder")
    parser.add_argument("--work", default="/tmp/korvelan-bench",
                        help="where the lists go (about 3 GB)")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--quick", action="store_true", help="leave out the 1 GB list")
    args = parser.parse_args()
    bench = Bench(args)
    bench.run()
    write_results(bench, os.path.join(HERE, "RESULTS.md"))
    write_plot(bench.rows, os.path.join(HERE, "throughput.svg"))
    print("wrote bench/RESULTS.md and bench/throughput.svg")


if __name__ == "__main__":
    main()
