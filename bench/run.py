#!/usr/bin/env python3
"""Times both korvelan builds against grep, ripgrep, ugrep and the dd+fsync floor on many shapes of list.

    python3 bench/run.py                       all shapes, 100 MB each, 7 rounds:
                                               about 16 minutes
    python3 bench/run.py --quick               all shapes, 5 MB each, 3 rounds:
                                               about 50 seconds, a smoke test
    python3 bench/run.py --shapes near-miss,one-line --size 20
    python3 bench/run.py --list                the table of shapes
    python3 bench/run.py --against 0e8bbee     also that revision's two
                                               programs, and the new-to-old
                                               ratios
    python3 bench/run.py --against 0e8bbee --only-korvelan --shapes crlf \
        --size 200 --rounds 10 --shuffle       korvelan alone, new and old:
                                               about 20 seconds

It compares what users do. korvelan rewrites its list in place; a user who
picks a peer instead runs `grep -vF -f targets LIST > o && mv o LIST`. So
every tool runs on a fresh copy of the list each round, made before the
clock starts, and replaces it: korvelan by itself, the peers and the floor
(`dd if=LIST of=o bs=64K conv=fsync`) through a shell whose command ends in
`&& mv o LIST`, timed whole. The goals and the ratios that the README quotes
come from these runs. The peers and the floor also run as earlier, writing a
new file that nothing renames (the peers' unsynced), for a second table
that shows what the change of method changes.

The shapes (a list and its targets) come from genlist, which the CMake build
puts in BUILD/bench/ with measure, the launcher that times each run and reads
its peak memory. For each shape the runs alternate, round after round, each
round starting one run further on, and the medians are taken. Before every
timed run the fresh copy is written and fsynced, with its folder, then all
dirty pages are synced, and the run's input is read once, so that every tool
starts with its input in the page cache and no write-back pending, its
copy's least of all. Every output is checked against grep's. A full run of
all shapes writes bench/RESULTS.md and bench/shapes.svg; a quick run or a
subset writes them into the scratch folder unless --results says where.
Standard library only.

--against REV measures a change against another revision (a commit, a tag,
any git rev-spec): REV's source is taken by `git archive` into
SCRATCH/against/COMMIT/ and only its two programs are built there, with the
current build's compiler, build type and flags, the tests and the
benchmark's programs off. The build is kept, so a second run against the same
commit only checks it (about a second, against about 4 s to build). REV's programs then run in the same
alternation as the current ones, as "KRVL86 (REV)" and "KRVL286 (REV)", on
the same fresh copies, and for each shape and build the run reports the
medians of both and the new-to-old ratio of the medians in wall, user and
system time (below 1: the current code is faster), with the geometric mean
over the shapes. The table is printed, written to AB.md in the results
folder, and added to RESULTS.md when that is written.

--only-korvelan leaves out the peers and the floor (with --against only),
so that a round is four runs: the A/B of a change in seconds. It writes AB.md
alone, since the goals need the peers. --shuffle orders each round at random
(seeded by --seed) instead of starting each one a run further on.

The durations are this machine's (bench/NOTES.md): --quick took 46 s, and 52
and 60 s with other work on the machine; the full run's is reckoned from a
2-round pass of every shape at 100 MB (41 s making the lists, 254 s for the
first round, 234 s for each later one).
"""

import argparse
import hashlib
import math
import os
import platform
import random
import re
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
FLOOR = "floor"
TOOLS = KORVELAN + PEERS + [FLOOR]
# The two ways of running a peer or the floor: on a fresh copy of the list,
# replacing it as korvelan does (what the goals use), and as the earlier
# method did, writing a new file next to the list and renaming nothing.
IN_PLACE = "in place"
NEW_FILE = "not in place"
RUNS = [(t, IN_PLACE) for t in TOOLS] + [(t, NEW_FILE) for t in PEERS + [FLOOR]]
# The peers' and the floor's output in the run folder, renamed over LIST.
NEW_NAME = "LIST.new"

# Goals, on the in-place figures, for both builds unless named.
# Wall time over the fastest peer's, judged only where the floor itself is
# at most PEER_WALL_WHERE times that peer's: where the disk's cache flush
# dominates, no tool that syncs can be much faster than a peer.
PEER_WALL_GOAL = 0.6
PEER_WALL_WHERE = 0.55
# CPU time (user + system) over the least of the peers', by build.
PEER_CPU_GOAL = {"KRVL86": 0.6, "KRVL286": 0.5}
# Wall time over the floor's, by build and kind of list, on every shape
# that changes the list.
FLOOR_GOAL = {"KRVL86": {"realistic CR LF": 1.15, "LF only": 1.15, "other": 1.15},
              "KRVL286": {"realistic CR LF": 1.05, "LF only": 1.05, "other": 1.10}}
# On a list with nothing to remove, a run need not rewrite it: wall time
# over the floor's, by build, for a 100 MB list.
UNTOUCHED_SHAPE = "nothing-to-remove"
UNTOUCHED_GOAL = {"KRVL86": 0.2, "KRVL286": 0.1}
UNTOUCHED_MB = 100
RSS_GOAL_MIB = 4.0
RSS_FLAT = 1.10  # largest peak over smallest, over all shapes

# What a run takes on the machine of bench/NOTES.md, as measured there.
QUICK_TAKES = "about 50 s"


def floor_class(shape):
    if shape.breaks == "lf":
        return "LF only"
    return "realistic CR LF" if shape.kind == "realistic" else "other"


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
    """The peers' command lines on the list lst and a note on how each reads
    the targets.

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


def floor_command(lst, out):
    return ["dd", f"if={lst}", f"of={out}", "bs=64K", "conv=fsync", "status=none"]


def in_place(argv, to_stdout):
    """argv as a user runs it to replace LIST: its output (its standard
    output, or the file NEW_NAME that it writes) renamed over LIST."""
    redirect = f" > {NEW_NAME}" if to_stdout else ""
    return ["sh", "-c", f"{shlex.join(argv)}{redirect} && mv {NEW_NAME} LIST"]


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


def summarize(r, count, timed_out):
    """A run's figures from its rounds r, each (wall, user + system, peak
    RSS KiB, user, system): the medians, and the largest peak in MiB."""
    def median(i):
        return statistics.median(x[i] for x in r) if r else math.inf
    return {"wall": median(0), "cpu": median(1), "user": median(3), "system": median(4),
            "rss": max(x[2] for x in r) / 1024 if r else math.nan,
            "runs": count, "timeout": timed_out}


# The figures of a run that was left out (--only-korvelan).
SKIPPED = {"wall": math.nan, "cpu": math.nan, "user": math.nan, "system": math.nan,
           "rss": math.nan, "runs": 0, "timeout": False}


def fresh_copy(src, dst):
    """Copies src to dst and fsyncs dst and its folder, so that none of the
    copy's pages or its directory entry is left to write back."""
    shutil.copyfile(src, dst)
    for path, flags in ((dst, os.O_RDONLY), (os.path.dirname(dst), os.O_RDONLY | os.O_DIRECTORY)):
        fd = os.open(path, flags)
        try:
            os.fsync(fd)
        finally:
            os.close(fd)


