// Runs a built korvelan (the one KORVELAN_PROGRAM names) through what can
// happen to a process: signals, SIGKILL at random moments, and other runs
// in the same directory at the same time. CTest runs this once per
// deliverable.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "generator.h"
#include "gtest/gtest.h"
#include "messages.h"
#include "patience.h"
#include "reference.h"
#include "support.h"

namespace korvelan::testing {
namespace {

void SleepFor(double seconds) {
  const struct timespec pause = {
      static_cast<time_t>(seconds),
      static_cast<long>((seconds - static_cast<time_t>(seconds)) * 1e9)};
  ::nanosleep(&pause, nullptr);
}

class InterruptTest : public ::testing::TestWithParam<int> {};

TEST_P(InterruptTest, RemovesTheTempFileAndDiesOfTheSignal) {
  const int signal = GetParam();
  Scratch dir;
  WriteEndlessNulList(dir.At("LIST"));
  dir.Write("korvelan.cfg", std::string("\0\r\n", 3));

  // On a terminal the banner shows at once, so it marks the filtering.
  Child child =
      Spawn(Program(),
            {.cwd = dir.path(), .args = {"LIST"}, .stdout_terminal = true});
  ASSERT_TRUE(ReadUntil(child, "please wait")) << child.output;
  EXPECT_EQ(CopiesIn(dir.path()).size(), 1u);
  ASSERT_EQ(::kill(child.pid, signal), 0);
  const ChildResult run = Finish(child);

  EXPECT_EQ(run.signal, signal) << "dies of the signal, as the shell expects";
  EXPECT_EQ(run.output, kBanner) << "no message after the banner";
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"LIST", "korvelan.cfg"}));
  struct stat st;
  ASSERT_EQ(::stat(dir.At("LIST").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, kEndlessSize);
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptTest,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(sigabbrev_np(info.param));
                         });

// The next run on `dir`/LIST, with a killed run's copy in place, finishes,
// filters the list to `filtered` and leaves no copy.
void ExpectTheNextRunFinishes(const Scratch& dir, const std::string& filtered) {
  const ChildResult next =
      RunProgram(Program(), {.cwd = dir.path(), .args = {"LIST"}});
  EXPECT_EQ(next.output, kFinished);
  EXPECT_TRUE(FileEquals(dir.At("LIST"), filtered));
  EXPECT_EQ(CopiesIn(dir.path()), std::vector<std::string>{});
}

// The sanitized programs are slow, and so are emulated ones (a run takes
// about ten times as long under qemu-user): fewer kills for them.
int KillsToMake() {
#if defined(KORVELAN_SANITIZED)
  return 100;
#else
  return Emulated() ? 100 : 400;
#endif
}

