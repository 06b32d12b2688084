// Runs a built korvelan (the one KORVELAN_PROGRAM names) through what can
// happen to a process: signals, SIGKILL at random moments, and other runs
// in the same directory at the same time. CTest runs this once per
// deliverable.

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "messages.h"
#include "patience.h"
#include "reference.h"
#include "support.h"

namespace korvelan::testing {
namespace {

// A realistic list of about `size` bytes, some lines of which hold one of
// the targets of kTargetFile.
std::string MakeList(std::size_t size, unsigned seed) {
  static const char* const kWords[] = {"shareware", "game", "utility", "VGA",
                                       "for",       "the",  "modem",   "door"};
  static const char* const kHits[] = {"REMOVED", "COMMERCIAL", "WAREZ"};
  std::mt19937 random(seed);
  std::string list;
  char head[64];
  for (int i = 0; list.size() < size; ++i) {
    std::snprintf(head, sizeof head, "FILE%05d.ZIP  %6d  01-02-93 ", i % 100000,
                  static_cast<int>(random() % 999999));
    list += head;
    for (int w = 2 + random() % 6; w > 0; --w) {
      list += ' ';
      list += kWords[random() % 8];
    }
    if (random() % 25 == 0) list += std::string(" ") + kHits[random() % 3];
    list += "\r\n";
  }
  return list;
}
const char kTargetFile[] = "REMOVED\r\nCOMMERCIAL\r\nWAREZ\r\n";

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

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
  EXPECT_TRUE(dir.Exists(kTemp));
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

TEST(InterruptTest, IgnoredInterruptStaysIgnored) {
  Scratch dir;
  dir.Write("LIST", MakeList(20 << 20, 1));
  dir.Write("korvelan.cfg", kTargetFile);
  const std::string original = dir.Read("LIST");
  // Started the way nohup or a background job starts it.
  Child child = Spawn(Program(), {.cwd = dir.path(),
                                  .args = {"LIST"},
                                  .stdout_terminal = true,
                                  .ignore_sigint = true});
  ASSERT_TRUE(ReadUntil(child, "please wait"));
  ASSERT_EQ(::kill(child.pid, SIGINT), 0);
  const ChildResult run = Finish(child);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.output, kFinished);
  EXPECT_FALSE(dir.Exists(kTemp));
  EXPECT_FALSE(dir.Read("LIST") == original) << "the run went on";
}

// SIGKILL cannot be caught: whatever moment it strikes, the list must be
// whole, old or new, and a stale temporary file must not stop the next run.
TEST(KillTest, ListIsOldOrNewAfterEveryKill) {
  // The sanitized programs are slow, and so are emulated ones (a run takes
  // about ten times as long under qemu-user): fewer kills for them.
#if defined(KORVELAN_SANITIZED)
  const int kills = 100;
#else
  const int kills = Emulated() ? 100 : 400;
#endif
  Scratch dir;
  const std::string original = MakeList(20 << 20, 2);
  dir.Write("ORIG", original);
  dir.Write("korvelan.cfg", kTargetFile);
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
    if (!dir.Exists(kTemp)) continue;
    ++stale;
    // The next run, with the stale temporary file in place, succeeds.
    const ChildResult next =
        RunProgram(Program(), {.cwd = dir.path(), .args = {"LIST"}});
    ASSERT_EQ(next.output, kFinished) << "kill " << kill;
    ASSERT_TRUE(FileEquals(dir.At("LIST"), filtered)) << "kill " << kill;
    ASSERT_FALSE(dir.Exists(kTemp)) << "kill " << kill;
  }
  EXPECT_TRUE(FileEquals(dir.At("ORIG"), original)) << "the old list changed";
  std::printf(
      "%d kills of a %.0f ms run: %d left the new list, %d a stale "
      "temporary file that the next run got past\n",
      kills, whole * 1000, replaced, stale);
}

TEST(ConcurrencyTest, SixRunsInOneDirectoryNeverSpoilAList) {
  constexpr int kRuns = 6;
  constexpr int kRounds = 25;
  Scratch dir;
  const std::string original = MakeList(4 << 20, 3);
  dir.Write("korvelan.cfg", kTargetFile);
  dir.Write("LIST0", original);
  ASSERT_EQ(
      RunProgram(Program(), {.cwd = dir.path(), .args = {"LIST0"}}).output,
      kFinished);
  const std::string filtered = dir.Read("LIST0");

  int finished = 0;
  int refused = 0;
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
      const std::string list = dir.Read("LIST" + std::to_string(i));
      ASSERT_EQ(run.status, 10);
      if (run.output == kFinished) {
        ++finished;
        ASSERT_TRUE(SameBytes(list, filtered))
            << "round " << round << ", run " << i;
      } else {
        ++refused;
        ASSERT_EQ(run.output, kTempOpen) << "round " << round << ", run " << i;
        ASSERT_TRUE(SameBytes(list, original))
            << "round " << round << ", run " << i;
      }
    }
    ASSERT_FALSE(dir.Exists(kTemp)) << "round " << round;
  }
  std::printf(
      "%d rounds of %d runs: %d finished, %d refused the busy "
      "temporary file\n",
      kRounds, kRuns, finished, refused);
}