def warm(path):
    with open(path, "rb") as f:
        while f.read(1 << 20):
            pass


def label(run):
    tool, method = run
    return tool if method == IN_PLACE else f"{tool} ({method})"


def git(*argv):
    return subprocess.run(["git", "-C", ROOT] + list(argv), check=True, capture_output=True,
                          text=True).stdout.strip()


# What the current build was configured with that REV's build copies, so
# that the two are built alike.
COPIED_SETTINGS = ["CMAKE_BUILD_TYPE", "CMAKE_CXX_COMPILER", "CMAKE_CXX_FLAGS",
                   "KORVELAN_SANITIZE"]


def build_against(rev, build, scratch):
    """Builds REV's two programs in SCRATCH/against/COMMIT/ (its source from
    git archive, its build beside it), unless that build is there and up to
    date; returns {"commit", "label", "programs": {build: path}}."""
    try:
        commit = git("rev-parse", "--verify", "--end-of-options", f"{rev}^{{commit}}")
    except (OSError, subprocess.CalledProcessError):
        sys.exit(f"--against {rev}: no such commit in {ROOT}")
    short = git("rev-parse", "--short", commit)
    base = os.path.join(scratch, "against", commit)
    src, out = os.path.join(base, "src"), os.path.join(base, "build")
    if not os.path.isfile(os.path.join(src, "CMakeLists.txt")):
        shutil.rmtree(base, ignore_errors=True)
        part = src + ".part"
        os.makedirs(part)
        archive = subprocess.Popen(["git", "-C", ROOT, "archive", commit], stdout=subprocess.PIPE)
        untar = subprocess.run(["tar", "-x", "-C", part], stdin=archive.stdout)
        archive.stdout.close()
        if archive.wait() != 0 or untar.returncode != 0:
            sys.exit(f"--against {rev}: git archive {commit} | tar -x failed")
        os.rename(part, src)
    cache = {}
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            for line in f:
                name, _, value = line.rstrip("\n").partition("=")
                cache[name.partition(":")[0]] = value
    except OSError:
        pass
    settings = ["-DKORVELAN_TESTS=OFF", "-DKORVELAN_BENCH=OFF", "-DKORVELAN_FUZZ=OFF"] + [
        f"-D{name}={cache[name]}" for name in COPIED_SETTINGS if name in cache]
    # A build configured otherwise (the current build's settings changed)
    # starts afresh, since CMake keeps a compiler once chosen.
    stamp = os.path.join(out, "korvelan-bench-settings")
    try:
        with open(stamp) as f:
            same = f.read() == "\n".join(settings)
    except OSError:
        same = False
    steps = [["cmake", "--build", out, "-j", "--target", "krvl86", "krvl286"]]
    if not same:
        shutil.rmtree(out, ignore_errors=True)
        steps.insert(0, ["cmake", "-S", src, "-B", out] + settings)
    print(f"against {rev}: {'building' if not same else 'checking the build of'} {short} in "
          f"{base}", flush=True)
    for step in steps:
        done = subprocess.run(step, capture_output=True, text=True)
        if done.returncode != 0:
            sys.exit(f"--against {rev}: {shlex.join(step)} failed:\n{done.stdout}{done.stderr}")
    if not same:
        with open(stamp, "w") as f:
            f.write("\n".join(settings))
    programs = {tool: os.path.join(out, tool.lower(), "korvelan") for tool in KORVELAN}
    for path in programs.values():
        if not os.access(path, os.X_OK):
            sys.exit(f"--against {rev}: the build made no {path}")
    return {"rev": rev, "commit": commit, "label": rev, "short": short, "programs": programs}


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
        for tool in ("grep", "rg", "ugrep", "dd", "mv", "sh"):
            if shutil.which(tool) is None:
                sys.exit(f"{tool} is missing (Debian: apt-get install ripgrep ugrep)")
        self.scratch = os.path.abspath(args.dir)
        os.makedirs(self.scratch, exist_ok=True)
        self.shapes = load_shapes(self.genlist)
        self.results = []
        # The runs of a round: both builds, REV's two with --against, then
        # the peers and the floor in place and not, unless left out.
        self.against = None
        self.ab = []  # (current build, REV's build)
        if args.against:
            self.against = build_against(args.against, build, self.scratch)
            for tool in KORVELAN:
                old = f"{tool} ({self.against['label']})"
                self.korvelan[old] = self.against["programs"][tool]
                self.ab.append((tool, old))
        self.runs = [(t, IN_PLACE) for t in self.korvelan]
        if not args.only_korvelan:
            self.runs += ([(t, IN_PLACE) for t in PEERS + [FLOOR]] +
                          [(t, NEW_FILE) for t in PEERS + [FLOOR]])

    def selected(self):
        if not self.args.shapes:
            return self.shapes
        names = self.args.shapes.split(",")
        known = {s.name: s for s in self.shapes}
        unknown = [n for n in names if n not in known]
        if unknown:
            sys.exit(f"no shape {', '.join(unknown)}; --list shows them")
        return [known[n] for n in names]

    def size_of(self, shape):
        return max(1000, int(self.args.size * MB * shape.scale))

    def timed(self, argv, cwd, stdout_path):
        """Runs argv once; returns (status, wall s, user s, system s, peak
        RSS KiB). The caller has made the input ready (prepare)."""
        line = subprocess.run(
            [self.measure, "-t", str(self.args.timeout), cwd or "-", stdout_path, "--"] + argv,
            env=dict(os.environ, LC_ALL="C"), check=True, capture_output=True,
            text=True).stdout
        status, wall, user, system, rss = line.split()
        return status, float(wall), float(user), float(system), int(rss)

    def run_shape(self, shape, printer):
        began = time.monotonic()
        size = self.size_of(shape)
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
        work_list = os.path.join(run_dir, "LIST")
        new_file = os.path.join(run_dir, NEW_NAME)
        # Earlier method: the peers read the list and write out, the floor
        # copies the list to out. In place: every tool works on LIST in the
        # run folder (where korvelan.cfg is) and replaces it.
        commands, modes = peer_commands(targets, pat, pat_re, lst)
        commands = {(p, NEW_FILE): argv for p, argv in commands.items()}
        commands[(FLOOR, NEW_FILE)] = floor_command(lst, out)
        for peer, argv in peer_commands(targets, pat, pat_re, "LIST")[0].items():
            commands[(peer, IN_PLACE)] = in_place(argv, to_stdout=True)
        commands[(FLOOR, IN_PLACE)] = in_place(floor_command("LIST", NEW_NAME), to_stdout=False)
        for tool, program in self.korvelan.items():
            commands[(tool, IN_PLACE)] = [program, "LIST"]

        # grep's output, untimed, is what every tool's output is checked against.
        with open(out, "wb") as f:
            subprocess.run(commands[("grep", NEW_FILE)], stdout=f, check=False,
                           env=dict(os.environ, LC_ALL="C"))
        expected = {"peer": Digest.of(out), "korvelan": Digest.of(out, shape.check),
                    FLOOR: Digest.of(lst)}
        kept = os.path.getsize(out) / os.path.getsize(lst)
        os.remove(out)
        made = time.monotonic() - began

        def clear():
            for path in (out, work_list, new_file):
                if os.path.exists(path):
                    os.remove(path)

        def prepare(method):
            """Untimed, before measure's clock starts: the previous output and
            copy removed, the fresh copy made and fsynced with its folder
            (in place), then every dirty page synced (the removals', and
            anything else pending), then the input read once, which dirties
            nothing. The copy is made before the sync, so that none of its
            write-back is left for the timed run."""
            clear()
            if method == IN_PLACE:
                fresh_copy(lst, work_list)
            os.sync()
            warm(work_list if method == IN_PLACE else lst)

        runs = {run: [] for run in self.runs}
        timed_out = set()
        messages = os.path.join(work, "messages")
        rounds_s = []
        order = random.Random(self.args.seed)
        for round_ in range(self.args.rounds):
            round_began = time.monotonic()
            if self.args.shuffle:
                this_round = order.sample(self.runs, len(self.runs))
            else:
                start = round_ % len(self.runs)
                this_round = self.runs[start:] + self.runs[:start]
            for run in this_round:
                if run in timed_out:
                    continue
                tool, method = run
                prepare(method)
                if method == IN_PLACE:
                    result, cwd = work_list, run_dir
                    stdout_path = messages if tool in self.korvelan else os.devnull
                else:
                    result, cwd, stdout_path = out, None, (os.devnull if tool == FLOOR else out)
                status, wall, user, system, rss = self.timed(commands[run], cwd, stdout_path)
                if status == "timeout":
                    printer(f"  {shape.name}: {label(run)} ran over {self.args.timeout} s; "
                            "left out of the later rounds")
                    timed_out.add(run)
                    continue
                self.verify(shape, run, status, result, expected, messages, full=round_ == 0)
                runs[run].append((wall, user + system, rss, user, system))
            rounds_s.append(time.monotonic() - round_began)
        clear()
        if not self.args.keep:
            shutil.rmtree(work)

        # A run stopped in any round has no figure: its other rounds would
        # give a median of its fast runs only. A run left out
        # (--only-korvelan) has none either.
        summary = {run: SKIPPED for run in RUNS}
        for run, r in runs.items():
            summary[run] = summarize([] if run in timed_out else r, len(r), run in timed_out)
        result = {"shape": shape, "size": size, "kept": kept, "tools": summary,
                  "runs": self.runs,
                  "modes": modes, "targets": targets, "made": made, "rounds_s": rounds_s,
                  "took": time.monotonic() - began}
        result.update(ratios(summary))
        self.results.append(result)
        return result

    def verify(self, shape, run, status, result, expected, messages, full):
        tool, method = run
        if tool in self.korvelan:
            with open(messages, "rb") as f:
                said = f.read()
            if status != "10" or b"KORVELAN finished" not in said:
                sys.exit(f"{shape.name}: {tool} exit status {status}: {said.decode(errors='replace')}")
            want = expected["korvelan"]
        elif method == IN_PLACE:
            # The shell's status: the tool's, or mv's once the tool exited 0.
            if status == "1":
                sys.exit(f"{shape.name}: {tool} in place: exit status 1 (for a peer: no line "
                         "kept), so the command's && left the list unreplaced")
            if status != "0":
                sys.exit(f"{shape.name}: {tool} in place: exit status {status}")
            want = expected[FLOOR if tool == FLOOR else "peer"]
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
                sys.exit(f"{shape.name}: {label(run)}'s output ({got[1]} bytes) differs from "
                         f"what grep's output says it should be ({want[1]} bytes)")
        elif os.path.getsize(result) != want[1]:
            sys.exit(f"{shape.name}: {label(run)}'s output has {os.path.getsize(result)} bytes, "
                     f"not {want[1]}")


