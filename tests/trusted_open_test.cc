// The trusted open on its own, through a FaultHost over real files: the
// links, swaps and FIFOs that a whole run cannot meet on demand.

#include "trusted_open.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "list_file.h"
#include "patience.h"
#include "support.h"

namespace korvelan::testing {
namespace {

// Puts a new symbolic link to `target` at `path` in one step.
void ReplaceLink(const std::string& path, const std::string& target) {
  const std::string next = path + ".link";
  ASSERT_EQ(::symlink(target.c_str(), next.c_str()), 0);
  ASSERT_EQ(::rename(next.c_str(), path.c_str()), 0);
}

// The milliseconds the host's sleeps add up to.
int SleptMs(const FaultHost& host) {
  int slept = 0;
  for (const Record& r : host.log) {
    if (r.call == Call::kSleep) slept += POLL_MS;
  }
  return slept;
}
// OpenRegular of `name` in the folder `folder`, which is held open only
// for as long as that takes.
int OpenIn(Host& host, const std::string& folder, const char* name,
           OpenFailure* why) {
  const int d = host.Open(HERE, folder.c_str(), kOpenRead | kOpenDirectory);
  EXPECT_GE(d, 0) << folder;
  FileStatus st;
  const int fd = OpenRegular(host, d, name, &st, why);
  (void)host.Close(d);
  return fd;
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
  OpenFailure why;
  EXPECT_LT(OpenIn(host, dir.path(), "LIST", &why), 0);
  EXPECT_EQ(why, OpenFailure::kMoved);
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
  OpenFailure why;
  EXPECT_LT(OpenIn(host, dir.path(), "LIST", &why), 0);
  EXPECT_TRUE(swapped);
  EXPECT_EQ(why, OpenFailure::kMoved);
  // Tried again, the new link leads to no regular file.
  EXPECT_LT(OpenIn(host, dir.path(), "LIST", &why), 0);
  EXPECT_EQ(why, OpenFailure::kNotRegular);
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
  OpenFailure why;
  const int fd = OpenIn(host, dir.path(), "LIST", &why);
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

// A second name of a file (a hard link) is opened only where no one but
// the file's owner could have made it there: in a folder that only the
// file's owner may write. A folder's owner may always write it, whatever
// its mode bits say, since they may change them.
struct SecondNameCase {
  const char* name;
  const char* folder;  // of the layout, where the second name is made
  std::uint32_t folder_mode;
  bool opened;
  // The second name is of root's symbolic link to SECRET, not of SECRET:
  // a link's mode lets everyone read and write it, which makes no one
  // else able to link it.
  bool of_a_link = false;
  friend void PrintTo(const SecondNameCase& c, std::ostream* os) {
    *os << c.name;
  }
};

class SecondNameTest : public ::testing::TestWithParam<SecondNameCase> {};

TEST_P(SecondNameTest, IsOpenedOnlyWhereOnlyItsOwnerCouldHaveMadeIt) {
  const SecondNameCase& c = GetParam();
  if (!CanBecomeNobody()) GTEST_SKIP() << "needs root to give folders away";
  const Layout layout;
  const std::string folder = c.folder;
  if (c.of_a_link) {
    layout.Link("files/SYMBOLIC", layout.At("hidden/SECRET"));
    // link(2) makes a second name of the link itself.
    ASSERT_EQ(::link(layout.At("files/SYMBOLIC").c_str(),
                     layout.At(folder + "/HARD").c_str()),
              0);
  } else {
    layout.HardLinkSecret(folder + "/HARD");
  }
  ASSERT_EQ(::chmod(layout.At(folder).c_str(), c.folder_mode), 0);
  FaultHost host;
  OpenFailure why;
  const int fd = OpenIn(host, layout.At(folder), "HARD", &why);
  if (c.opened) {
    EXPECT_GE(fd, 0) << static_cast<int>(why);
    EXPECT_EQ(ReadAll(fd), Layout::kSecret);
  } else {
    EXPECT_LT(fd, 0);
    EXPECT_EQ(why, OpenFailure::kSecondName);
  }
  if (fd >= 0) (void)host.Close(fd);
  (void)::chmod(layout.At(folder).c_str(), 0755);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SecondNameTest,
    ::testing::Values(
        SecondNameCase{"InTheOwnersOwnFolder", "shelf", 0755, true},
        SecondNameCase{"InAFolderOthersMayWrite", "shelf", 0777, false},
        SecondNameCase{"InAFolderOthersMayWriteButNotRename", "shelf", 01777,
                       false},
        SecondNameCase{"InAnotherUsersFolder", "board", 0755, false},
        SecondNameCase{"InAnotherUsersFolderTheyMadeReadOnly", "board", 0555,
                       false},
        SecondNameCase{"OfALinkInTheOwnersOwnFolder", "shelf", 0755, true,
                       true},
        SecondNameCase{"OfALinkInAnotherUsersFolder", "board", 0755, false,
                       true},
        SecondNameCase{"OfALinkInAFolderOthersMayWrite", "shelf", 0777, false,
                       true}),
    CaseName<SecondNameCase>);

// A name that no file has is looked up ignoring ASCII letter case, as DOS
// names are: one match is the file; two or more are none, and both of the
// first two are told, in byte order.
struct CaseMatch {
  const char* name;
  std::vector<std::string> files;
  const char* looked_up;
  int matches;
  const char* first;
  const char* second;
  friend void PrintTo(const CaseMatch& c, std::ostream* os) { *os << c.name; }
};

class MatchIgnoringCaseTest : public ::testing::TestWithParam<CaseMatch> {};

TEST_P(MatchIgnoringCaseTest, CountsAndTellsTheMatches) {
  const CaseMatch& c = GetParam();
  Scratch dir;
  for (const std::string& file : c.files) dir.Write(file, "a list\r\n");
  FaultHost host;
  const int d = host.Open(HERE, dir.path().c_str(), kOpenRead | kOpenDirectory);
  ASSERT_GE(d, 0);
  std::array<char, NAME_SIZE> first{};
  std::array<char, NAME_SIZE> second{};
  EXPECT_EQ(MatchIgnoringCase(host, d, c.looked_up, &first, &second),
            c.matches);
  if (c.matches >= 1) {
    EXPECT_STREQ(first.data(), c.first);
  }
  if (c.matches >= 2) {
    EXPECT_STREQ(second.data(), c.second);
  }
  (void)host.Close(d);
  // The list's open refuses two matches, and names them.
  ListFile list(host);
  const ListOpen opened = list.Open(dir.At(c.looked_up).c_str());
  EXPECT_EQ(opened == ListOpen::kOpened, c.matches == 1);
  if (c.matches >= 2) {
    EXPECT_EQ(list.trouble().why, OpenFailure::kMissing);
    EXPECT_EQ(list.trouble().matches, c.matches);
    EXPECT_STREQ(list.trouble().first.data(), c.first);
    EXPECT_STREQ(list.trouble().second.data(), c.second);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MatchIgnoringCaseTest,
    ::testing::Values(
        CaseMatch{"None", {"OTHER.BBS"}, "FILES.BBS", 0, "", ""},
        CaseMatch{
            "One", {"files.bbs", "OTHER"}, "FILES.BBS", 1, "files.bbs", ""},
        CaseMatch{"Two",
                  {"files.bbs", "Files.BBS"},
                  "FILES.BBS",
                  2,
                  "Files.BBS",
                  "files.bbs"},
        CaseMatch{"Three",
                  {"files.bbs", "Files.BBS", "FILES.bbs"},
                  "Files.bbs",
                  3,
                  "FILES.bbs",
                  "Files.BBS"},
        // Only ASCII letters: a byte above 127 is no letter.
        CaseMatch{"HighBytesAreNoLetters",
                  {"files\xe4.bbs"},
                  "FILES\xc4.BBS",
                  0,
                  "",
                  ""}),
    CaseName<CaseMatch>);

}  // namespace
}  // namespace korvelan::testing