// SIGKILL cannot be caught: whatever moment it strikes, the list must be
// whole, old or new, the run leaves one copy at most, and that copy does
// not stop the next run, which removes it.
TEST(KillTest, ListIsOldOrNewAfterEveryKill) {
  const int kills = KillsToMake();
  Scratch dir;
  const std::string original = RealisticList(20 << 20, 2);
  dir.Write("ORIG", original);
  dir.Write("korvelan.cfg", kRealisticTargetFile);
  struct stat orig;
  ASSERT_EQ(::stat(dir.At("ORIG").c_str(), &orig), 0);
  // Each run gets the old list as a second name of ORIG. korvelan never
  // writes to the list's file, it renames a new one over the name; so a
  // LIST that still is ORIG's file holds the old list, whole.
  const auto fresh_list = [&] {
    ::unlink(dir.At("LIST").c_str());
    return ::link(dir.At("ORIG").c_str(), dir.At("LIST").c_str()) == 0;
  };
  const Launch launch = {
      .cwd = dir.path(), .args = {"LIST"}, .stdout_path = "/dev/null"};

  // A whole run: its result, and how long it takes.
  ASSERT_TRUE(fresh_list());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(RunProgram(Program(), launch).status, 10);
  const double whole = Seconds(std::chrono::steady_clock::now() - start);
  const std::string filtered = dir.Read("LIST");
  ASSERT_FALSE(filtered == original);

  std::mt19937 random(20261220);
  std::uniform_real_distribution<double> moment(0, 1.2 * whole);
  int stale = 0;
  int replaced = 0;
  for (int kill = 0; kill < kills; ++kill) {
    ASSERT_TRUE(fresh_list());
    Child child = Spawn(Program(), launch);
    SleepFor(moment(random));
    ASSERT_EQ(::kill(child.pid, SIGKILL), 0);
    Finish(child);

    struct stat list;
    ASSERT_EQ(::stat(dir.At("LIST").c_str(), &list), 0)
        << "kill " << kill << ": the list is gone";
    const bool old_list = list.st_ino == orig.st_ino;
    ASSERT_TRUE(old_list || FileEquals(dir.At("LIST"), filtered))
        << "kill " << kill << ": the list is torn (" << list.st_size
        << " bytes)";
    replaced += !old_list;
    const std::size_t left = CopiesIn(dir.path()).size();
    ASSERT_LE(left, 1u) << "kill " << kill;
    if (left == 0) continue;
    ++stale;
    SCOPED_TRACE("kill " + std::to_string(kill));
    ExpectTheNextRunFinishes(dir, filtered);
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_TRUE(FileEquals(dir.At("ORIG"), original)) << "the old list changed";
  std::printf(
      "%d kills of a %.0f ms run: %d left the new list, %d a copy that "
      "the next run removed\n",
      kills, whole * 1000, replaced, stale);
}

// Runs in one folder on lists of their own share nothing: all finish.
TEST(ConcurrencyTest, SixRunsInOneDirectoryNeverSpoilAList) {
  constexpr int kRuns = 6;
  constexpr int kRounds = 25;
  Scratch dir;
  const std::string original = RealisticList(4 << 20, 3);
  dir.Write("korvelan.cfg", kRealisticTargetFile);
  const std::string filtered = ReferenceFilter(original, kRealisticTargets);
  for (int round = 0; round < kRounds; ++round) {
    std::vector<Child> children;
    for (int i = 0; i < kRuns; ++i) {
      dir.Write("LIST" + std::to_string(i), original);
    }
    for (int i = 0; i < kRuns; ++i) {
      children.push_back(
          Spawn(Program(),
                {.cwd = dir.path(), .args = {"LIST" + std::to_string(i)}}));
    }
    for (int i = 0; i < kRuns; ++i) {
      const ChildResult run = Finish(children[i]);
      ASSERT_EQ(run.status, 10);
      ASSERT_EQ(run.output, kFinished) << "round " << round << ", run " << i;
      ASSERT_TRUE(SameBytes(dir.Read("LIST" + std::to_string(i)), filtered))
          << "round " << round << ", run " << i;
    }
    ASSERT_EQ(CopiesIn(dir.path()), std::vector<std::string>{})
        << "round " << round;
  }
}

// Two configurations, two directories, one list: the second run waits for
// the first and filters the list the first one left, so that neither
// run's removals are lost.
TEST(ConcurrencyTest, TwoRunsOnOneListFromTwoDirectoriesKeepBothRemovals) {
  constexpr int kRounds = 10;
  Scratch lists, first, second;
  first.Write("korvelan.cfg", "REMOVED\r\n");
  second.Write("korvelan.cfg", "WAREZ\r\n");
  const std::string original = RealisticList(4 << 20, 4);
  const std::string filtered = ReferenceFilter(original, {"REMOVED", "WAREZ"});
  ASSERT_FALSE(filtered == ReferenceFilter(original, {"REMOVED"}));
  ASSERT_FALSE(filtered == ReferenceFilter(original, {"WAREZ"}));
  // The second names it, in half the rounds, through a symbolic link of
  // its own: the list is the file the link names, and the runs meet on it.
  ASSERT_EQ(::symlink(lists.At("LIST").c_str(), second.At("LINK").c_str()), 0);
  for (int round = 0; round < kRounds; ++round) {
    lists.Write("LIST", original);
    Child a =
        Spawn(Program(), {.cwd = first.path(), .args = {lists.At("LIST")}});
    Child b = Spawn(Program(),
                    {.cwd = second.path(),
                     .args = {round % 2 == 0 ? lists.At("LIST") : "LINK"}});
    EXPECT_EQ(Finish(a).output, kFinished) << "round " << round;
    EXPECT_EQ(Finish(b).output, kFinished) << "round " << round;
    ASSERT_TRUE(SameBytes(lists.Read("LIST"), filtered)) << "round " << round;
  }
}

// Why strace cannot stall a run here, or "" where it can.
std::string WhyNoStrace() {
  if (Emulated()) return "strace would trace the emulator";
  if (CommandOutput("command -v strace").empty()) {
    return "strace is not installed";
  }
  return "";
}

// Two runs on one list, each from a folder of its own with a target of its
// own, the first under strace, which holds up some of its calls.
struct StalledPair {
  explicit StalledPair(unsigned seed)
      : original(RealisticList(1 << 20, seed)),
        program(std::filesystem::absolute(Program()).string()) {
    first.Write("korvelan.cfg", "REMOVED\r\n");
    second.Write("korvelan.cfg", "WAREZ\r\n");
    lists.Write("LIST", original);
  }
  // strace's launch of a run from `cwd` on the list, with `options` (the
  // calls it traces and holds up) before the program.
  Launch Traced(const Scratch& cwd, std::vector<std::string> options) const {
    options.insert(options.begin(), "-qq");
    options.push_back(program);
    options.push_back(lists.At("LIST"));
    return {.cwd = cwd.path(), .args = options, .prefix = {"/usr/bin/env"}};
  }
  // Whether the first run's trace holds `call` (a system call's name, or
  // its start: "getrandom(", "rename") `count` times, within a minute:
  // strace writes a call out as it enters it.
  bool Entered(const std::string& call, std::size_t count) const {
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      const std::string text = ReadFile(trace);
      std::size_t n = 0;
      for (std::size_t at = text.find(call); at != std::string::npos;
           at = text.find(call, at + 1)) {
        ++n;
      }
      if (n >= count) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      SleepFor(0.005);  // a poll for the event, bounded above
    }
  }
  // Both finished, and neither's removals nor any other line were lost.
  void ExpectBothKept(Child& stalled, const ChildResult& after) {
    EXPECT_EQ(Finish(stalled).output, kFinished);
    EXPECT_EQ(after.output, kFinished);
    EXPECT_TRUE(SameBytes(lists.Read("LIST"),
                          ReferenceFilter(original, {"REMOVED", "WAREZ"})));
    EXPECT_EQ(lists.Names(), std::vector<std::string>{"LIST"});
  }

  Scratch lists, first, second;
  const std::string original;
  const std::string program;
  const std::string trace = first.At("trace");
};