def div(a, b):
    return a / b if b and math.isfinite(b) else math.nan


def ratios(s):
    def wall(tool, method=IN_PLACE):
        return s[(tool, method)]["wall"]

    def cpu(tool, method=IN_PLACE):
        return s[(tool, method)]["cpu"]

    fastest = min(PEERS, key=wall)
    thriftiest = min(PEERS, key=cpu)
    fastest_new = min(PEERS, key=lambda p: wall(p, NEW_FILE))
    peer, peer_cpu, peer_new = wall(fastest), cpu(thriftiest), wall(fastest_new, NEW_FILE)
    floor, floor_new = wall(FLOOR), wall(FLOOR, NEW_FILE)
    return {
        "fastest_peer": fastest,
        "thriftiest_peer": thriftiest,
        "fastest_peer_new": fastest_new,
        "k86_peer": div(wall("KRVL86"), peer),
        "k286_peer": div(wall("KRVL286"), peer),
        "k86_cpu": div(cpu("KRVL86"), peer_cpu),
        "k286_cpu": div(cpu("KRVL286"), peer_cpu),
        "k86_floor": div(wall("KRVL86"), floor),
        "k286_floor": div(wall("KRVL286"), floor),
        "k286_k86": div(wall("KRVL286"), wall("KRVL86")),
        "floor_peer": div(floor, peer),
        "k86_peer_new": div(wall("KRVL86"), peer_new),
        "k286_peer_new": div(wall("KRVL286"), peer_new),
        "k286_floor_new": div(wall("KRVL286"), floor_new),
        "peer_in_place_new": div(peer, peer_new),
        "floor_in_place_new": div(floor, floor_new),
    }


# The ratio keys of each build.
KEY = {"KRVL86": "k86", "KRVL286": "k286"}


def floor_goal_text(tool):
    g = FLOOR_GOAL[tool]
    if len(set(g.values())) == 1:
        return f"{tool} <= {g['other']:.2f} x floor"
    return (f"{tool} <= {g['realistic CR LF']:.2f} (realistic CR LF, LF only), "
            f"{g['other']:.2f} (other) x floor")


