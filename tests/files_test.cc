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

#include "gtest/gtest.h"
#include "list_copy.h"
#include "list_file.h"
#include "patience.h"
#include "support.h"
#include "text/digest.h"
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

// Folders in which another user plants links for a root run: `files`,
// root's, where the run opens its name; `board`, a board user's (nobody's);
// `hidden`, root's alone, holding SECRET, which only root may read; and
// `shelf`, root's, whose files anyone may read.
class Layout {
 public:
  Layout() {
    for (const char* folder : {"files", "board", "hidden", "shelf"}) {
      EXPECT_EQ(::mkdir(At(folder).c_str(), 0755), 0) << folder;
    }
    EXPECT_EQ(::chown(At("board").c_str(), NobodyUid(), NobodyGid()), 0);
    EXPECT_EQ(::chmod(At("hidden").c_str(), 0700), 0);
    top_.Write("hidden/SECRET", kSecret, 0600);
    top_.Write("shelf/OPEN", kOpen);
    top_.Write("board/OWN", kOwn);
    EXPECT_EQ(::chown(At("board/OWN").c_str(), NobodyUid(), NobodyGid()), 0);
  }
  // The path of `name` (a path under the layout's top).
  std::string At(const std::string& name) const { return top_.At(name); }
  // A symbolic link at `name` to `target`, root's unless it is nobody's.
  void Link(const std::string& name, const std::string& target,
            bool nobodys = false) const {
    ASSERT_EQ(::symlink(target.c_str(), At(name).c_str()), 0) << name;
    if (nobodys) {
      ASSERT_EQ(::lchown(At(name).c_str(), NobodyUid(), NobodyGid()), 0);
    }
  }
  // A second name `name` of SECRET, as the board user could not make it.
  void HardLinkSecret(const std::string& name) const {
    ASSERT_EQ(::link(At("hidden/SECRET").c_str(), At(name).c_str()), 0);
  }

  static constexpr char kSecret[] = "4711\r\n";
  static constexpr char kOpen[] = "open to all\r\n";
  static constexpr char kOwn[] = "the board's own\r\n";

 private:
  Scratch top_;
};

// Where OpenRegular, run as root in `folder`, must end up with `name`.
struct ChainCase {
  const char* name;
  std::function<void(const Layout&)> plant;
  std::string reads;  // what the file opened holds; "": refused
  // Where the file opened has its name: folder and name (for `reads`).
  std::string at_folder;
  std::string at_name;
  std::string folder = "files";
  std::string opens = "LIST";
  friend void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }
};

class ChainTest : public ::testing::TestWithParam<ChainCase> {};

// What the descriptor `fd` is open on.
struct stat StatOf(int fd) {
  struct stat st = {};
  EXPECT_EQ(::fstat(fd, &st), 0);
  return st;
}

TEST_P(ChainTest, FollowsOnlyLinksWhoseOwnersMayLeadThere) {
  const ChainCase& c = GetParam();
  if (!CanBecomeNobody()) GTEST_SKIP() << "needs root to give links away";
  Layout layout;
  c.plant(layout);
  // With and without asking where the file lies: the same judgement.
  for (const bool asked : {true, false}) {
    SCOPED_TRACE(asked ? "asked where" : "not asked where");
    FaultHost host;
    const int d = host.Open(HERE, layout.At(c.folder).c_str(),
                            kOpenRead | kOpenDirectory);
    ASSERT_GE(d, 0);
    FileStatus st;
    OpenFailure why;
    OpenedAt at;
    const int fd = OpenRegular(host, d, c.opens.c_str(), &st, &why, 0,
                               asked ? &at : nullptr);
    (void)host.Close(d);
    if (c.reads.empty()) {
      EXPECT_LT(fd, 0);
      // For a link, a second name, or the system's refusal.
      EXPECT_NE(why, OpenFailure::kNone);
      EXPECT_NE(why, OpenFailure::kMoved);
      EXPECT_EQ(at.dir, -1);
      // Nothing was opened but to look at it, or a folder.
      for (const Record& r : host.log) {
        EXPECT_NE(r.call, Call::kReopen);
        if (r.call == Call::kOpen) {
          EXPECT_NE(r.flags & (kOpenLook | kOpenDirectory), 0u) << r.path;
        }
      }
      continue;
    }
    ASSERT_GE(fd, 0) << static_cast<int>(why);
    EXPECT_EQ(ReadAll(fd), c.reads);
    (void)host.Close(fd);
    if (!asked) continue;
    ASSERT_GE(at.dir, 0);
    struct stat folder;
    ASSERT_EQ(::stat(layout.At(c.at_folder).c_str(), &folder), 0);
    const struct stat held = StatOf(at.dir);
    EXPECT_EQ(held.st_ino, folder.st_ino) << "not " << c.at_folder;
    EXPECT_EQ(at.name.data(), c.at_name);
    // A directory to read and name files in, as the run's own.
    EXPECT_EQ(::faccessat(at.dir, at.name.data(), R_OK, AT_SYMLINK_NOFOLLOW),
              0);
    (void)host.Close(at.dir);
  }
}