// A run that stalls between its last look at the list and its rename (its
// rename held up 7 s by strace, longer than the patience; a run stopped
// with Ctrl-Z at that moment is the same) is no reader's lock: the second
// run waits for it, and filters the list it leaves, so that neither run's
// removals are lost, nor uploads.
TEST(ConcurrencyTest, RunStalledBeforeItsRenameIsWaitedFor) {
  if (const std::string why = WhyNoStrace(); !why.empty()) GTEST_SKIP() << why;
  StalledPair runs(13);
  Child stalled =
      Spawn("/usr/bin/strace",
            runs.Traced(runs.first, {"-e", "trace=renameat,renameat2", "-e",
                                     "inject=renameat,renameat2:delay_enter=7s",
                                     "-o", runs.trace}));
  ASSERT_TRUE(runs.Entered("rename", 1)) << "the run never reached its rename";
  const ChildResult after = RunProgram(
      Program(), {.cwd = runs.second.path(), .args = {runs.lists.At("LIST")}});
  runs.ExpectBothKept(stalled, after);
}

// A run stalled after it took the lock and before it claimed the list (its
// key's draw held up 7 s; a run stopped there is the same) looks like a
// reader's lock to a second run, which goes on without it after the
// patience. The first, once it has claimed the list, finds the second's
// claim and takes turns with it; and as its own rename is held up too
// (7 s), long after the second's (4 s), a run that went on unseen would
// put its copy of the old list over the second's removals.
TEST(ConcurrencyTest, RunStalledBeforeItsClaimTakesTurnsWithTheNext) {
  if (const std::string why = WhyNoStrace(); !why.empty()) GTEST_SKIP() << why;
  StalledPair runs(17);
  // The C library draws 8 bytes for itself; the run's key is the second
  // draw.
  Child stalled = Spawn(
      "/usr/bin/strace",
      runs.Traced(runs.first, {"-e", "trace=getrandom,renameat,renameat2", "-e",
                               "inject=getrandom:delay_enter=7s:when=2", "-e",
                               "inject=renameat,renameat2:delay_enter=7s", "-o",
                               runs.trace}));
  ASSERT_TRUE(runs.Entered("getrandom(", 2)) << "the run never drew its key";
  const ChildResult after = RunProgram(
      "/usr/bin/strace",
      runs.Traced(runs.second, {"-o", "/dev/null", "-e",
                                "inject=renameat,renameat2:delay_enter=4s"}));
  runs.ExpectBothKept(stalled, after);
}

// Holds a flock(2) of kind `how` (LOCK_SH or LOCK_EX) on the file at
// `path` for 30 seconds, in a child process, as the user nobody where the
// tests may become nobody: any user who can read a list can lock it.
class LockHolder {
 public:
  LockHolder(const std::string& path, int how) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    const bool as_nobody = CanBecomeNobody();
    const uid_t uid = NobodyUid();
    const gid_t gid = NobodyGid();
    pid_ = ::fork();
    if (pid_ == 0) {
      if (as_nobody && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 ||
                        ::setuid(uid) != 0)) {
        ::_exit(1);
      }
      const int fd = ::open(path.c_str(), O_RDONLY);
      if (fd < 0 || ::flock(fd, how) != 0) ::_exit(1);
      (void)!::write(ready[1], "h", 1);
      ::sleep(30);
      ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    held_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  ~LockHolder() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

// A lock that nobody uses to replace the list never hangs a run: it waits
// for the patience, then goes on without the lock.
TEST(LockTest, AnotherUsersLockDelaysTheRunByThePatienceAlone) {
  const double patience = PATIENCE_MS / 1000.0;
  for (const int how : {LOCK_SH, LOCK_EX}) {
    SCOPED_TRACE(how == LOCK_SH ? "a shared lock" : "an exclusive lock");
    Scratch dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string original = RealisticList(4 << 20, 5);
    dir.Write("LIST", original);
    dir.Write("korvelan.cfg", kRealisticTargetFile);
    const Launch launch = {.cwd = dir.path(), .args = {"LIST"}};
    // The run's own work, without the lock in the way.
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(RunProgram(Program(), launch).output, kFinished);
    const double work = Seconds(std::chrono::steady_clock::now() - start);
    const std::string filtered = dir.Read("LIST");
    dir.Write("LIST", original);

    LockHolder holder(dir.At("LIST"), how);
    ASSERT_TRUE(holder.held());
    start = std::chrono::steady_clock::now();
    const ChildResult run = RunProgram(Program(), launch);
    const double took = Seconds(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(run.output, kFinished);
    EXPECT_TRUE(SameBytes(dir.Read("LIST"), filtered));
    EXPECT_GE(took, patience) << "it did wait";
    // Far below the lock's 30 s, with room for a loaded machine.
    EXPECT_LT(took, patience + 4 * work + 5) << "its work alone took " << work;
  }
}

// Forks a child that becomes the user nobody, says so on a pipe and runs
// `body`; returns its pid once it has.
pid_t ForkAsNobody(const std::function<void()>& body) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const uid_t uid = NobodyUid();
  const gid_t gid = NobodyGid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 ||
        ::setuid(uid) != 0) {
      ::_exit(1);
    }
    (void)!::write(ready[1], "r", 1);
    body();
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  const bool started = pid > 0 && ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  return started ? pid : -1;
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Stops a child when the test's scope ends, however it ends: a failed
// assertion returns early, and a child left spinning would hold the test's
// output open.
class StopsAtEnd {
 public:
  explicit StopsAtEnd(pid_t pid) : pid_(pid) {}
  ~StopsAtEnd() { Stop(pid_); }
  StopsAtEnd(const StopsAtEnd&) = delete;
  StopsAtEnd& operator=(const StopsAtEnd&) = delete;