def peer_wall_limit(r):
    """The wall goal over the fastest peer, or None where the floor is too
    close to that peer for it to be judged."""
    return PEER_WALL_GOAL if r["floor_peer"] <= PEER_WALL_WHERE else None


def floor_limit(tool, r):
    """The floor goal of `tool` on shape r; None on the shape that changes
    nothing, which has a goal of its own."""
    if r["shape"].name == UNTOUCHED_SHAPE:
        return None
    return FLOOR_GOAL[tool][floor_class(r["shape"])]


def peak_rss(r):
    return max(r["tools"][(k, IN_PLACE)]["rss"] for k in KORVELAN)


# The goals judged on every shape, in the order of the Goals table: a name,
# and what a shape's result is judged by: (value, limit), the limit None
# where the goal does not apply to the shape.
SHAPE_GOALS = [
    (f"KRVL86 wall <= {PEER_WALL_GOAL} x fastest peer (where the floor <= "
     f"{PEER_WALL_WHERE} x it)", lambda r: (r["k86_peer"], peer_wall_limit(r))),
    (f"KRVL286 wall <= {PEER_WALL_GOAL} x fastest peer (where the floor <= "
     f"{PEER_WALL_WHERE} x it)", lambda r: (r["k286_peer"], peer_wall_limit(r))),
    (f"KRVL86 CPU <= {PEER_CPU_GOAL['KRVL86']} x least peer CPU",
     lambda r: (r["k86_cpu"], PEER_CPU_GOAL["KRVL86"])),
    (f"KRVL286 CPU <= {PEER_CPU_GOAL['KRVL286']} x least peer CPU",
     lambda r: (r["k286_cpu"], PEER_CPU_GOAL["KRVL286"])),
    (floor_goal_text("KRVL86"), lambda r: (r["k86_floor"], floor_limit("KRVL86", r))),
    (floor_goal_text("KRVL286"), lambda r: (r["k286_floor"], floor_limit("KRVL286", r))),
    (f"peak RSS <= {RSS_GOAL_MIB:g} MiB", lambda r: (peak_rss(r), RSS_GOAL_MIB)),
]


def goals(r):
    """(name, ratio or value, limit or None) for each goal of one shape."""
    return [(name, *judge(r)) for name, judge in SHAPE_GOALS]


def met(value, limit):
    # NaN (a tool that never finished) is not met; no limit, nothing to meet.
    return limit is None or value <= limit


def all_goals(results):
    """Every goal over the shapes measured: (name, met, [(shape, value, met)], note)."""
    verdicts = []
    for i, (name, _) in enumerate(SHAPE_GOALS):
        cells = []
        for r in results:
            _, value, limit = goals(r)[i]
            if limit is not None:
                cells.append((r["shape"].name, value, met(value, limit)))
        skipped = len(results) - len(cells)
        note = f"not judged on {skipped} of {len(results)} shapes" if skipped else ""
        verdicts.append((name + ", every shape", all(c[2] for c in cells), cells, note))
    for tool in KORVELAN:
        peaks = [r["tools"][(tool, IN_PLACE)]["rss"] for r in results]
        if peaks:
            low, high = min(peaks), max(peaks)
            verdicts.append((f"{tool}'s peak RSS flat: the largest within "
                             f"{round(100 * (RSS_FLAT - 1))} % of the smallest",
                             high <= low * RSS_FLAT, [],
                             f"{low:.2f} to {high:.2f} MiB over the shapes"))
    for r in results:
        if r["shape"].name != UNTOUCHED_SHAPE:
            continue
        cells = [(tool, r[KEY[tool] + "_floor"], met(r[KEY[tool] + "_floor"], UNTOUCHED_GOAL[tool]))
                 for tool in KORVELAN]
        mb = r["size"] / MB
        note = "" if round(mb) == UNTOUCHED_MB else (
            f"measured on a {mb:g} MB list, not the goal's {UNTOUCHED_MB} MB")
        verdicts.append((f"{UNTOUCHED_SHAPE}: {untouched_goal_text()} on a "
                         f"{UNTOUCHED_MB} MB list", all(c[2] for c in cells), cells, note))
    return verdicts


def untouched_goal_text():
    return ", ".join(f"{tool} <= {UNTOUCHED_GOAL[tool]} x floor" for tool in KORVELAN)


def f3(x):
    return "timeout" if math.isinf(x) else "-" if math.isnan(x) else f"{x:.3f}"


def f3r(x):
    return "n/a" if not math.isfinite(x) else f"{x:.3f}"


def f2(x):
    return "n/a" if math.isnan(x) else f"{x:.2f}"


# --- What is printed on screen, and the legend of every column ------------

# A column, its ratio's key, and the limit it is marked against on a shape
# (None: none).
RATIO_COLUMNS = [
    ("86/peer", "k86_peer", peer_wall_limit), ("286/peer", "k286_peer", peer_wall_limit),
    ("86cpu", "k86_cpu", lambda r: PEER_CPU_GOAL["KRVL86"]),
    ("286cpu", "k286_cpu", lambda r: PEER_CPU_GOAL["KRVL286"]),
    ("86/floor", "k86_floor", lambda r: floor_limit("KRVL86", r)),
    ("286/floor", "k286_floor", lambda r: floor_limit("KRVL286", r)),
    ("286/86", "k286_k86", lambda r: None)]


