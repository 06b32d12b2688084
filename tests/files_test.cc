// The list's file, the run's copy and the trusted open, each on its own,
// through a FaultHost over real files: the cases that a whole run cannot
// make on demand.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "digest.h"
#include "gtest/gtest.h"
#include "list_copy.h"
#include "list_file.h"
#include "patience.h"
#include "support.h"
#include "trusted_open.h"

namespace korvelan::testing {
namespace {

// Puts a new file holding `bytes` at `path` in one step, as another run
// or a board replaces a list.
void Replace(const std::string& path, const std::string& bytes) {
  WriteFile(path + ".new", bytes);
  ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
}

// Puts a new symbolic link to `target` at `path` in one step.
void ReplaceLink(const std::string& path, const std::string& target) {
  const std::string next = path + ".link";
  ASSERT_EQ(::symlink(target.c_str(), next.c_str()), 0);
  ASSERT_EQ(::rename(next.c_str(), path.c_str()), 0);
}

// What the descriptor `fd` reads from its start.
std::string ReadAll(int fd) {
  std::string bytes;
  char block[4096];
  for (std::int64_t at = 0;;) {
    const ssize_t n = ::pread(fd, block, sizeof block, at);
    if (n <= 0) return bytes;
    bytes.append(block, static_cast<std::size_t>(n));
    at += n;
  }
}

// The milliseconds the host's sleeps add up to.
int SleptMs(const FaultHost& host) {
  int slept = 0;
  for (const Record& r : host.log) {
    if (r.call == Call::kSleep) slept += POLL_MS;
  }
  return slept;
}

// A symbolic link whose name takes a new link between the open's look and
// its check: OpenSettled looks again a moment later, and opens the file
// that the new link leads to; a name that changes hands at every look is
// given up within the patience, and nothing is opened.
TEST(OpenSettledTest, NameThatChangesHandsIsTriedAgainWithinThePatience) {
  for (const bool every_time : {false, true}) {
    SCOPED_TRACE(every_time ? "at every look" : "once");
    Scratch dir;
    dir.Write("A", "first\r\n");
    dir.Write("B", "second\r\n");
    ASSERT_EQ(::symlink("A", dir.At("LIST").c_str()), 0);
    FaultHost host;
    host.real_sleeps = false;
    int swaps = 0;
    host.decide = [&](const Record& r, std::size_t) {
      // The check that the name still holds the link judged.
      if (r.call == Call::kLstat && r.path == "LIST" &&
          (every_time || swaps == 0)) {
        ++swaps;
        ReplaceLink(dir.At("LIST"), swaps % 2 == 1 ? "B" : "A");
      }
      return Action{};
    };
    const int d =
        host.Open(HERE, dir.path().c_str(), kOpenRead | kOpenDirectory);
    ASSERT_GE(d, 0);
    FileStatus st;
    OpenFailure why;
    const int fd = OpenSettled(host, d, "LIST", &st, &why);
    if (every_time) {
      EXPECT_LT(fd, 0);
      EXPECT_EQ(why, OpenFailure::kMoved);
      EXPECT_GE(SleptMs(host), PATIENCE_MS);
      EXPECT_LE(SleptMs(host), PATIENCE_MS + POLL_MS);
    } else {
      ASSERT_GE(fd, 0);
      EXPECT_EQ(ReadAll(fd), "second\r\n");
      EXPECT_EQ(SleptMs(host), POLL_MS);
      (void)host.Close(fd);
    }
    (void)host.Close(d);
  }
}

// Without /proc the name is opened again: another file put at it just
// before is not the one judged, and its descriptor is never handed out.
TEST(OpenRegularTest, WithoutReopenTheFileOpenedMustBeTheFileJudged) {
  Scratch dir;
  dir.Write("LIST", "judged\r\n");
  FaultHost host;
  host.decide = [&](const Record& r, std::size_t) {
    if (r.call == Call::kReopen) return Action{ENOENT, 0};
    if (r.call == Call::kOpen && r.path == "LIST" &&
        (r.flags & kOpenLook) == 0) {
      Replace(dir.At("LIST"), "planted\r\n");
    }
    return Action{};
  };
  const int d = host.Open(HERE, dir.path().c_str(), kOpenRead | kOpenDirectory);
  ASSERT_GE(d, 0);
  FileStatus st;
  OpenFailure why;
  EXPECT_LT(OpenRegular(host, d, "LIST", &st, &why), 0);
  EXPECT_EQ(why, OpenFailure::kMoved);
  (void)host.Close(d);
}

// What Look, which takes growth on trust, and Settle, the run's last look,
// say of the list after what befell it since it was read.
struct LookCase {
  const char* name;
  // Done to the list (at `path`) after it was read; `host` may be told to
  // fail calls.
  std::function<void(const std::string& path, FaultHost& host)> befall;
  ListState look;
  ListState settle;
};

class LookTest : public ::testing::TestWithParam<LookCase> {};

TEST_P(LookTest, TellsWhatBefellTheList) {
  const LookCase& c = GetParam();
  for (const bool last : {false, true}) {
    SCOPED_TRACE(last ? "Settle" : "Look");
    Scratch dir;
    const std::string read = "ONE.ZIP a file\r\nTWO.ZIP another\r\n";
    dir.Write("LIST", read);
    FaultHost host;
    ListFile list(host);
    ASSERT_EQ(list.Open(dir.At("LIST").c_str()), ListOpen::kOpened);
    ASSERT_EQ(ReadAll(list.reader()), read);
    Digest digest;
    digest.Add(read.data(), read.size());
    c.befall(dir.At("LIST"), host);
    EXPECT_EQ(last ? list.Settle(digest) : list.Look(digest),
              last ? c.settle : c.look);
    // What Settle found out holds until the list changes again.
    host.decide = nullptr;
    if (last && c.settle != ListState::kChanged) {
      EXPECT_EQ(list.Settle(digest), c.settle);
    }
  }
}

// Sets the file's modification time an hour back, so that a change of the
// same size shows whatever the clock's tick.
void Backdate(const std::string& path) {
  const struct timespec times[2] = {{0, UTIME_OMIT},
                                    {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

void Overwrite(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0),
            static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

void AppendTo(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()),
            static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LookTest,
    ::testing::Values(
        LookCase{"NothingIsAsRead", [](const std::string&, FaultHost&) {},
                 ListState::kAsRead, ListState::kAsRead},
        LookCase{"TouchedOnlyIsAsRead",
                 [](const std::string& path, FaultHost&) { Backdate(path); },
                 ListState::kAsRead, ListState::kAsRead},
        LookCase{"AppendedIsGrown",
                 [](const std::string& path, FaultHost&) {
                   AppendTo(path, "NEW.ZIP an upload\r\n");
                 },
                 ListState::kGrown, ListState::kGrown},
        LookCase{"RewrittenInPlaceAtTheSameSizeIsChangedAtTheLastLook",
                 [](const std::string& path, FaultHost&) {
                   Overwrite(path, "ONE.ZIP b");
                   Backdate(path);
                 },
                 ListState::kAsRead, ListState::kChanged},
        LookCase{"RewrittenAndAppendedIsChangedAtTheLastLook",
                 [](const std::string& path, FaultHost&) {
                   Overwrite(path, "ONE.ZIP b");
                   AppendTo(path, "NEW.ZIP an upload\r\n");
                 },
                 ListState::kGrown, ListState::kChanged},
        LookCase{"CutShortIsChanged",
                 [](const std::string& path, FaultHost&) {
                   ASSERT_EQ(::truncate(path.c_str(), 5), 0);
                 },
                 ListState::kChanged, ListState::kChanged},
        LookCase{"ReplacedByTheSameBytesIsChanged",
                 [](const std::string& path, FaultHost&) {
                   Replace(path, "ONE.ZIP a file\r\nTWO.ZIP another\r\n");
                 },
                 ListState::kChanged, ListState::kChanged},
        LookCase{"GoneIsChanged",
                 [](const std::string& path, FaultHost&) {
                   ASSERT_EQ(::unlink(path.c_str()), 0);
                 },
                 ListState::kChanged, ListState::kChanged},
        LookCase{"UnreadableAgainIsChangedAtTheLastLook",
                 [](const std::string& path, FaultHost& host) {
                   AppendTo(path, "NEW.ZIP an upload\r\n");
                   host.decide = FailEvery(Call::kPread, EIO);
                 },
                 ListState::kGrown, ListState::kChanged}),
    CaseName<LookCase>);

// The cleanup before a run's copy is made: which files with a copy's name
// it removes from the list's directory.
struct LeftoverCase {
  const char* name;
  // Makes the file `name` in the directory `dir`.
  std::function<void(const Scratch& dir, const std::string& name)> make;
  bool removed;
  bool needs_root = false;
};

// A copy that a live run holds, locked: a descriptor of this process.
int g_live_copy = -1;

class LeftoverTest : public ::testing::TestWithParam<LeftoverCase> {
 protected:
  void TearDown() override {
    if (g_live_copy >= 0) ::close(g_live_copy);
    g_live_copy = -1;
  }
};

TEST_P(LeftoverTest, OnlyAKilledRunsOwnCopyGoes) {
  const LeftoverCase& c = GetParam();
  if (c.needs_root && !CanBecomeNobody()) GTEST_SKIP() << "needs root";
  Scratch dir;
  c.make(dir, "strip$$$.k3x");
  FaultHost host;
  const int d = host.Open(HERE, dir.path().c_str(), kOpenRead | kOpenDirectory);
  ASSERT_GE(d, 0);
  RemoveLeftovers(host, d);
  (void)host.Close(d);
  struct stat st;
  EXPECT_EQ(::lstat(dir.At("strip$$$.k3x").c_str(), &st) != 0, c.removed);
  // Only a file judged a copy is opened but to look.
  for (const Record& r : host.log) {
    if (r.call == Call::kOpen && r.path != dir.path()) {
      EXPECT_NE(r.flags & kOpenLook, 0u) << r.path << " opened";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LeftoverTest,
    ::testing::Values(
        LeftoverCase{"KilledRunsCopy",
                     [](const Scratch& dir, const std::string& name) {
                       dir.Write(name, "half a list", 0444);
                     },
                     true},
        LeftoverCase{"LiveRunsCopy",
                     [](const Scratch& dir, const std::string& name) {
                       dir.Write(name, "half a list", 0600);
                       g_live_copy = ::open(dir.At(name).c_str(), O_RDONLY);
                       ASSERT_EQ(::flock(g_live_copy, LOCK_EX | LOCK_NB), 0);
                     },
                     false},
        LeftoverCase{"CopyWithASecondName",
                     [](const Scratch& dir, const std::string& name) {
                       dir.Write("mine", "a file");
                       ASSERT_EQ(
                           ::link(dir.At("mine").c_str(), dir.At(name).c_str()),
                           0);
                     },
                     false},
        LeftoverCase{"LinkToACopy",
                     [](const Scratch& dir, const std::string& name) {
                       dir.Write("mine", "a file");
                       ASSERT_EQ(::symlink("mine", dir.At(name).c_str()), 0);
                     },
                     false},
        LeftoverCase{"Fifo",
                     [](const Scratch& dir, const std::string& name) {
                       ASSERT_EQ(::mkfifo(dir.At(name).c_str(), 0600), 0);
                     },
                     false},
        LeftoverCase{"Directory",
                     [](const Scratch& dir, const std::string& name) {
                       ASSERT_EQ(::mkdir(dir.At(name).c_str(), 0700), 0);
                     },
                     false},
        LeftoverCase{"AnotherUsersCopy",
                     [](const Scratch& dir, const std::string& name) {
                       dir.Write(name, "a board user's list", 0644);
                       ASSERT_EQ(::chown(dir.At(name).c_str(), NobodyUid(),
                                         NobodyGid()),
                                 0);
                     },
                     false, true}),
    CaseName<LeftoverCase>);

// Another run's cleanup that comes upon a new copy before it is locked
// holds it: the run leaves that name to it and takes another, and what it
// made under the first is not removed by it.
TEST(ListCopyTest, NameThatAnotherRunsCleanupHoldsGivesWayToAnother) {
  Scratch dir;
  FaultHost host;
  bool failed = false;
  host.decide = [&](const Record& r, std::size_t) {
    if (r.call == Call::kFlock && !failed) {
      failed = true;
      return Action{EWOULDBLOCK, 0};
    }
    return Action{};
  };
  const int d = host.Open(HERE, dir.path().c_str(), kOpenRead | kOpenDirectory);
  ASSERT_GE(d, 0);
  {
    ListCopy copy(host);
    ASSERT_TRUE(copy.Create(d, dir.At("LIST").c_str()));
    const std::vector<std::string> copies = CopiesIn(dir.path());
    ASSERT_EQ(copies.size(), 2u) << "the first name left, the second made";
    EXPECT_TRUE(copies[0] == copy.watched().name.data() ||
                copies[1] == copy.watched().name.data());
    copy.Remove();
    EXPECT_EQ(CopiesIn(dir.path()).size(), 1u) << "its own copy removed";
  }
  (void)host.Close(d);
}

}  // namespace
}  // namespace korvelan::testing