 private:
  pid_t pid_;
};

// A writer of `fifo` that tells, on *opened, when its open() returns:
// only when someone opened the FIFO for reading. Its pid, or -1.
pid_t ForkFifoWriter(const std::string& fifo, int* opened) {
  int told[2];
  if (::pipe(told) != 0) return -1;
  const pid_t writer = ::fork();
  if (writer == 0) {
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    (void)!::write(told[1], "o", 1);
    (void)fd;
    ::pause();
    ::_exit(0);
  }
  ::close(told[1]);
  *opened = told[0];
  return writer;
}

// The user nobody, swapping the names `list` and `alt` as fast as they
// can, where `alt` is a second name of `fifo` (or, with `symlink`, a link
// to it), made again whenever a run's rename took it.
pid_t ForkFifoSwapper(const std::string& list, const std::string& alt,
                      const std::string& fifo, bool symlink) {
  return ForkAsNobody([&] {
    for (;;) {
      struct stat at_list;
      struct stat at_alt;
      if (::lstat(list.c_str(), &at_list) == 0 && S_ISREG(at_list.st_mode) &&
          (::lstat(alt.c_str(), &at_alt) != 0 || S_ISREG(at_alt.st_mode))) {
        ::unlink(alt.c_str());
        if ((symlink ? ::symlink(fifo.c_str(), alt.c_str())
                     : ::link(fifo.c_str(), alt.c_str())) != 0) {
          ::_exit(2);
        }
      }
      ::renameat2(AT_FDCWD, list.c_str(), AT_FDCWD, alt.c_str(),
                  RENAME_EXCHANGE);
    }
  });
}

// A user who may write the list's folder swaps the list's name, as fast as
// they can, between their own list and a second name of their FIFO, or a
// link of theirs to it: however the swaps fall between the run's calls, no
// run ever opens the FIFO (it only looks at what the name holds, and then
// opens the file it judged): a writer that waits in open() for the FIFO's
// first reader waits on.
TEST(HostileUserTest, SwappedNameNeverOpensAFifo) {
  if (!CanBecomeNobody()) GTEST_SKIP() << "needs root to become nobody";
  Scratch fifos, lists, dir;
  for (const Scratch* folder : {&fifos, &lists}) {
    ASSERT_EQ(::chown(folder->path().c_str(), NobodyUid(), NobodyGid()), 0);
    ASSERT_EQ(::chmod(folder->path().c_str(), 0755), 0);
  }
  const std::string fifo = fifos.At("FIFO");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  ASSERT_EQ(::chown(fifo.c_str(), NobodyUid(), NobodyGid()), 0);
  dir.Write("korvelan.cfg", kRealisticTargetFile);
  int opened = -1;
  const pid_t writer = ForkFifoWriter(fifo, &opened);
  ASSERT_GT(writer, 0);
  const StopsAtEnd writer_stops(writer);
  const auto fifo_opened = [&] {
    struct pollfd poll_fd = {opened, POLLIN, 0};
    return ::poll(&poll_fd, 1, 0) == 1;
  };
  const std::string list = lists.At("LIST");
  const std::string alt = lists.At("ALT");
  for (const bool symlink : {false, true}) {
    SCOPED_TRACE(symlink ? "a link to the FIFO" : "a second name of the FIFO");
    std::error_code error;
    std::filesystem::remove(list, error);
    std::filesystem::remove(alt, error);
    lists.Write("LIST", RealisticList(200 << 10, 9), 0644);
    ASSERT_EQ(::chown(list.c_str(), NobodyUid(), NobodyGid()), 0);
    const pid_t swapper = ForkFifoSwapper(list, alt, fifo, symlink);
    ASSERT_GT(swapper, 0);
    const StopsAtEnd swapper_stops(swapper);
    // A run that keeps finding the name swapped between its look and its
    // open gives up after the patience, with the list's open message.
    constexpr int kRuns = 12;
    int finished = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRuns; ++i) {
      const ChildResult run =
          RunProgram(Program(), {.cwd = dir.path(), .args = {list}});
      ASSERT_EQ(run.status, 10);
      finished += run.output == kFinished;
      ASSERT_FALSE(fifo_opened()) << "run " << i << " opened the FIFO";
    }
    std::printf("%d of %d runs among the swaps finished, in %.1f s\n", finished,
                kRuns, Seconds(std::chrono::steady_clock::now() - start));
  }
  // The detector works: a reader's open lets the writer's return.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  struct pollfd poll_fd = {opened, POLLIN, 0};
  EXPECT_EQ(::poll(&poll_fd, 1, 10000), 1) << "the writer never noticed";
  ::close(reader);
  ::close(opened);
}