def legend():
    """(column, meaning) for every column that the screen and RESULTS.md show."""
    g86, g286 = FLOOR_GOAL["KRVL86"], FLOOR_GOAL["KRVL286"]
    return [
        ("MB", "the list's size in MB (10^6 bytes); a shape may scale the run's --size"),
        ("kept", "the share of the list's bytes that grep keeps"),
        ("KRVL86", "korvelan's baseline x86-64 build, `korvelan LIST` in a folder holding "
                   "korvelan.cfg: median wall seconds"),
        ("KRVL286", "korvelan's x86-64-v3 build, the same"),
        ("grep, rg, ugrep", "the peers as a user runs them to replace the list, "
                            "`LC_ALL=C grep -avF -f targets LIST > o && mv o LIST` (rg and ugrep "
                            "with their flags, bench/NOTES.md): median wall seconds, the shell "
                            "and mv included"),
        ("floor", "copying without filtering, `dd if=LIST of=o bs=64K conv=fsync && mv o LIST`: "
                  "median wall seconds"),
        ("86/peer", f"KRVL86's wall time over the fastest peer's (goal <= {PEER_WALL_GOAL} "
                    f"where the floor's is <= {PEER_WALL_WHERE} x that peer's; elsewhere the "
                    "disk's cache flush leaves no room for it)"),
        ("286/peer", "the same for KRVL286"),
        ("86cpu", "KRVL86's CPU time (user + system) over the least CPU time of the three "
                  f"peers (goal <= {PEER_CPU_GOAL['KRVL86']})"),
        ("286cpu", f"the same for KRVL286 (goal <= {PEER_CPU_GOAL['KRVL286']})"),
        ("86/floor", f"KRVL86's wall time over the floor's (goal <= {g86['other']:.2f} on "
                     f"every shape that changes the list; on {UNTOUCHED_SHAPE} <= "
                     f"{UNTOUCHED_GOAL['KRVL86']} on a {UNTOUCHED_MB} MB list)"),
        ("286/floor", f"the same for KRVL286 (goal <= {g286['realistic CR LF']:.2f} on "
                      f"realistic CR LF and LF-only lists, {g286['other']:.2f} on the other "
                      f"shapes that change the list; on {UNTOUCHED_SHAPE} <= "
                      f"{UNTOUCHED_GOAL['KRVL286']} on a {UNTOUCHED_MB} MB list)"),
        ("286/86", "KRVL286's wall time over KRVL86's (no goal: they must behave alike, "
                   "and KRVL286 is the faster)"),
        ("RSS", f"the larger peak RSS of the two builds, MiB (goal <= {RSS_GOAL_MIB:g}, and "
                "flat over the shapes)"),
        ("took", "seconds the harness spent on the shape: making and checking the list, "
                 "copying, syncing, every round"),
        ("*", "marks a ratio or a figure that misses its goal"),
        ("not in place", "the line under each shape, the earlier method for comparison: the "
                         "peers write `> o` and nothing is renamed or synced, dd syncs its copy "
                         "and renames nothing; 86/peer, 286/peer and 286/floor there are the "
                         "same korvelan runs over these figures"),
    ]


class Screen:
    def __init__(self, shapes):
        self.width = max([len("shape")] + [len(s.name) for s in shapes])

    def header(self):
        # A ratio's column holds a mark for a missed goal behind it.
        return (f"{'shape':{self.width}} {'MB':>6} {'kept':>6} " +
                " ".join(f"{t:>7}" for t in TOOLS) + " | " +
                " ".join(f"{c:>8} " for c, _, _ in RATIO_COLUMNS) + f"{'RSS':>5} {'took':>5}")

    def lines(self, r):
        t = r["tools"]

        def mark(value, limit):
            return f"{f2(value)}{' ' if met(value, limit) else '*'}"

        cells = []
        for _, key, limit in RATIO_COLUMNS:
            if r["shape"].name == UNTOUCHED_SHAPE and key in ("k86_floor", "k286_floor"):
                cells.append(f"{mark(r[key], UNTOUCHED_GOAL[KORVELAN[key == 'k286_floor']]):>9}")
            else:
                cells.append(f"{mark(r[key], limit(r)):>9}")
        rss = peak_rss(r)
        first = (f"{r['shape'].name:{self.width}} {r['size'] / MB:6.1f} "
                 f"{100 * r['kept']:5.1f}% " +
                 " ".join(f"{f3(t[(x, IN_PLACE)]['wall']):>7}" for x in TOOLS) + " | " +
                 " ".join(cells) + f" {f2(rss)}{' ' if met(rss, RSS_GOAL_MIB) else '*'}"
                 f"{r['took']:5.0f}")
        blank = " " * 7
        second = (f"{'  not in place':{self.width + 15}} {blank} {blank} " +
                  " ".join(f"{f3(t[(x, NEW_FILE)]['wall']):>7}" for x in PEERS + [FLOOR]) +
                  " | " + f"{f2(r['k86_peer_new']):>8}  {f2(r['k286_peer_new']):>8}  " +
                  " " * 30 + f"{f2(r['k286_floor_new']):>8}")
        return [first, second]


def quick_warning(args):
    if not args.quick:
        return []
    return [f"A QUICK RUN IS A SMOKE TEST of the harness ({args.size:g} MB lists, "
            f"{args.rounds} rounds), not a measurement: on small lists the fixed costs of a run "
            "(starting a program, syncing, renaming) and the machine's noise outweigh the "
            "filtering, so the ratios mislead (KRVL286 can look slower than KRVL86, and "
            "`small` is a twentieth of the size). The goals are for 100 MB lists: judge them "
            f"on a full run. A quick run takes {QUICK_TAKES} on the machine of bench/NOTES.md."]


def wrap(text, indent="", width=100):
    """text in lines of at most width, a `code span` never cut; the lines
    after the first indented two more."""
    lines, line = [], indent
    for word in re.findall(r"`[^`]*`\S*|\S+", text):
        if len(line) + len(word) + 1 > width and line.strip():
            lines.append(line.rstrip())
            line = indent + "  "
        line += word + " "
    lines.append(line.rstrip())
    return lines


def print_goals(bench, printer):
    a = bench.args
    printer(f"Goals, on the in-place figures ({a.size:g} MB lists, medians of {a.rounds} "
            "rounds; the goals are for 100 MB lists):")
    for name, ok, cells, note in all_goals(bench.results):
        missed = [f"{shape} {f2(value)}" for shape, value, good in cells if not good]
        text = name
        if missed:
            text += f": missed on {len(missed)} of {len(cells)}: " + ", ".join(missed)
        if note:
            text += f" ({note})"
        for i, line in enumerate(wrap(text, " " * 10)):
            printer(f"  {'met' if ok else 'NOT MET':7} {line.strip()}" if i == 0 else line)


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
                            ["ugrep", "--version"], ["dd", "--version"], ["mv", "--version"])]
    shell = os.path.realpath(shutil.which("sh") or "sh")
    return {
        "cpu": f"{cpu}, {os.cpu_count()} CPUs, {mem}",
        "kernel": f"Linux {platform.release()}",
        "fs": f"{fs[0]} ({fs[1]}, {fs[2]})" if len(fs) == 3 else "unknown",
        "versions": versions + [f"sh is {shell}"],
        "commit": commit + (" with uncommitted changes" if dirty else ""),
    }


def table(header, rows, text_columns=1):
    """A Markdown table, its first text_columns left-aligned, the rest
    (figures) right-aligned."""
    return (["| " + " | ".join(header) + " |",
             "|" + "---|" * text_columns + "---:|" * (len(header) - text_columns)] +
            ["| " + " | ".join(row) + " |" for row in rows])


