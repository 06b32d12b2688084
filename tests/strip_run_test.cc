// The whole strip run in this process, through a FaultHost over real files:
// for the faults the system cannot make on demand, and for what the run
// calls in which order.

#include "strip_run.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "messages.h"
#include "patience.h"
#include "reference.h"
#include "support.h"

namespace korvelan::testing {
namespace {

// The descriptor that the run opened `path` on, or -1.
int OpenedFd(const FaultHost& host, const std::string& path) {
  for (const Record& record : host.log) {
    if (record.call == Call::kOpen && record.path == path && record.fd >= 0) {
      return record.fd;
    }
  }
  return -1;
}

// The descriptor that the run last opened `path` on, or -1.
int LastOpenedFd(const FaultHost& host, const std::string& path) {
  int fd = -1;
  for (const Record& record : host.log) {
    if (record.call == Call::kOpen && record.path == path) fd = record.fd;
  }
  return fd;
}

// The index of the first (or last) record from `from` on that `match`
// accepts, or -1. Descriptor numbers are reused, so searches start from the
// call that opened the descriptor they look for.
template <typename Match>
long Find(const FaultHost& host, Match match, long from = 0,
          bool last = false) {
  long found = -1;
  for (std::size_t i = from; i < host.log.size(); ++i) {
    if (match(host.log[i])) {
      found = static_cast<long>(i);
      if (!last) break;
    }
  }
  return found;
}

class InProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("LIST", kList, 0644);
    dir_.Write("korvelan.cfg", "ABC\r\n");
  }
  int Run() { return RunInProcess(host_, dir_.path(), {"LIST"}); }
  // Fails the first call that `match` accepts with `error`.
  template <typename Match>
  void FailFirst(Match match, int error) {
    host_.decide = [match, error, fired = false](const Record& record,
                                                 std::size_t) mutable {
      if (fired || !match(record)) return Action{};
      fired = true;
      return Action{error, 0};
    };
  }
  int TempFd() const { return OpenedFd(host_, kTemp); }
  // Makes the board append an upload to the list at `path` just before the
  // nth call (1, 2, ...; 0: every one) that `call` makes on `on` (by path,
  // or on the descriptor the run last opened it on).
  void UploadAt(Call call, const std::string& on, int nth,
                const std::string& path) {
    host_.decide = [=, this, seen = 0](const Record& record,
                                       std::size_t) mutable {
      const bool on_it =
          record.path == on ||
          (record.fd >= 0 && record.fd == LastOpenedFd(host_, on) &&
           record.call != Call::kOpen);
      if (record.call == call && on_it && (++seen == nth || nth == 0)) {
        std::FILE* list = std::fopen(path.c_str(), "ab");
        EXPECT_NE(list, nullptr);
        EXPECT_EQ(std::fwrite(kUpload.data(), 1, kUpload.size(), list),
                  kUpload.size());
        EXPECT_EQ(std::fclose(list), 0);
      }
      return Action{};
    };
  }

  const std::string kLine = Repeat('l', 700) + "\r\n";
  const std::string kList = "one\r\n" + kLine + "two ABC\r\n" + kLine + "end";
  const std::string kFiltered = "one\r\n" + kLine + kLine + "end";
  // What a board appends while the run goes on, and what of it stays.
  const std::string kUpload =
      "\r\nNEWGAME.ZIP uploaded meanwhile\r\nSOLD.ZIP ABC\r\n";
  const std::string kWithUpload =
      kFiltered + "\r\nNEWGAME.ZIP uploaded meanwhile\r\n";
  Scratch dir_;
  FaultHost host_;
};

struct Upload {
  const char* name;
  Call call;
  const char* on;
  int nth;
  friend void PrintTo(const Upload& upload, std::ostream* os) {
    *os << upload.name;
  }
};

class UploadTest : public InProcessTest,
                   public ::testing::WithParamInterface<Upload> {};