// What the run opens, as the kernel saw it: the list's name, however it
// is swapped, only to look (O_PATH); the file judged is opened through
// its descriptor.
TEST(HostileUserTest, TraceShowsTheListsNameOpenedOnlyToLook) {
  if (const std::string why = WhyNoStrace(); !why.empty()) GTEST_SKIP() << why;
  Scratch dir;
  dir.Write("LIST", RealisticList(1 << 20, 10));
  dir.Write("korvelan.cfg", kRealisticTargetFile);
  const std::string trace = dir.At("trace");
  const ChildResult run = RunProgram(
      "/usr/bin/strace",
      {.cwd = dir.path(),
       .args = {"-f", "-qq", "-e", "trace=open,openat,openat2", "-o", trace,
                std::filesystem::absolute(Program()).string(), "LIST"},
       .prefix = {"/usr/bin/env"}});
  EXPECT_EQ(run.output, kFinished);
  const std::string opens = ReadFile(trace);
  int looks = 0;
  for (std::size_t at = 0; at < opens.size();) {
    const std::size_t end = std::min(opens.find('\n', at), opens.size());
    const std::string line = opens.substr(at, end - at);
    at = end + 1;
    if (line.find("\"LIST\"") == std::string::npos &&
        line.find("\"korvelan.cfg\"") == std::string::npos) {
      continue;
    }
    ++looks;
    EXPECT_NE(line.find("O_PATH"), std::string::npos) << line;
  }
  EXPECT_GE(looks, 2) << opens;
}

// Thirty runs on one list, each from its folder with its own target.
class ThirtyRuns {
 public:
  static constexpr int kRuns = 30;
  ThirtyRuns() {
    for (int i = 0; i < kRuns; ++i) {
      targets_.push_back("GONE" + std::to_string(100 + i));
      folders_.push_back(std::make_unique<Scratch>());
      folders_.back()->Write("korvelan.cfg", targets_.back() + "\r\n");
    }
    for (int line = 0; line < 20000; ++line) {
      list_ += "FILE" + std::to_string(line) + ".ZIP  a game";
      if (line % 7 == 0) list_ += " " + targets_[line % kRuns];
      list_ += "\r\n";
    }
    lists_.Write("LIST", list_);
  }
  const Scratch& lists() const { return lists_; }
  // The list as every run filtered it.
  std::string Filtered() const { return ReferenceFilter(list_, targets_); }
  // Starts them all at once, and checks that each finished.
  void Run() const {
    std::vector<Child> runs;
    for (int i = 0; i < kRuns; ++i) {
      runs.push_back(Spawn(Program(), {.cwd = folders_[i]->path(),
                                       .args = {lists_.At("LIST")}}));
    }
    for (int i = 0; i < kRuns; ++i) {
      EXPECT_EQ(Finish(runs[i]).output, kFinished) << "run " << i;
    }
  }

 private:
  Scratch lists_;
  std::vector<std::unique_ptr<Scratch>> folders_;
  std::vector<std::string> targets_;
  std::string list_;
};

// Runs on one list, each from its folder with its own target, all at once:
// each waits its turn, however many turns come before it, and every
// removal is kept.
TEST(ConcurrencyTest, ThirtyRunsOnOneListKeepEveryRemoval) {
  const ThirtyRuns runs;
  runs.Run();
  EXPECT_TRUE(SameBytes(runs.lists().Read("LIST"), runs.Filtered()));
  EXPECT_EQ(runs.lists().Names(), std::vector<std::string>{"LIST"});
}