def write_results(bench, folder, started, took, load_before, load_after, info):
    a = bench.args
    results = bench.results
    lines = ["# Benchmark results", ""]
    if a.note:
        lines += [f"**{a.note}**", ""]
    if a.quick:
        lines += ["**" + quick_warning(a)[0] + "**", ""]
    elif a.size < 50:
        lines += [f"**At {a.size:g} MB the fixed costs of a run (starting, syncing, renaming) "
                  "weigh heavily: the goals are for 100 MB lists.**", ""]
    lines += [
        f"Made by `{shlex.join(['python3', 'bench/run.py'] + sys.argv[1:])}` on {started}, at "
        f"korvelan {info['commit']}, in {took / 60:.1f} minutes: {a.size:g} MB lists (a shape "
        f"may scale it), seed {a.seed}, {a.rounds} rounds with the runs in alternation, median "
        "wall and CPU time, peak RSS the largest of the rounds.",
        "",
        f"- Machine: {info['cpu']}; {info['kernel']}; lists on {info['fs']}; "
        f"load average {load_before} before, {load_after} after.",
        f"- Peers: {'; '.join(info['versions'])}.",
        "- In place (the goals' figures): every tool runs on a fresh copy `LIST` of the list, "
        "made before the clock starts, in a folder with `korvelan.cfg`, and replaces it. "
        "KRVL86 and KRVL286 are `korvelan LIST`; grep is `sh -c 'grep -avF -f targets LIST "
        f"> {NEW_NAME} && mv {NEW_NAME} LIST'` with `LC_ALL=C`; rg is the same with `rg "
        "--no-config -a -vF -N --no-filename --color=never -f targets LIST`, ugrep with "
        f"`ugrep -a -vF -f targets LIST`; the floor is `sh -c 'dd if=LIST of={NEW_NAME} "
        f"bs=64K conv=fsync && mv {NEW_NAME} LIST'`. The time is the whole command's, the "
        "shell, mv and the freeing of the replaced list included, as a user pays them.",
        "- Not in place (the earlier method, for comparison): the peers read the list and "
        "write `> out`, which nothing syncs or renames; the floor is `dd if=list of=out "
        "bs=64K conv=fsync`. korvelan's figures are the same runs in both tables.",
        "- Where a peer cannot read the targets as fixed strings, the shape's table says what "
        "it got instead. On every shape, every output was checked against grep's, byte for "
        "byte (korvelan's as the DOS text it writes).",
        "- How it is measured and what limits it: [NOTES.md](NOTES.md).",
        "",
        "The columns:",
        "",
    ]
    lines += table(["column", "meaning"], [(c, m) for c, m in legend()], text_columns=2)
    lines += ["", "## Summary, in place", "",
              "Median wall seconds, every tool replacing its list; the ratios are against the "
              "fastest peer's, the floor's and KRVL86's wall time.", ""]
    rows = []
    for r in results:
        t = r["tools"]
        rows.append([r["shape"].name, f"{r['size'] / MB:.1f}", f"{100 * r['kept']:.1f} %"] +
                    [f3(t[(x, IN_PLACE)]["wall"]) for x in TOOLS] +
                    [f2(r[k]) for k in ("k86_peer", "k286_peer", "k86_floor", "k286_floor",
                                        "k286_k86")])
    lines += table(["shape", "MB", "kept"] + TOOLS +
                   ["86/peer", "286/peer", "86/floor", "286/floor", "286/86"], rows)
    lines += ["", "CPU seconds (user + system), the work without the wait for the disk; the "
              "peers' and the floor's include the shell's and mv's. The ratios are against the "
              "least CPU time of the three peers.", ""]
    rows = [[r["shape"].name] + [f3(r["tools"][(x, IN_PLACE)]["cpu"]) for x in TOOLS] +
            [f2(r["k86_cpu"]), f2(r["k286_cpu"])] for r in results]
    lines += table(["shape"] + TOOLS + ["86cpu", "286cpu"], rows)
    lines += ["", "## Summary, not in place (the earlier method)", "",
              "Median wall seconds of the peers writing a new file that nothing syncs or "
              "renames, and of dd syncing its copy without renaming it; korvelan's runs are "
              "the same as above. The last two columns are the in-place figure over this one, "
              "for the fastest peer and for the floor: what replacing the list costs them.", ""]
    rows = []
    for r in results:
        t = r["tools"]
        rows.append([r["shape"].name] + [f3(t[(x, IN_PLACE)]["wall"]) for x in KORVELAN] +
                    [f3(t[(x, NEW_FILE)]["wall"]) for x in PEERS + [FLOOR]] +
                    [f2(r[k]) for k in ("k86_peer_new", "k286_peer_new", "k286_floor_new",
                                        "peer_in_place_new", "floor_in_place_new")])
    lines += table(["shape"] + KORVELAN + PEERS + [FLOOR] +
                   ["86/peer", "286/peer", "286/floor", "peer in place / not",
                    "floor in place / not"], rows)
    lines += ["", "![wall time relative to the fastest peer, in place](shapes.svg)", "",
              "## Goals", "",
              f"On the in-place figures: medians of {a.rounds} alternating rounds, both builds "
              "unless named. A cell gives the ratio (or the MiB) it is judged by; one in "
              "parentheses alone is not judged on that shape (the goal is another there, or "
              "the floor leaves it no room).", ""]
    rows = []
    for r in results:
        cells = [r["shape"].name]
        for _, value, limit in goals(r):
            cells.append(f"({f2(value)})" if limit is None else
                         f"met ({value:.2f})" if met(value, limit) else
                         f"**missed** ({f2(value)})")
        rows.append(cells)
    lines += table(["shape"] + [name for name, _ in SHAPE_GOALS], rows,
                   text_columns=len(SHAPE_GOALS) + 1)
    lines.append("")
    verdicts = all_goals(results)
    for name, ok, cells, note in verdicts:
        missed = [f"{shape} ({f2(value)})" for shape, value, good in cells if not good]
        text = f"- {'met' if ok else '**not met**'}: {name}"
        if missed:
            text += f"; missed on {len(missed)} of {len(cells)}: {', '.join(missed)}"
        elif name.startswith(UNTOUCHED_SHAPE):
            text += "; " + ", ".join(f"{tool} {f2(value)}" for tool, value, _ in cells)
        if note:
            text += f" ({note})"
        lines.append(text)
    lines += ["", f"{sum(v[1] for v in verdicts)} of {len(verdicts)} goals met.", "",
              "## The shapes", ""]
    rows = []
    for r in results:
        shown = ", ".join(show_target(t) for t in r["targets"][:4])
        more = f" and {len(r['targets']) - 4} more" if len(r["targets"]) > 4 else ""
        shape = r["shape"]
        rows.append([shape.name, "CR LF" if shape.breaks == "crlf" else "LF only",
                     f"{floor_class(shape)}, " + (
                         "untouched goal" if shape.name == UNTOUCHED_SHAPE else
                         f"{FLOOR_GOAL['KRVL86'][floor_class(shape)]:.2f} / "
                         f"{FLOOR_GOAL['KRVL286'][floor_class(shape)]:.2f}"),
                     shape.about, f"{len(r['targets'])}: {shown}{more}"])
    lines += table(["shape", "line breaks", "floor goal (86 / 286)", "list", "targets"], rows,
                   text_columns=5)
    lines += ["", "## Per shape", ""]
    for r in results:
        t = r["tools"]
        lines += [f"### {r['shape'].name}", "",
                  f"{r['shape'].about}. {r['size'] / MB:.1f} MB, {100 * r['kept']:.1f} % of "
                  f"the bytes kept; the fastest peer in place is {r['fastest_peer']}, the one "
                  f"of least CPU {r['thriftiest_peer']}. The harness took {r['took']:.1f} s on "
                  f"it: {r['made']:.1f} s making and checking the list, then "
                  f"{', '.join(f'{x:.1f}' for x in r['rounds_s'])} s for the rounds (the first "
                  "hashes every output, the others compare sizes).", ""]
        odd = [f"{p} got {m}" for p, m in r["modes"].items() if m != "-F"]
        if odd:
            lines += ["Peers' targets: " + "; ".join(odd) + ".", ""]
        lines += ["Each run against the fastest peer, the floor and the least peer CPU of its "
                  "own method (korvelan's runs are in place).", ""]
        rows = []
        for run in r["runs"]:
            tool, method = run
            s = t[run]
            peer = t[(r["fastest_peer"] if method == IN_PLACE else r["fastest_peer_new"],
                      method)]["wall"]
            least = min(t[(p, method)]["cpu"] for p in PEERS)
            rows.append([tool, method, f3(s["wall"]), f3(s["cpu"]), f2(s["rss"]),
                         f2(div(s["wall"], peer)), f2(div(s["wall"], t[(FLOOR, method)]["wall"])),
                         f2(div(s["cpu"], least)), str(s["runs"])])
        lines += table(["tool", "method", "wall s", "CPU s", "peak RSS MiB", "vs fastest peer",
                        "vs floor", "CPU vs least peer CPU", "runs"], rows, text_columns=2)
        lines.append("")
    if bench.ab:
        lines += [f"## Against {bench.against['label']}", "", ab_intro(bench), ""]
        lines += ab_table(bench) + [""]
    with open(os.path.join(folder, "RESULTS.md"), "w") as f:
        f.write("\n".join(lines))