// A chain of `n` of root's links in `files`, L1 to Ln, then to `target`.
void LinkChain(const Layout& layout, int n, const std::string& target) {
  for (int i = 1; i <= n; ++i) {
    layout.Link("files/L" + std::to_string(i),
                i == n ? target : "L" + std::to_string(i + 1));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChainTest,
    ::testing::Values(
        ChainCase{"RootsLinkToABoardUsersLinkToRootsFile",
                  [](const Layout& l) {
                    l.Link("files/LIST", "../board/LIST");
                    l.Link("board/LIST", l.At("hidden/SECRET"), true);
                  },
                  ""},
        ChainCase{"BoardUsersLinkToRootsLinkToRootsFile",
                  [](const Layout& l) {
                    l.Link("files/LIST", l.At("shelf/LINK"), true);
                    l.Link("shelf/LINK", "../hidden/SECRET");
                  },
                  ""},
        ChainCase{"RootsLinkToABoardUsersLinkToTheirOwnFile",
                  [](const Layout& l) {
                    l.Link("files/LIST", "../board/LIST");
                    l.Link("board/LIST", "OWN", true);
                  },
                  Layout::kOwn, "board", "OWN"},
        ChainCase{"RootsLinksRelativeAndAbsoluteToRootsFile",
                  [](const Layout& l) {
                    l.Link("files/LIST", l.At("shelf/LINK"));
                    l.Link("shelf/LINK", "./../shelf/../hidden//SECRET");
                  },
                  Layout::kSecret, "hidden", "SECRET"},
        ChainCase{"BoardUsersFolderLinkInATarget",
                  [](const Layout& l) {
                    l.Link("files/LIST", "../board/VIA/SECRET");
                    l.Link("board/VIA", l.At("hidden"), true);
                  },
                  ""},
        ChainCase{"RootsFolderLinkInATarget",
                  [](const Layout& l) {
                    l.Link("files/LIST", "../shelf/VIA/SECRET");
                    l.Link("shelf/VIA", "../hidden");
                  },
                  Layout::kSecret, "hidden", "SECRET"},
        ChainCase{"BoardUsersFolderLinkToTheirOwnFolder",
                  [](const Layout& l) {
                    l.Link("files/LIST", "../board/VIA/OWN");
                    l.Link("board/VIA", ".", true);
                  },
                  Layout::kOwn, "board", "OWN"},
        ChainCase{"Loop",
                  [](const Layout& l) {
                    l.Link("files/LIST", "B");
                    l.Link("files/B", "LIST");
                  },
                  ""},
        ChainCase{"FortyLinks",
                  [](const Layout& l) { LinkChain(l, 40, l.At("shelf/OPEN")); },
                  Layout::kOpen, "shelf", "OPEN", "files", "L1"},
        ChainCase{"FortyOneLinks",
                  [](const Layout& l) { LinkChain(l, 41, l.At("shelf/OPEN")); },
                  "", "", "", "files", "L1"},
        ChainCase{"LongTargetsWithinThePathsBound",
                  [](const Layout& l) {
                    l.Link("files/LIST", "VIA/" + Repeat('/', 1900) + "OPEN");
                    l.Link("files/VIA", Repeat('/', 1900) + l.At("shelf"));
                  },
                  Layout::kOpen, "shelf", "OPEN"},
        ChainCase{"LongTargetsBeyondThePathsBound",
                  [](const Layout& l) {
                    l.Link("files/LIST", "VIA/" + Repeat('/', 2100) + "OPEN");
                    l.Link("files/VIA", Repeat('/', 2100) + l.At("shelf"));
                  },
                  ""},
        ChainCase{
            "TargetEndingInASlash",
            [](const Layout& l) { l.Link("files/LIST", "../shelf/OPEN/"); },
            ""},
        ChainCase{"HardLinkThroughALinkInABoardUsersFolder",
                  [](const Layout& l) {
                    l.Link("files/LIST", "../board/HARD");
                    l.HardLinkSecret("board/HARD");
                  },
                  ""},
        ChainCase{"HardLinkThroughABoardUsersFolderInRootsFolder",
                  [](const Layout& l) {
                    l.Link("board/LIST", l.At("shelf/HARD"));
                    l.HardLinkSecret("shelf/HARD");
                  },
                  Layout::kSecret, "shelf", "HARD", "board"},
        ChainCase{"HardLinkInAFolderItsOwnerMadeReadOnly",
                  [](const Layout& l) {
                    l.HardLinkSecret("board/HARD");
                    ASSERT_EQ(::chmod(l.At("board").c_str(), 0555), 0);
                  },
                  "", "", "", "board", "HARD"}),
    CaseName<ChainCase>);

// The name swapped for a link to a FIFO between the look at its link and
// the look again that checks it: the open is given up as moved, and the
// FIFO is never opened, only looked at.
TEST(OpenRegularTest, NameSwappedBetweenLooksIsMovedAndOpensNoFifo) {
  Scratch dir;
  dir.Write("A", "judged\r\n");
  ASSERT_EQ(::mkfifo(dir.At("FIFO").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("A", dir.At("LIST").c_str()), 0);
  FaultHost host;
  bool swapped = false;
  host.decide = [&](const Record& r, std::size_t) {
    if (r.call == Call::kLstat && !swapped) {
      swapped = true;
      ReplaceLink(dir.At("LIST"), "FIFO");
    }
    return Action{};
  };
  const int d = host.Open(HERE, dir.path().c_str(), kOpenRead | kOpenDirectory);
  ASSERT_GE(d, 0);
  FileStatus st;
  OpenFailure why;
  EXPECT_LT(OpenRegular(host, d, "LIST", &st, &why), 0);
  EXPECT_TRUE(swapped);
  EXPECT_EQ(why, OpenFailure::kMoved);
  // Tried again, the new link leads to no regular file.
  EXPECT_LT(OpenRegular(host, d, "LIST", &st, &why), 0);
  EXPECT_EQ(why, OpenFailure::kNotRegular);
  (void)host.Close(d);
  for (const Record& r : host.log) {
    EXPECT_NE(r.call, Call::kReopen);
    if (r.call == Call::kOpen && r.path != dir.path()) {
      EXPECT_NE(r.flags & kOpenLook, 0u) << r.path << " opened";
    }
  }
}

// Without /proc, the file at the end of a chain is opened again by its own
// name in the folder that holds it, never through the links.
TEST(OpenRegularTest, WithoutReopenTheLastNameIsOpenedInItsOwnFolder) {
  Scratch dir;
  ASSERT_EQ(::mkdir(dir.At("board").c_str(), 0755), 0);
  dir.Write("board/OWN", "own\r\n");
  ASSERT_EQ(::symlink("board/VIA", dir.At("LIST").c_str()), 0);
  ASSERT_EQ(::symlink("OWN", dir.At("board/VIA").c_str()), 0);
  FaultHost host;
  host.decide = [&](const Record& r, std::size_t) {
    return Action{r.call == Call::kReopen ? ENOENT : 0, 0};
  };
  const int d = host.Open(HERE, dir.path().c_str(), kOpenRead | kOpenDirectory);
  ASSERT_GE(d, 0);
  FileStatus st;
  OpenFailure why;
  const int fd = OpenRegular(host, d, "LIST", &st, &why);
  (void)host.Close(d);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ReadAll(fd), "own\r\n");
  (void)host.Close(fd);
  int reads = 0;
  for (const Record& r : host.log) {
    if (r.call != Call::kOpen || (r.flags & (kOpenLook | kOpenDirectory))) {
      continue;
    }
    ++reads;
    EXPECT_EQ(r.path, "OWN");
    EXPECT_NE(r.flags & kOpenNoFollow, 0u);
  }
  EXPECT_EQ(reads, 1);
}

// What CompareStatus, which takes growth on trust, and Settle, the run's last
// look, say of the list after what befell it since it was read.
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
    SCOPED_TRACE(last ? "Settle" : "CompareStatus");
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
    EXPECT_EQ(last ? list.Settle(digest) : list.CompareStatus(digest),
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

// A killed run's copy that a live run's cleanup removed, and whose name a
// new live run took, between the look at it and its lock: the lock is on
// the file that is gone, so the name is looked at again, and the live
// run's copy stays.
TEST(ListCopyTest, LeftoverWhoseNameWasTakenBeforeItsLockStays) {
  Scratch dir;
  dir.Write("strip$$$.k3x", "half a list", 0444);
  FaultHost host;
  int live = -1;
  host.decide = [&](const Record& r, std::size_t) {
    if (r.call == Call::kFlock && live < 0) {
      EXPECT_EQ(::unlink(dir.At("strip$$$.k3x").c_str()), 0);
      dir.Write("strip$$$.k3x", "a live run's copy", 0600);
      live = ::open(dir.At("strip$$$.k3x").c_str(), O_RDONLY | O_CLOEXEC);
      EXPECT_EQ(::flock(live, LOCK_EX | LOCK_NB), 0);
    }
    return Action{};
  };
  const int d = host.Open(HERE, dir.path().c_str(), kOpenRead | kOpenDirectory);
  ASSERT_GE(d, 0);
  RemoveLeftovers(host, d);
  (void)host.Close(d);
  ASSERT_GE(live, 0) << "the leftover was never locked";
  EXPECT_EQ(dir.Read("strip$$$.k3x"), "a live run's copy");
  (void)::close(live);
}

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
  dir.Write("LIST", "a list\r\n");
  ListFile list(host);
  ASSERT_EQ(list.Open(dir.At("LIST").c_str()), ListOpen::kOpened);
  {
    ListCopy copy(host, list);
    ASSERT_TRUE(copy.Create());
    const std::vector<std::string> copies = CopiesIn(dir.path());
    ASSERT_EQ(copies.size(), 2u) << "the first name left, the second made";
    EXPECT_TRUE(copies[0] == copy.watched().name.data() ||
                copies[1] == copy.watched().name.data());
    copy.Remove();
    EXPECT_EQ(CopiesIn(dir.path()).size(), 1u) << "its own copy removed";
  }
}

}  // namespace
}  // namespace korvelan::testing