TEST_P(UploadTest, IsNotLost) {
  const Upload& upload = GetParam();
  UploadAt(upload.call, upload.on, upload.nth, dir_.At("LIST"));
  EXPECT_EQ(Run(), 10);
  EXPECT_EQ(host_.out, kFinished);
  EXPECT_TRUE(SameBytes(dir_.Read("LIST"), kWithUpload));
  EXPECT_FALSE(dir_.Exists(kTemp));
}

INSTANTIATE_TEST_SUITE_P(
    Moments, UploadTest,
    ::testing::Values(Upload{"WhileTheListIsRead", Call::kRead, "LIST", 1},
                      Upload{"WhenTheListIsClosed", Call::kClose, "LIST", 1},
                      Upload{"WhileTheCopyIsSynced", Call::kFsync, kTemp, 1},
                      Upload{"WhenTheCopyIsClosed", Call::kClose, kTemp, 1},
                      Upload{"JustBeforeTheCheck", Call::kStat, "LIST", 1}),
    CaseName<Upload>);

#if !defined(_WIN32)
TEST_F(InProcessTest, UploadWhileTheStagedCopyIsSyncedIsNotLost) {
  const std::string elsewhere = OtherFileSystem(dir_.path());
  if (elsewhere.empty()) GTEST_SKIP() << "no second file system";
  Scratch other(elsewhere);
  other.Write("LIST", kList);
  UploadAt(Call::kFsync, other.At(kTemp), 1, other.At("LIST"));
  EXPECT_EQ(RunInProcess(host_, dir_.path(), {other.At("LIST")}), 10);
  EXPECT_EQ(host_.out, kFinished);
  EXPECT_TRUE(SameBytes(other.Read("LIST"), kWithUpload));
  EXPECT_EQ(other.Names(), std::vector<std::string>{"LIST"});
  EXPECT_FALSE(dir_.Exists(kTemp));
}

#endif  // !defined(_WIN32)

// How many times a run slept, in the host's record.
int Sleeps(const FaultHost& host) {
  return static_cast<int>(
      std::count_if(host.log.begin(), host.log.end(),
                    [](const Record& r) { return r.call == Call::kSleep; }));
}

constexpr int kPatienceSteps = PATIENCE_MS / POLL_MS;

// A lock on the list that nobody uses to replace it (a reader's, say)
// delays the run by the patience alone; every lock another run holds while
// it replaces the list keeps the run waiting its turn, and the count starts
// again with each new list. The lock is faked, and so are the sleeps.
struct HeldLock {
  const char* name;
  std::vector<int> replaced_at;  // the sleeps after which a new list lands
  int released_at;               // the sleep after which the lock is free
  int sleeps;                    // how many the run makes
  friend void PrintTo(const HeldLock& c, std::ostream* os) { *os << c.name; }
};

class HeldLockTest : public InProcessTest,
                     public ::testing::WithParamInterface<HeldLock> {};

TEST_P(HeldLockTest, IsAwaitedForThePatience) {
  const HeldLock& c = GetParam();
  host_.real_sleeps = false;
  int sleeps = 0;
  std::string list = kList;
  host_.decide = [&](const Record& record, std::size_t) {
    if (record.call == Call::kSleep) {
      ++sleeps;
      if (std::count(c.replaced_at.begin(), c.replaced_at.end(), sleeps)) {
        // Another run's result: a new file renamed over the list.
        list += "NEW" + std::to_string(sleeps) + ".ZIP\r\nOLD ABC\r\n";
        dir_.Write("LIST.new", list);
        std::error_code error;
        std::filesystem::rename(dir_.At("LIST.new"), dir_.At("LIST"), error);
        EXPECT_FALSE(error) << error.message();
      }
    }
    const bool held = c.released_at == 0 || sleeps < c.released_at;
    return Action{record.call == Call::kLockList && held ? EWOULDBLOCK : 0, 0};
  };
  EXPECT_EQ(Run(), 10);
  EXPECT_EQ(host_.out, kFinished);
  EXPECT_EQ(Sleeps(host_), c.sleeps);
  EXPECT_TRUE(SameBytes(dir_.Read("LIST"), ReferenceFilter(list, {"ABC"})));
  EXPECT_FALSE(dir_.Exists(kTemp));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeldLockTest,
    ::testing::Values(
        HeldLock{"ForGood", {}, 0, kPatienceSteps},
        HeldLock{"UntilReleased", {}, 7, 7},
        HeldLock{
            "WhileOthersReplaceTheList", {100, 200}, 0, 200 + kPatienceSteps},
        HeldLock{"ByRunsThatTakeTurns", {100, 300, 500}, 600, 600}),
    CaseName<HeldLock>);