# --- The A/B against another revision (--against) -------------------------

AB_FIGURES = ["wall", "user", "system"]


def ab_ratio(r, new, old, figure):
    t = r["tools"]
    return div(t[(new, IN_PLACE)][figure], t[(old, IN_PLACE)][figure])


def geomean(values):
    values = [v for v in values if math.isfinite(v) and v > 0]
    return math.exp(sum(map(math.log, values)) / len(values)) if values else math.nan


def ab_table(bench):
    """The A/B table in Markdown: for each shape and build, the current and
    REV's medians and their ratio, in wall, user and system time; then the
    geometric mean of each ratio over the shapes."""
    a = bench.against
    header = ["shape", "build"]
    for figure in AB_FIGURES:
        header += [f"{figure} now", f"{figure} {a['label']}", f"{figure} now/old"]
    rows = []
    for r in bench.results:
        t = r["tools"]
        for new, old in bench.ab:
            row = [r["shape"].name, new]
            for figure in AB_FIGURES:
                row += [f3(t[(new, IN_PLACE)][figure]), f3(t[(old, IN_PLACE)][figure]),
                        f3r(ab_ratio(r, new, old, figure))]
            rows.append(row)
    if len(bench.results) > 1:
        for new, old in bench.ab:
            row = ["geometric mean", new]
            for figure in AB_FIGURES:
                row += ["", "", f3r(geomean(ab_ratio(r, new, old, figure)
                                            for r in bench.results))]
            rows.append(row)
    return table(header, rows, text_columns=2)


def ab_intro(bench):
    a, args = bench.against, bench.args
    rounds = set(r["tools"][(new, IN_PLACE)]["runs"] for r in bench.results for new, _ in bench.ab)
    return (f"Against {a['label']} (commit {a['commit'][:12]}), built alike in "
            f"{os.path.dirname(os.path.dirname(a['programs']['KRVL86']))}: median seconds of "
            f"{args.rounds} rounds ({'shuffled' if args.shuffle else 'alternating'}, "
            f"{'korvelan alone' if args.only_korvelan else 'with the peers and the floor'}), "
            f"each run on a fresh copy of the list fsynced before the clock started; "
            f"{', '.join(map(str, sorted(rounds)))} runs each. now/old is the current median "
            "over REV's: below 1, the current code is faster.")


def ab_screen_lines(bench, r):
    lines = []
    for new, old in bench.ab:
        t = r["tools"]
        cells = [f"{figure} {f3(t[(new, IN_PLACE)][figure])}/{f3(t[(old, IN_PLACE)][figure])} "
                 f"= {f3r(ab_ratio(r, new, old, figure))}" for figure in AB_FIGURES]
        lines.append(f"  {new:7} now/{bench.against['label']}: " + ", ".join(cells))
    return lines


def write_ab(bench, folder, started, took, load_before, load_after, info):
    a = bench.args
    lines = ["# A/B against " + bench.against["label"], ""]
    if a.note:
        lines += [f"**{a.note}**", ""]
    lines += [f"Made by `{shlex.join(['python3', 'bench/run.py'] + sys.argv[1:])}` on {started}, "
              f"at korvelan {info['commit']}, in {took / 60:.1f} minutes: {a.size:g} MB lists (a "
              f"shape may scale it), seed {a.seed}.", "",
              f"- Machine: {info['cpu']}; {info['kernel']}; lists on {info['fs']}; "
              f"load average {load_before} before, {load_after} after.", "",
              ab_intro(bench), ""] + ab_table(bench) + [""]
    with open(os.path.join(folder, "AB.md"), "w") as f:
        f.write("\n".join(lines))


def show_target(t):
    text = "".join(chr(b) if 32 <= b < 127 and chr(b) not in "`|\\" else f"\\x{b:02X}" for b in t)
    return f"`{text}`" if len(text) <= 24 else f"`{text[:21]}...`"


COLORS = {"KRVL86": "#4e79a7", "KRVL286": "#f28e2b", "grep": "#59a14f", "rg": "#b07aa1",
          "ugrep": "#edc948", FLOOR: "#bab0ac"}


