// The run's copy on its own, through a FaultHost over real files: the
// leftovers of killed runs and the names other runs take meanwhile.

#include "list_copy.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "list_file.h"
#include "support.h"

namespace korvelan::testing {
namespace {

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

// A default ACL of the list's folder gives a new file there its named
// entries: the copy drops them as it is made, before any line reaches it,
// so that nobody the list does not name may read it meanwhile.
TEST(ListCopyTest, CopyIsMadeWithoutTheFoldersDefaultAcl) {
  Scratch dir;
  const std::string acl = AclGranting(NobodyUid());
  if (::setxattr(dir.path().c_str(), kDefaultAcl, acl.data(), acl.size(), 0) !=
      0) {
    GTEST_SKIP() << "no ACLs here";
  }
  dir.Write("LIST", "a list\r\n");
  FaultHost host;
  ListFile list(host);
  ASSERT_EQ(list.Open(dir.At("LIST").c_str()), ListOpen::kOpened);
  ListCopy copy(host, list);
  ASSERT_TRUE(copy.Create());
  EXPECT_EQ(Attribute(dir.At(copy.watched().name.data()), kAccessAcl), "")
      << "the copy is readable by the default ACL's user";
  struct stat st;
  ASSERT_EQ(::fstat(copy.fd(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u) << "the copy is open to others";
}

// The list's group, and its group's access, go to the sealed copy where
// the process may give the copy that group; where it may not, the copy
// keeps the runner's group, which gets none of the list group's access.
struct GroupCase {
  const char* name;
  bool chown_fails;
  std::uint32_t mode;  // the copy's, of the list's 0664
  bool lists_group;    // whether the copy has the list's group
  friend void PrintTo(const GroupCase& c, std::ostream* os) { *os << c.name; }
};

class GroupTest : public ::testing::TestWithParam<GroupCase> {};

TEST_P(GroupTest, GroupBitsGoOnlyWithTheListsGroup) {
  const GroupCase& c = GetParam();
  if (::geteuid() != 0 || NobodyGid() == ::getegid()) {
    GTEST_SKIP() << "needs root, to give the list another group";
  }
  Scratch dir;
  dir.Write("LIST", "a list\r\n", 0664);
  ASSERT_EQ(::chown(dir.At("LIST").c_str(), ::geteuid(), NobodyGid()), 0);
  ASSERT_EQ(::chmod(dir.At("LIST").c_str(), 0664), 0);
  FaultHost host;
  if (c.chown_fails) host.decide = FailEvery(Call::kFchown, EPERM);
  ListFile list(host);
  ASSERT_EQ(list.Open(dir.At("LIST").c_str()), ListOpen::kOpened);
  ListCopy copy(host, list);
  ASSERT_TRUE(copy.Create());
  ASSERT_EQ(copy.Seal(), 0);
  struct stat st;
  ASSERT_EQ(::fstat(copy.fd(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, c.mode);
  EXPECT_EQ(st.st_gid == NobodyGid(), c.lists_group);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GroupTest,
    ::testing::Values(GroupCase{"GroupGiven", false, 0664, true},
                      GroupCase{"GroupRefused", true, 0604, false}),
    CaseName<GroupCase>);

}  // namespace
}  // namespace korvelan::testing