// A temporary file of the run's user that another run holds is awaited for
// as long as it grows, then for the patience, and claimed once it is free.
struct BusyTemp {
  const char* name;
  int grows_until;  // the sleep up to which it grows
  int released_at;  // 0: never
  std::string message;
  int sleeps;
  friend void PrintTo(const BusyTemp& c, std::ostream* os) { *os << c.name; }
};

class BusyTempTest : public InProcessTest,
                     public ::testing::WithParamInterface<BusyTemp> {};

TEST_P(BusyTempTest, IsAwaited) {
  const BusyTemp& c = GetParam();
  dir_.Write(kTemp, "another run's copy");
  host_.real_sleeps = false;
  int sleeps = 0;
  host_.decide = [&](const Record& record, std::size_t) {
    if (record.call == Call::kSleep && ++sleeps <= c.grows_until) {
      std::FILE* copy = std::fopen(dir_.At(kTemp).c_str(), "ab");
      EXPECT_NE(copy, nullptr);
      std::fputs(" more", copy);
      std::fclose(copy);
    }
    const bool on_temp =
        record.fd >= 0 && record.fd == LastOpenedFd(host_, kTemp);
    const bool held = c.released_at == 0 || sleeps < c.released_at;
    return Action{
        record.call == Call::kFlock && on_temp && held ? EWOULDBLOCK : 0, 0};
  };
  EXPECT_EQ(Run(), 10);
  EXPECT_EQ(host_.out, c.message);
  EXPECT_EQ(Sleeps(host_), c.sleeps);
  if (c.message == kFinished) {
    EXPECT_TRUE(SameBytes(dir_.Read("LIST"), kFiltered));
    EXPECT_FALSE(dir_.Exists(kTemp));
  } else {
    EXPECT_TRUE(SameBytes(dir_.Read("LIST"), kList));
    EXPECT_TRUE(dir_.Exists(kTemp)) << "the other run's file stays";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BusyTempTest,
    ::testing::Values(BusyTemp{"ReleasedSoon", 0, 5, kFinished, 5},
                      BusyTemp{"GrowingThenReleased", 400, 500, kFinished, 500},
                      BusyTemp{"ForGood", 0, 0, kTempOpen, kPatienceSteps},
                      BusyTemp{"GrowingThenForGood", 400, 0, kTempOpen,
                               400 + kPatienceSteps}),
    CaseName<BusyTemp>);

// Someone who may write the current directory, though not the list's,
// renames the copy aside and puts a file of theirs at its name, at a chosen
// moment. What reaches the list is the run's own copy, read through its
// descriptor, whatever the names say; the copy takes the list's access only
// beside the list, so the one put aside stays the run's user's alone; and
// their file is left as it is.
struct Swap {
  const char* name;
  Call call;       // the swap comes just before the first such call
  const char* on;  // on this path, or on the copy's descriptor if empty
  bool moved;      // by then the copy has moved beside the list
  friend void PrintTo(const Swap& c, std::ostream* os) { *os << c.name; }
};

class SwapTest : public InProcessTest,
                 public ::testing::WithParamInterface<Swap> {};

TEST_P(SwapTest, NeverPutsAnotherFileInTheListsPlace) {
  const Swap& c = GetParam();
#if defined(_WIN32)
  if (c.moved) GTEST_SKIP() << "the copy never moves here: a second is staged";
#endif
  Scratch lists;
  lists.Write("LIST", kList, 0644);
  const std::string planted = "PLANTED.ZIP a file of theirs\r\n";
  bool swapped = false;
  host_.decide = [&](const Record& record, std::size_t) {
    const bool on = *c.on != '\0' ? record.path == c.on
                                  : record.fd >= 0 && record.fd == TempFd();
    if (!swapped && record.call == c.call && on) {
      swapped = true;
      std::error_code error;
      std::filesystem::rename(dir_.At(kTemp), dir_.At("aside"), error);
      dir_.Write(kTemp, planted, 0644);
    }
    return Action{};
  };
  EXPECT_EQ(RunInProcess(host_, dir_.path(), {lists.At("LIST")}), 10);
  ASSERT_TRUE(swapped);
  EXPECT_EQ(host_.out, kFinished);
  EXPECT_TRUE(SameBytes(lists.Read("LIST"), kFiltered));
  EXPECT_EQ(lists.Names(), std::vector<std::string>{"LIST"});
  EXPECT_EQ(dir_.Read(kTemp), planted) << "their file is left as it was";
  if (c.moved) return;
#if !defined(_WIN32)
  struct stat aside;
  ASSERT_EQ(::stat(dir_.At("aside").c_str(), &aside), 0);
  EXPECT_EQ(aside.st_mode & 07777, 0600u) << "the copy put aside is private";
  EXPECT_EQ(Attribute(dir_.At("aside"), kAccessAcl), "");
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Moments, SwapTest,
    ::testing::Values(Swap{"WhileTheCopyIsWritten", Call::kWrite, "", false},
                      Swap{"JustBeforeTheCopyMoves", Call::kRenameNew, kTemp,
                           false},
                      Swap{"OnceTheCopyHasMoved", Call::kFchmod, "", true}),
    CaseName<Swap>);

TEST_F(InProcessTest, ListThatKeepsChangingIsNotReplaced) {
  UploadAt(Call::kFsync, kTemp, 0, dir_.At("LIST"));
  EXPECT_EQ(Run(), 10);
  EXPECT_EQ(host_.out, kListRead);
  EXPECT_TRUE(SameBytes(dir_.Read("LIST"), kList + kUpload + kUpload + kUpload))
      << "three passes, each undone by an upload";
  EXPECT_FALSE(dir_.Exists(kTemp));
}

#if !defined(_WIN32)
TEST_F(InProcessTest, AttributeThatCannotBeSetIsAWriteError) {
  if (::setxattr(dir_.At("LIST").c_str(), "user.origin", "board", 5, 0) != 0) {
    GTEST_SKIP() << "no user attributes here";
  }
  FailFirst(
      [](const Record& record) { return record.call == Call::kFsetxattr; },
      ENOTSUP);
  EXPECT_EQ(Run(), 10);
  EXPECT_EQ(host_.out, kTempWrite);
  EXPECT_TRUE(SameBytes(dir_.Read("LIST"), kList));
  EXPECT_FALSE(dir_.Exists(kTemp));
}
#endif  // !defined(_WIN32)

struct TempFault {
  const char* name;
  Call call;
  friend void PrintTo(const TempFault& fault, std::ostream* os) {
    *os << fault.name;
  }
};

class TempFaultTest : public InProcessTest,
                      public ::testing::WithParamInterface<TempFault> {};

TEST_P(TempFaultTest, IsReportedAndTheTempFileGoes) {
  const Call call = GetParam().call;
  FailFirst(
      [&](const Record& record) {
        return record.call == call && record.fd >= 0 && record.fd == TempFd();
      },
      EIO);
  EXPECT_EQ(Run(), 10);
  EXPECT_EQ(host_.out, kTempWrite);
  EXPECT_TRUE(SameBytes(dir_.Read("LIST"), kList));
  EXPECT_FALSE(dir_.Exists(kTemp));
}

INSTANTIATE_TEST_SUITE_P(Calls, TempFaultTest,
                         ::testing::Values(TempFault{"Write", Call::kWrite},
                                           TempFault{"Fsync", Call::kFsync},
                                           TempFault{"Close", Call::kClose},
                                           TempFault{"Dup", Call::kDup}),
                         CaseName<TempFault>);

TEST_F(InProcessTest, FailedModeChangeOfTheTempFileIsReported) {
  // The claimed file is created private; the seal gives it the list's mode.
  FailFirst([](const Record& record) { return record.call == Call::kFchmod; },
            EIO);
  EXPECT_EQ(Run(), 10);
  EXPECT_EQ(host_.out, kTempWrite);
  EXPECT_TRUE(SameBytes(dir_.Read("LIST"), kList));
  EXPECT_FALSE(dir_.Exists(kTemp));
}

TEST_F(InProcessTest, FailedRenameKeepsTheFilteredCopy) {
  FailFirst([](const Record& record) { return record.call == Call::kRename; },
            EIO);
  EXPECT_EQ(Run(), 10);
  EXPECT_EQ(host_.out, kNotReplaced);
  EXPECT_TRUE(SameBytes(dir_.Read("LIST"), kList));
  EXPECT_TRUE(SameBytes(dir_.Read(kTemp), kFiltered));
}

TEST_F(InProcessTest, FailedCloseOfTheListIsAReadError) {
  FailFirst(
      [&](const Record& record) {
        return record.call == Call::kClose &&
               record.fd == OpenedFd(host_, "LIST");
      },
      EIO);
  EXPECT_EQ(Run(), 10);
  EXPECT_EQ(host_.out, kListRead);
  EXPECT_TRUE(SameBytes(dir_.Read("LIST"), kList));
  EXPECT_FALSE(dir_.Exists(kTemp));
}

TEST_F(InProcessTest, FailedSyncOfTheDirectoryComesAfterTheReplace) {
  FailFirst(
      [&](const Record& record) {
        return record.call == Call::kFsync && record.fd != TempFd();
      },
      EIO);
  EXPECT_EQ(Run(), 10);
  EXPECT_EQ(host_.out, kFinished);
  EXPECT_TRUE(SameBytes(dir_.Read("LIST"), kFiltered));
}

TEST_F(InProcessTest, DurableOrder) {
  EXPECT_EQ(Run(), 10);
  ASSERT_EQ(host_.out, kFinished);
  const int temp = TempFd();
  ASSERT_GE(temp, 0);
  const long opened = Find(host_, [](const Record& r) {
    return r.call == Call::kOpen && r.path == kTemp;
  });
  const auto on_temp = [&](Call call) {
    return [=](const Record& r) { return r.call == call && r.fd == temp; };
  };
  const long lock = Find(host_, on_temp(Call::kFlock), opened);
  const long first_write = Find(host_, on_temp(Call::kWrite), opened);
  const long close = Find(host_, on_temp(Call::kClose), opened);
  const long last_write = Find(host_, on_temp(Call::kWrite), opened, true);
  const long sync = Find(host_, on_temp(Call::kFsync), opened);
  const long dup = Find(host_, on_temp(Call::kDup), opened);
  const long rename = Find(host_, [](const Record& r) {
    return r.call == Call::kRename && r.path == kTemp && r.to == "LIST";
  });
  const long dir_open = Find(host_, [](const Record& r) {
    return r.call == Call::kOpen && r.path == ".";
  });
  ASSERT_GE(dir_open, 0);
  ASSERT_GE(dup, 0);
  const int dir_fd = host_.log[dir_open].fd;
  const long dir_sync = Find(
      host_,
      [&](const Record& r) { return r.call == Call::kFsync && r.fd == dir_fd; },
      dir_open);
  // The lock is taken before anything is written, and lasts past the
  // rename: the duplicate that holds it closes after the rename.
  const int lock_fd = host_.log[dup].made;
  ASSERT_GE(lock_fd, 0);
  const long lock_released = Find(
      host_,
      [&](const Record& r) { return r.call == Call::kClose && r.fd == lock_fd; },
      dup + 1);
  EXPECT_GT(lock, opened);
  EXPECT_LT(lock, first_write);
  EXPECT_LT(last_write, sync);
  EXPECT_LT(sync, close);
  EXPECT_LT(close, rename);
  EXPECT_LT(rename, dir_sync);
  EXPECT_GT(lock_released, rename);
  EXPECT_EQ(
      Find(host_, [](const Record& r) { return r.call == Call::kUnlink; }), -1)
      << "the list is never deleted";
}

#if !defined(_WIN32)
// Another user's link to their own file is followed; swapped, just before
// the run opens it, for their link to root's file, it leads nowhere: the
// file opened must be the file judged, by the link judged.
TEST_F(InProcessTest, LinkSwappedBeforeTheOpenIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give links away";
  Scratch elsewhere;
  elsewhere.Write("THEIRS", "ABC\r\n");
  elsewhere.Write("ROOTS", "one\r\n", 0600);
  ASSERT_EQ(::chown(elsewhere.At("THEIRS").c_str(), NobodyUid(), NobodyGid()),
            0);
  const auto plant = [&](const std::string& to) {
    const std::string name = dir_.At("korvelan.cfg.new");
    EXPECT_EQ(::symlink(to.c_str(), name.c_str()), 0);
    EXPECT_EQ(::lchown(name.c_str(), NobodyUid(), NobodyGid()), 0);
    EXPECT_EQ(std::rename(name.c_str(), dir_.At("korvelan.cfg").c_str()), 0);
  };
  plant(elsewhere.At("THEIRS"));
  EXPECT_EQ(Run(), 10);
  EXPECT_EQ(host_.out, kFinished) << "their link to their file is followed";
  dir_.Write("LIST", kList);
  FaultHost swapping;
  swapping.decide = [&](const Record& record, std::size_t) {
    if (record.call == Call::kOpen && record.path == "korvelan.cfg") {
      plant(elsewhere.At("ROOTS"));
    }
    return Action{};
  };
  EXPECT_EQ(RunInProcess(swapping, dir_.path(), {"LIST"}), 10);
  EXPECT_EQ(swapping.out, kTargetFileOpen);
  EXPECT_TRUE(SameBytes(dir_.Read("LIST"), kList));
}

TEST_F(InProcessTest, TempFileIsPrivateWhileItIsWritten) {
  mode_t mode = 0;
  host_.decide = [&](const Record& record, std::size_t) {
    if (record.call == Call::kWrite && record.fd == TempFd() && mode == 0) {
      struct stat st;
      EXPECT_EQ(::fstat(record.fd, &st), 0);
      mode = st.st_mode & 07777;
    }
    return Action{};
  };
  EXPECT_EQ(Run(), 10);
  EXPECT_EQ(mode, 0600u);
}

#endif  // !defined(_WIN32)

TEST_F(InProcessTest, OnATerminalTheBannerShowsBeforeTheListIsRead) {
  host_.tty = true;
  EXPECT_EQ(Run(), 10);
  EXPECT_EQ(host_.out, kFinished);
  EXPECT_EQ(host_.out_writes, 2);
  const int list = OpenedFd(host_, "LIST");
  const long banner = Find(host_, [](const Record& r) {
    return r.call == Call::kWrite && r.fd == 1;
  });
  const long first_read = Find(host_, [&](const Record& r) {
    return r.call == Call::kRead && r.fd == list;
  });
  EXPECT_LT(banner, first_read);
}

TEST_F(InProcessTest, ElsewhereStandardOutputIsWrittenOnceAtTheEnd) {
  EXPECT_EQ(Run(), 10);
  EXPECT_EQ(host_.out, kFinished);
  EXPECT_EQ(host_.out_writes, 1);
  const long out = Find(host_, [](const Record& r) {
    return r.call == Call::kWrite && r.fd == 1;
  });
  const long rename =
      Find(host_, [](const Record& r) { return r.call == Call::kRename; });
  EXPECT_GT(out, rename);
}

}  // namespace
}  // namespace korvelan::testing