def write_plot(results, path):
    """Per shape, each tool's in-place wall time over the fastest peer's, on a log scale."""
    bar, gap, left, top, right = 7, 10, 120, 50, 60
    group = bar * len(TOOLS) + gap
    plot_width = 560
    height = top + group * len(results) + 50

    def ratio(r, tool):
        return div(r["tools"][(tool, IN_PLACE)]["wall"],
                   r["tools"][(r["fastest_peer"], IN_PLACE)]["wall"])

    values = [ratio(r, t) for r in results for t in TOOLS]
    values = [v for v in values if math.isfinite(v) and v > 0] or [1]
    lo = 10 ** math.floor(math.log10(min(min(values), 0.5)))
    hi = 10 ** math.ceil(math.log10(max(max(values), 2)))

    def x(v):
        v = min(max(v, lo), hi)
        return left + plot_width * (math.log10(v) - math.log10(lo)) / (math.log10(hi) - math.log10(lo))

    svg = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{left + plot_width + right}" '
           f'height="{height}" font-family="sans-serif" font-size="11">',
           '<rect width="100%" height="100%" fill="white"/>',
           f'<text x="{left}" y="18" font-size="13">Wall time over the fastest peer\'s, each '
           'tool replacing its list in place</text>',
           f'<text x="{left}" y="33">(log scale; left of the line is faster; floor: dd with '
           'fsync, then mv)</text>']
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
        for i, tool in enumerate(TOOLS):
            v = ratio(r, tool)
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
    parser.add_argument("--quick", action="store_true",
                        help=f"smoke test, 5 MB and 3 rounds, {QUICK_TAKES}: its "
                             "small lists mislead")
    parser.add_argument("--timeout", type=int, default=120,
                        help="seconds before one run is stopped and its tool left out")
    parser.add_argument("--seed", type=int, default=1993)
    parser.add_argument("--results", help="folder for RESULTS.md and shapes.svg (default: "
                        "bench/ for a full run, else the scratch folder)")
    parser.add_argument("--note", help="a line to put at the top of RESULTS.md")
    parser.add_argument("--keep", action="store_true", help="keep each shape's files")
    parser.add_argument("--list", action="store_true", help="print the shapes and stop")
    parser.add_argument("--against", metavar="REV",
                        help="also run git revision REV's two programs, built in the scratch "
                             "folder (kept for the next run), and report the new-to-old ratios")
    parser.add_argument("--only-korvelan", action="store_true",
                        help="with --against: leave out the peers and the floor, and write "
                             "AB.md alone")
    parser.add_argument("--shuffle", action="store_true",
                        help="each round in an order of its own, at random (seeded by --seed), "
                             "instead of one run further on each round")
    args = parser.parse_args()
    if args.only_korvelan and not args.against:
        parser.error("--only-korvelan compares korvelan with REV: it needs --against REV")
    args.size = args.size if args.size is not None else (5 if args.quick else 100)
    args.rounds = args.rounds if args.rounds is not None else (3 if args.quick else 7)

    bench = Bench(args)
    if args.list:
        for s in bench.shapes:
            print(f"{s.name:17} {s.breaks:5} x{s.scale:<5g} {s.kind:9} {s.about}")
        return
    shapes = bench.selected()
    # At most three lists' worth at once: the list, the fresh copy and
    # korvelan's temporary file or a peer's or dd's output (a little more on
    # LF-only lists, where korvelan's copy gains a CR a line); the earlier
    # method needs two. Four leaves room for blocks not yet freed. Kept
    # shapes leave their list behind.
    sizes = [bench.size_of(s) for s in shapes]
    need = 4 * max(sizes) + (sum(sizes) if args.keep else 0)
    free = shutil.disk_usage(bench.scratch).free
    if free < need:
        sys.exit(f"{bench.scratch} has {free / MB:.0f} MB free; this run needs {need / MB:.0f} MB")
    full = not args.shapes and not args.quick and not args.only_korvelan
    folder = os.path.abspath(args.results or (HERE if full else bench.scratch))
    os.makedirs(folder, exist_ok=True)

    def printer(line):
        print(line, flush=True)

    screen = Screen(shapes)
    printer(f"korvelan benchmark: {len(shapes)} shapes, {args.size:g} MB lists, {args.rounds} "
            f"rounds, in {bench.scratch} ({need / MB:.0f} MB free needed)")
    for text in quick_warning(args):
        for line in wrap(text):
            printer(line)
    if args.only_korvelan:
        for line in wrap("korvelan alone, the current programs and REV's: for each shape and "
                         "build, median seconds now/REV = the ratio, in wall, user and system "
                         "time."):
            printer(line)
    else:
        for line in wrap("Each shape's line gives median wall seconds, every tool replacing a "
                         "fresh copy of the list in place, and ratios to the goals"
                         + (", then the current builds' medians over REV's" if args.against
                            else "") + ". The columns:"):
            printer(line)
        for column, meaning in legend():
            for i, line in enumerate(wrap(meaning, " " * 18, 100)):
                printer(f"  {column:15} {line.strip()}" if i == 0 else line)
        printer("")
        printer(screen.header())

    started = time.strftime("%Y-%m-%d %H:%M")
    info = machine(bench.scratch)  # before the run: the commit measured
    load_before = open("/proc/loadavg").read().split()[0]
    began = time.monotonic()
    for shape in shapes:
        r = bench.run_shape(shape, printer)
        if args.only_korvelan:
            printer(f"{shape.name}, {r['size'] / MB:g} MB:")
        else:
            for line in screen.lines(r):
                printer(line)
        for line in ab_screen_lines(bench, r):
            printer(line)
    took = time.monotonic() - began
    load_after = open("/proc/loadavg").read().split()[0]
    wrote = []
    if not args.only_korvelan:
        write_results(bench, folder, started, took, load_before, load_after, info)
        write_plot(bench.results, os.path.join(folder, "shapes.svg"))
        wrote += ["RESULTS.md", "shapes.svg"]
        printer("(* misses its goal; the columns are explained at the top and in RESULTS.md)")
        printer("")
        print_goals(bench, printer)
        printer("")
    if bench.ab:
        write_ab(bench, folder, started, took, load_before, load_after, info)
        wrote.append("AB.md")
        for line in wrap(ab_intro(bench)):
            printer(line)
        for line in ab_table(bench):
            printer(line)
        printer("")
    for text in quick_warning(args):
        for line in wrap(text):
            printer(line)
    printer(f"{len(shapes)} shapes in {took:.0f} s ({took / 60:.1f} min); wrote "
            f"{', '.join(wrote)} in {folder}")


if __name__ == "__main__":
    main()