// Two configurations, two directories, one list: the second run waits for
// the first and filters the list the first one left, so that neither
// run's removals are lost.
TEST(ConcurrencyTest, TwoRunsOnOneListFromTwoDirectoriesKeepBothRemovals) {
  constexpr int kRounds = 10;
  Scratch lists, first, second;
  first.Write("korvelan.cfg", "REMOVED\r\n");
  second.Write("korvelan.cfg", "WAREZ\r\n");
  const std::string original = MakeList(4 << 20, 4);
  const std::string filtered =
      ReferenceFilter(original, {"REMOVED", "WAREZ"});
  ASSERT_FALSE(filtered == ReferenceFilter(original, {"REMOVED"}));
  ASSERT_FALSE(filtered == ReferenceFilter(original, {"WAREZ"}));
  for (int round = 0; round < kRounds; ++round) {
    lists.Write("LIST", original);
    Child a = Spawn(Program(), {.cwd = first.path(), .args = {lists.At("LIST")}});
    Child b =
        Spawn(Program(), {.cwd = second.path(), .args = {lists.At("LIST")}});
    EXPECT_EQ(Finish(a).output, kFinished) << "round " << round;
    EXPECT_EQ(Finish(b).output, kFinished) << "round " << round;
    ASSERT_TRUE(SameBytes(lists.Read("LIST"), filtered)) << "round " << round;
  }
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
    const std::string original = MakeList(4 << 20, 5);
    dir.Write("LIST", original);
    dir.Write("korvelan.cfg", kTargetFile);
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

// Another user who may write the folder the run starts in, but not the
// list's, swaps the copy for a file of theirs while a large list is
// filtered: what takes the list's place is the run's own copy, and the
// copy they moved aside stays unreadable to them.
TEST(HostileUserTest, SwappedCopyNeverReplacesTheList) {
  if (!CanBecomeNobody()) GTEST_SKIP() << "needs root to become nobody";
  Scratch lists, dir;
  ASSERT_EQ(::chmod(lists.path().c_str(), 0700), 0);
  ASSERT_EQ(::chown(dir.path().c_str(), NobodyUid(), NobodyGid()), 0);
  const std::string original = MakeList(64 << 20, 7);
  lists.Write("LIST", original, 0644);
  dir.Write("korvelan.cfg", kTargetFile);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const std::string temp = dir.At(kTemp);
  const std::string aside = dir.At("aside");
  const pid_t swapper = ::fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(NobodyGid()) != 0 ||
        ::setuid(NobodyUid()) != 0) {
      ::_exit(1);
    }
    (void)!::write(ready[1], "r", 1);
    struct stat st;
    while (::lstat(temp.c_str(), &st) != 0) {
    }
    // Once the run has claimed it (the claim takes microseconds, the
    // filtering of the list a good while).
    ::usleep(20000);
    if (::rename(temp.c_str(), aside.c_str()) != 0) ::_exit(2);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0 || ::write(fd, "PLANTED\r\n", 9) != 9) ::_exit(3);
    ::close(fd);
    // Whatever the copy is given from now on, they try to read it.
    for (int i = 0; i < 20000; ++i) {
      const int copy = ::open(aside.c_str(), O_RDONLY);
      if (copy >= 0) ::_exit(4);
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  const ChildResult run =
      RunProgram(Program(), {.cwd = dir.path(), .args = {lists.At("LIST")}});
  int status = 0;
  ASSERT_EQ(::waitpid(swapper, &status, 0), swapper);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_TRUE(WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 4)
      << "the swap did not happen: " << WEXITSTATUS(status);
  EXPECT_NE(WEXITSTATUS(status), 4) << "they read the copy";
  EXPECT_EQ(run.output, kFinished);
  EXPECT_TRUE(
      FileEquals(lists.At("LIST"),
                 ReferenceFilter(original, {"REMOVED", "COMMERCIAL", "WAREZ"})))
      << "the list is not the run's copy";
  EXPECT_EQ(lists.Names(), std::vector<std::string>{"LIST"});
  EXPECT_EQ(dir.Read(kTemp), "PLANTED\r\n");
  struct stat st;
  ASSERT_EQ(::stat(aside.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Runs on one list, each from its folder with its own target, all at once:
// each waits its turn, however many turns come before it, and every
// removal is kept.
TEST(ConcurrencyTest, ThirtyRunsOnOneListKeepEveryRemoval) {
  constexpr int kRuns = 30;
  Scratch lists;
  std::vector<std::unique_ptr<Scratch>> folders;
  std::vector<std::string> targets;
  std::string list;
  for (int i = 0; i < kRuns; ++i) {
    targets.push_back("GONE" + std::to_string(100 + i));
    folders.push_back(std::make_unique<Scratch>());
    folders.back()->Write("korvelan.cfg", targets.back() + "\r\n");
  }
  for (int line = 0; line < 20000; ++line) {
    list += "FILE" + std::to_string(line) + ".ZIP  a game";
    if (line % 7 == 0) list += " " + targets[line % kRuns];
    list += "\r\n";
  }
  lists.Write("LIST", list);
  std::vector<Child> runs;
  for (int i = 0; i < kRuns; ++i) {
    runs.push_back(Spawn(
        Program(), {.cwd = folders[i]->path(), .args = {lists.At("LIST")}}));
  }
  for (int i = 0; i < kRuns; ++i) {
    EXPECT_EQ(Finish(runs[i]).output, kFinished) << "run " << i;
  }
  EXPECT_TRUE(SameBytes(lists.Read("LIST"), ReferenceFilter(list, targets)));
  EXPECT_EQ(lists.Names(), std::vector<std::string>{"LIST"});
}

// Runs in one directory on lists of their own share its temporary file:
// each waits for the one before to let go of it.
TEST(ConcurrencyTest, TenRunsInOneDirectoryOnTenListsAllFinish) {
  constexpr int kRuns = 10;
  Scratch dir;
  dir.Write("korvelan.cfg", kTargetFile);
  const std::string original = MakeList(2 << 20, 6);
  const std::string filtered =
      ReferenceFilter(original, {"REMOVED", "COMMERCIAL", "WAREZ"});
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
  EXPECT_FALSE(dir.Exists(kTemp));
}

}  // namespace
}  // namespace korvelan::testing