// Runs in one directory on lists of their own share its temporary file:
// each waits for the one before to let go of it.
TEST(ConcurrencyTest, TenRunsInOneDirectoryOnTenListsAllFinish) {
  constexpr int kRuns = 10;
  Scratch dir;
  dir.Write("korvelan.cfg", kRealisticTargetFile);
  const std::string original = RealisticList(2 << 20, 6);
  const std::string filtered = ReferenceFilter(original, kRealisticTargets);
  std::vector<Child> runs;
  for (int i = 0; i < kRuns; ++i) {
    dir.Write("LIST" + std::to_string(i), original);
  }
  for (int i = 0; i < kRuns; ++i) {
    runs.push_back(Spawn(
        Program(), {.cwd = dir.path(), .args = {"LIST" + std::to_string(i)}}));
  }
  for (int i = 0; i < kRuns; ++i) {
    EXPECT_EQ(Finish(runs[i]).output, kFinished) << "run " << i;
    EXPECT_TRUE(SameBytes(dir.Read("LIST" + std::to_string(i)), filtered))
        << "run " << i;
  }
  EXPECT_EQ(CopiesIn(dir.path()), std::vector<std::string>{});
}

// The line of a board's upload `n`: one in three holds the target WAREZ
// where `targets`.
std::string Upload(int n, bool targets = true) {
  char line[64];
  std::snprintf(line, sizeof line, "UPLOAD%05d.ZIP  a new game%s\r\n", n,
                targets && n % 3 == 0 ? " WAREZ" : "");
  return line;
}

// A board in a process of its own that appends an upload to the list at
// `path` every `pace` seconds, by open(2), write(2) and close(2), each
// waiting as long as the system makes it (for a run's lease, say); with
// `held` seconds, it first keeps the list open for writing that long and
// appends through that one descriptor meanwhile. Each upload's number and
// when it was made, on the clock that both processes share, come back.
class Board {
 public:
  struct Made {
    int n;
    std::chrono::steady_clock::time_point at;
  };

  Board(const std::string& path, double pace, bool targets, double held = 0) {
    if (::pipe(count_) != 0 || ::pipe(stop_) != 0) return;
    pid_ = ::fork();
    if (pid_ != 0) {
      ::close(count_[1]);
      ::close(stop_[0]);
      return;
    }
    ::close(count_[0]);
    ::close(stop_[1]);
    const auto release =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(held);
    int kept = held > 0 ? ::open(path.c_str(), O_WRONLY | O_APPEND) : -1;
    for (int n = 0;; ++n) {
      struct pollfd told = {stop_[0], POLLIN, 0};
      if (::poll(&told, 1, static_cast<int>(pace * 1000)) != 0) ::_exit(0);
      if (kept >= 0 && std::chrono::steady_clock::now() >= release) {
        ::close(kept);
        kept = -1;
      }
      const std::string line = Upload(n, targets);
      const int fd =
          kept >= 0 ? kept : ::open(path.c_str(), O_WRONLY | O_APPEND);
      if (fd < 0 || ::write(fd, line.data(), line.size()) !=
                        static_cast<ssize_t>(line.size())) {
        ::_exit(1);
      }
      if (fd != kept) ::close(fd);
      const Made made{n, std::chrono::steady_clock::now()};
      (void)!::write(count_[1], &made, sizeof made);
    }
  }
  ~Board() { (void)Stop(); }

  // Stops the board, once it is done with the upload in hand; what it made.
  std::vector<Made> Stop() {
    if (pid_ <= 0) return made_;
    (void)!::write(stop_[1], "s", 1);
    // Read to the end before the wait: a board whose records filled the
    // pipe waits in write(2) for room, and would never see the stop.
    for (Made made; ::read(count_[0], &made, sizeof made) == sizeof made;) {
      made_.push_back(made);
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the board could not append";
    ::close(count_[0]);
    ::close(stop_[1]);
    return made_;
  }

 private:
  pid_t pid_ = -1;
  int count_[2] = {-1, -1};
  int stop_[2] = {-1, -1};
  std::vector<Made> made_;
};

// Whether `rest` is the board's `uploads` (0 to uploads - 1), every one, in
// order: those with a target removed up to the first that is there as it
// came (which reached the new list after the rename), and kept from it on.
::testing::AssertionResult EveryUpload(const std::string& rest, int uploads,
                                       bool targets) {
  std::vector<bool> present(uploads, false);
  int last = -1;
  int first_raw_target = uploads;
  for (std::size_t at = 0; at < rest.size();) {
    int n = -1;
    if (std::sscanf(rest.c_str() + at, "UPLOAD%05d", &n) != 1 || n <= last ||
        n >= uploads ||
        rest.compare(at, Upload(n, targets).size(), Upload(n, targets)) != 0) {
      return ::testing::AssertionFailure()
             << "no upload in order at " << at << ": " << rest.substr(at, 40);
    }
    present[n] = true;
    last = n;
    if (targets && n % 3 == 0) first_raw_target = std::min(first_raw_target, n);
    at += Upload(n, targets).size();
  }
  for (int n = 0; n < uploads; ++n) {
    const bool should = !targets || n % 3 != 0 || n >= first_raw_target;
    if (should && !present[n]) {
      return ::testing::AssertionFailure() << "upload " << n << " is lost";
    }
  }
  return ::testing::AssertionSuccess();
}

// The list `got` is `filtered`, and then every one of the board's
// `uploads` (see EveryUpload).
void ExpectFilteredThenEveryUpload(const std::string& got,
                                   const std::string& filtered,
                                   std::size_t uploads, bool targets) {
  ASSERT_GE(got.size(), filtered.size());
  ASSERT_TRUE(SameBytes(got.substr(0, filtered.size()), filtered));
  EXPECT_TRUE(EveryUpload(got.substr(filtered.size()),
                          static_cast<int>(uploads), targets));
}

// A board that appends an upload every 50 ms, or every 2 ms, to a large
// list never stops a run: it catches up with what was added, at the cost of
// what was added, and every upload is kept: one that comes while the run
// looks at the list for the last time waits, and is filtered with the rest.
// Those after the rename reach the new list as they are.
struct LiveBoard {
  const char* name;
  double pace;
  std::size_t size;  // of the list, in MB
  friend void PrintTo(const LiveBoard& c, std::ostream* os) { *os << c.name; }
};

class LiveBoardTest : public ::testing::TestWithParam<LiveBoard> {};

TEST_P(LiveBoardTest, NeverStopsTheRunAndLosesNoUpload) {
  const LiveBoard& c = GetParam();
#if defined(KORVELAN_SANITIZED)
  const std::size_t size = std::size_t{80} << 20;
#else
  const std::size_t size = Emulated() ? std::size_t{15} << 20 : c.size << 20;
#endif
  Scratch dir;
  const std::string original = RealisticList(size, 8);
  dir.Write("LIST", original);
  dir.Write("korvelan.cfg", kRealisticTargetFile);
  Board board(dir.At("LIST"), c.pace, true);
  const auto start = std::chrono::steady_clock::now();
  const ChildResult run =
      RunProgram(Program(), {.cwd = dir.path(), .args = {"LIST"}});
  const auto end = std::chrono::steady_clock::now();
  const double took = Seconds(end - start);
  const std::vector<Board::Made> made = board.Stop();
  int during = 0;  // uploads made while the run went on
  for (const Board::Made& m : made) during += m.at > start && m.at < end;
  EXPECT_EQ(run.output, kFinished);
  ExpectFilteredThenEveryUpload(dir.Read("LIST"),
                                ReferenceFilter(original, kRealisticTargets),
                                made.size(), true);
  // The run takes several of the board's paces; with none inside it, this
  // test showed nothing.
  EXPECT_GE(during, 1) << "the board appended while the run went on";
  // Far below the overall minute, which a run that read the whole list again
  // at each look used up, and then gave up.
  EXPECT_LT(took, OVERALL_MS / 2000.0);
  std::printf(
      "a %.0f MB list, %zu uploads (%d during the run), the run took "
      "%.2f s\n",
      size / 1e6, made.size(), during, took);
}

INSTANTIATE_TEST_SUITE_P(Paces, LiveBoardTest,
                         ::testing::Values(LiveBoard{"Every50Ms", 0.05, 150},
                                           LiveBoard{"Every2MsOn240Mb", 0.002,
                                                     240}),
                         CaseName<LiveBoard>);

// A board program that keeps the list open for writing across the run, and
// appends through it, is waited for: it would append into the list that is
// replaced. Once it lets go (here after 3 s, within the overall minute) the
// run goes on, and every upload is kept.
TEST(LiveBoardHeldOpenTest, BoardThatHoldsTheListOpenIsWaitedFor) {
  Scratch dir;
  const std::string original = RealisticList(4 << 20, 14);
  dir.Write("LIST", original);
  dir.Write("korvelan.cfg", kRealisticTargetFile);
  Board board(dir.At("LIST"), 0.05, false, 3);
  // Until the board holds the list open: its first upload is made so.
  for (const auto until =
           std::chrono::steady_clock::now() + std::chrono::seconds(10);
       dir.Read("LIST").size() == original.size();) {
    ASSERT_LT(std::chrono::steady_clock::now(), until);
    SleepFor(0.005);  // a poll for the event, bounded above
  }
  const ChildResult run =
      RunProgram(Program(), {.cwd = dir.path(), .args = {"LIST"}});
  // Until the board, done holding the list, has appended by its name
  // again: what it wrote through the descriptor it held is in the list.
  const std::string later = Upload(3 / 0.05 + 10, false);
  for (const auto until =
           std::chrono::steady_clock::now() + std::chrono::seconds(30);
       dir.Read("LIST").find(later) == std::string::npos;) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the board stopped";
    SleepFor(0.01);  // a poll for the event, bounded above
  }
  const std::vector<Board::Made> made = board.Stop();
  EXPECT_EQ(run.output, kFinished);
  ExpectFilteredThenEveryUpload(dir.Read("LIST"),
                                ReferenceFilter(original, kRealisticTargets),
                                made.size(), false);
}

// Thirty runs on one list, each from its folder with its own target, all at
// once, while a board appends every 2 ms: every removal and every upload is
// kept.
TEST(ConcurrencyTest, ThirtyRunsAndABoardEvery2MsKeepEverything) {
  const ThirtyRuns runs;
  Board board(runs.lists().At("LIST"), 0.002, false);
  runs.Run();
  const std::vector<Board::Made> made = board.Stop();
  ExpectFilteredThenEveryUpload(runs.lists().Read("LIST"), runs.Filtered(),
                                made.size(), false);
  EXPECT_EQ(runs.lists().Names(), std::vector<std::string>{"LIST"});
}

// A run that holds the lock and writes nothing (its output held back, as
// it has removed nothing yet), and makes no progress (stopped), is a live
// run all the same: another waits for it for the overall minute, and then
// gives up with a message of its own, the list left to the first; the
// first, let go on, finishes.
TEST(ConcurrencyTest, RunBehindAStoppedRunLeavesTheListToIt) {
  Scratch lists, first, second;
  first.Write("korvelan.cfg", "NOWHERE\r\n");
  second.Write("korvelan.cfg", "WAREZ\r\n");
  // Large enough that the first run is still reading when it is stopped.
  const std::string original = RealisticList(100 << 20, 11);
  lists.Write("LIST", original);
  Child a = Spawn(Program(), {.cwd = first.path(),
                              .args = {lists.At("LIST")},
                              .stdout_terminal = true});
  ASSERT_TRUE(ReadUntil(a, "please wait"));
  ASSERT_EQ(::kill(a.pid, SIGSTOP), 0);
  const auto start = std::chrono::steady_clock::now();
  const ChildResult b =
      RunProgram(Program(), {.cwd = second.path(), .args = {lists.At("LIST")}});
  const double took = Seconds(std::chrono::steady_clock::now() - start);
  ASSERT_EQ(::kill(a.pid, SIGCONT), 0);
  EXPECT_EQ(b.output, kBeingFiltered);
  const ChildResult resumed = Finish(a);
  EXPECT_EQ(resumed.output, kFinished)
      << "status " << resumed.status << ", signal " << resumed.signal;
  EXPECT_GE(took, OVERALL_MS / 1000.0) << "it did wait";
  EXPECT_TRUE(SameBytes(lists.Read("LIST"), original));
  EXPECT_EQ(lists.Names(), std::vector<std::string>{"LIST"});
}

// A user who may write the list's folder, and who locks the list and puts
// a new one in its place every 2 s, holds a run up for OVERALL_MS at most.
TEST(LockTest, UserWhoLocksAndReplacesTheListHoldsARunUpForAMinuteAtMost) {
  if (!CanBecomeNobody()) GTEST_SKIP() << "needs root to become nobody";
  Scratch lists, dir;
  ASSERT_EQ(::chown(lists.path().c_str(), NobodyUid(), NobodyGid()), 0);
  const std::string original = RealisticList(1 << 20, 12);
  lists.Write("LIST", original, 0644);
  ASSERT_EQ(::chown(lists.At("LIST").c_str(), NobodyUid(), NobodyGid()), 0);
  dir.Write("korvelan.cfg", kRealisticTargetFile);
  const std::string list = lists.At("LIST");
  const std::string next = lists.At("LIST.new");
  const pid_t locker = ForkAsNobody([&] {
    int held = ::open(list.c_str(), O_RDONLY);
    if (held < 0 || ::flock(held, LOCK_EX) != 0) ::_exit(2);
    for (;;) {
      SleepFor(2);
      // Once the run has gone on without the lock (its copy is there), a
      // copy of the list put in its place later could undo its work: the
      // locker is done.
      if (!CopiesIn(lists.path()).empty()) ::_exit(0);
      // A new list, written, then locked (by a reader, as anyone may lock
      // it) before it takes the name; then the old lock goes.
      const std::string bytes = ReadFile(list);
      const int out = ::open(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 ||
          ::write(out, bytes.data(), bytes.size()) !=
              static_cast<ssize_t>(bytes.size()) ||
          ::close(out) != 0) {
        ::_exit(3);
      }
      const int fd = ::open(next.c_str(), O_RDONLY);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0 ||
          ::rename(next.c_str(), list.c_str()) != 0) {
        ::_exit(4);
      }
      ::close(held);
      held = fd;
    }
  });
  ASSERT_GT(locker, 0);
  const auto start = std::chrono::steady_clock::now();
  const ChildResult run =
      RunProgram(Program(), {.cwd = dir.path(), .args = {list}});
  const double took = Seconds(std::chrono::steady_clock::now() - start);
  Stop(locker);
  EXPECT_EQ(run.output, kFinished);
  EXPECT_TRUE(
      SameBytes(ReadFile(list),
                ReferenceFilter(original, {"REMOVED", "COMMERCIAL", "WAREZ"})));
  EXPECT_GE(took, OVERALL_MS / 1000.0) << "it did wait";
  EXPECT_LT(took, OVERALL_MS / 1000.0 + 30) << "with room for a loaded machine";
}

}  // namespace
}  // namespace korvelan::testing
