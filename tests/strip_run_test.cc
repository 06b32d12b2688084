// The whole strip run in this process, through a FaultHost over real files:
// for the faults the system cannot make on demand, for what another user
// or a board does at a chosen call, and for what the run calls in which
// order.

#include "strip_run.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "host/interrupts.h"
#include "list_copy.h"
#include "messages.h"
#include "patience.h"
#include "reference.h"
#include "support.h"
#include "text/text_stream.h"

namespace korvelan::testing {
namespace {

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

// Whether the record is the run's creation of its copy.
bool CreatesCopy(const Record& r) {
  return r.call == Call::kOpen && (r.flags & kOpenCreateNew) != 0 &&
         IsCopyName(r.path.c_str()) && r.fd >= 0;
}

// Appends `bytes` to the file at `path`, as a board adds an upload: opened
// by its name, appended to, closed. While the run holds a lease on the list
// a writer waits in open() until it ends: only a thread of its own may
// (`may_wait`); the run's own thread would wait for itself.
void Append(const std::string& path, const std::string& bytes,
            bool may_wait = false) {
#if defined(_WIN32)
  // Windows refuses a writer while the run keeps writers off: a board
  // tries again, for ten seconds at most here.
  std::FILE* file = std::fopen(path.c_str(), "ab");
  for (int tries = 0; file == nullptr && may_wait && tries < 1000; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    file = std::fopen(path.c_str(), "ab");
  }
  ASSERT_NE(file, nullptr) << path;
  EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  EXPECT_EQ(std::fclose(file), 0);
#else
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_APPEND | (may_wait ? 0 : O_NONBLOCK));
  ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno)
                   << (errno == EWOULDBLOCK ? " (under the run's lease)" : "");
  EXPECT_EQ(::write(fd, bytes.data(), bytes.size()),
            static_cast<ssize_t>(bytes.size()));
  EXPECT_EQ(::close(fd), 0);
#endif
}

// Appends `bytes` to the file at `path` if a writer is let in at once:
// false where the run keeps writers off.
bool AppendIfLetIn(const std::string& path, const std::string& bytes) {
#if defined(_WIN32)
  std::FILE* file = std::fopen(path.c_str(), "ab");
  if (file == nullptr) return false;
  EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  EXPECT_EQ(std::fclose(file), 0);
#else
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK);
  if (fd < 0 && errno == EWOULDBLOCK) return false;
  EXPECT_GE(fd, 0) << path << ": " << std::strerror(errno);
  if (fd < 0) return false;
  EXPECT_EQ(::write(fd, bytes.data(), bytes.size()),
            static_cast<ssize_t>(bytes.size()));
  EXPECT_EQ(::close(fd), 0);
#endif
  return true;
}

class InProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("LIST", kList, 0644);
    dir_.Write("korvelan.cfg", "ABC\r\n");
  }
  int Run(const std::vector<std::string>& args = {"LIST"}) {
    return RunInProcess(host_, dir_.path(), args);
  }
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
  // The descriptor of the run's last copy, and its name; -1 and "" before.
  int CopyFd() const {
    const long i = Find(host_, CreatesCopy, 0, true);
    return i < 0 ? -1 : host_.log[i].fd;
  }
  std::string CopyLocation() const {
    const long i = Find(host_, CreatesCopy, 0, true);
    return i < 0 ? "" : host_.log[i].path;
  }
  // The descriptor that last read the file `name`: the reopened look.
  // Descriptors are used again: a look at another name ends the search.
  int ReaderFd(const std::string& name) const {
    int look = -1;
    int reader = -1;
    for (const Record& r : host_.log) {
      if (r.call == Call::kOpen && r.fd >= 0 && r.fd == look) look = -1;
      if (r.call == Call::kOpen && r.path == name && (r.flags & kOpenLook)) {
        look = r.fd;
      }
      if (r.call == Call::kReopen && r.fd == look && look >= 0) {
        reader = r.made;
        look = -1;
      }
    }
    return reader;
  }
  // Whether the record is a call on the run's copy, or on the list's reader.
  bool OnCopy(const Record& r) const {
    return r.fd >= 0 && r.fd == CopyFd() && r.call != Call::kOpen;
  }
  bool OnList(const Record& r) const {
    return r.fd >= 0 && r.fd == ReaderFd("LIST") && r.call != Call::kReopen;
  }
  // Makes the board append `upload` to the list just before the nth call
  // (1, 2, ...; 0: every one) that `match` accepts.
  template <typename Match>
  void UploadAt(Match match, int nth, const std::string& upload) {
    host_.decide = [=, this, seen = 0](const Record& record,
                                       std::size_t) mutable {
      if (match(record) && (++seen == nth || nth == 0)) {
        Append(dir_.At("LIST"), upload);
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

// An upload at any moment up to the run's last look at the list is kept
// and filtered with the rest; the list's last line, which it continues,
// with it.
struct Upload {
  const char* name;
  Call call;
  bool on_copy;  // on the copy's descriptor, else on the list's, or by name
  const char* path = "";  // the call names this
  friend void PrintTo(const Upload& upload, std::ostream* os) {
    *os << upload.name;
  }
};

class UploadTest : public InProcessTest,
                   public ::testing::WithParamInterface<Upload> {};

TEST_P(UploadTest, IsKept) {
  const Upload& upload = GetParam();
  UploadAt(
      [&](const Record& r) {
        const bool on = *upload.path != '\0' ? r.path == upload.path
                        : upload.on_copy     ? OnCopy(r)
                                             : OnList(r);
        return r.call == upload.call && on;
      },
      1, kUpload);
  EXPECT_EQ(Run(), 10);
  EXPECT_EQ(host_.out, kFinished);
  EXPECT_TRUE(SameBytes(dir_.Read("LIST"), kWithUpload));
  EXPECT_EQ(CopiesIn(dir_.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Moments, UploadTest,
    ::testing::Values(
        Upload{"WhileTheListIsRead", Call::kRead, false},
        Upload{"WhenTheListIsLookedAt", Call::kFstat, false},
        Upload{"WhileTheCopyIsSynced", Call::kFsync, true},
        Upload{"JustBeforeWritersAreKeptOff", Call::kLease, false},
        Upload{"JustBeforeTheLastLook", Call::kStat, false, "LIST"}),
    CaseName<Upload>);

// A board that appends at every sync: before the rename its lines go into
// the copy and are filtered; after it, into the new list as they are. On
// Windows the new list refuses writers until the run lets go of it, so
// that none can write among the lines the run may still add; a board then
// tries again.
TEST_F(InProcessTest, BoardThatAppendsAtEverySyncLosesNothing) {
  bool renamed = false;
  long after = 0;
  long refused = 0;
  host_.decide = [&](const Record& record, std::size_t) {
    if (record.call == Call::kRename) renamed = true;
    if (record.call == Call::kFsync) {
      if (!renamed) {
        Append(dir_.At("LIST"), kUpload);
      } else if (AppendIfLetIn(dir_.At("LIST"), kUpload)) {
        ++after;
      } else {
        ++refused;
      }
    }
    return Action{};
  };
  EXPECT_EQ(Run(), 10);
  EXPECT_EQ(host_.out, kFinished);
  ASSERT_TRUE(renamed);
#if defined(_WIN32)
  EXPECT_EQ(after, 0);
#else
  EXPECT_EQ(refused, 0);
#endif
  std::string expected = kWithUpload;
  for (long i = 0; i < after; ++i) expected += kUpload;
  EXPECT_TRUE(SameBytes(dir_.Read("LIST"), expected));
  EXPECT_EQ(CopiesIn(dir_.path()), std::vector<std::string>{});
}

// Whatever the list ended with when the board appended to it, inside a
// line or behind a Ctrl-Z, the list comes out as one pass over the final
// list gives it.
struct Grown {
  const char* name;
  std::string list;
  std::string upload;
  friend void PrintTo(const Grown& c, std::ostream* os) { *os << c.name; }
};

class GrownListTest : public InProcessTest,
                      public ::testing::WithParamInterface<Grown> {};

TEST_P(GrownListTest, IsFilteredAsOnePassOverIt) {
  const Grown& c = GetParam();
  const std::string final_list = c.list + c.upload;
  const std::string expected = ReferenceFilter(final_list, {"ABC"});
  // At the first look at the list, read to its end; while the copy is
  // synced; and at both, the second upload empty.
  const struct {
    const char* what;
    Call call;
    bool on_copy;
  } moments[] = {{"at the first look", Call::kFstat, false},
                 {"while the copy is synced", Call::kFsync, true}};
  for (const auto& moment : moments) {
    SCOPED_TRACE(moment.what);
    dir_.Write("LIST", c.list);
    host_.log.clear();
    host_.out.clear();
    bool appended = false;
    host_.decide = [&](const Record& r, std::size_t) {
      const bool on = moment.on_copy ? OnCopy(r) : OnList(r);
      if (!appended && r.call == moment.call && on) {
        appended = true;
        Append(dir_.At("LIST"), c.upload);
      }
      return Action{};
    };
    EXPECT_EQ(Run(), 10);
    EXPECT_EQ(host_.out, kFinished);
    EXPECT_TRUE(
        SameBytes(dir_.Read("LIST"),
                  appended ? expected : ReferenceFilter(c.list, {"ABC"})));
    EXPECT_EQ(CopiesIn(dir_.path()), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, GrownListTest,
    ::testing::Values(
        Grown{"InsideAKeptLine", "a\r\nb ABC\r\nkeep par", "t\r\nc\r\n"},
        Grown{"InsideALineThatGoes", "a\r\nb ABC\r\ndrop par", "t ABC\r\nc"},
        Grown{"TargetAcrossTheEnd", "a\r\nb ABC\r\nxxAB", "C yy\r\nz\r\n"},
        Grown{"AfterACr", "a\r\nb ABC\r\nc\r", "\nd\r\n"},
        Grown{"AfterALineBreak", "a\r\nb ABC\r\n", "c\r\nd ABC\r\ne"},
        Grown{"BehindACtrlZ", "a\r\nb ABC\r\n\x1arest", " more ABC\r\nand\r\n"},
        Grown{"CtrlZInTheUpload", "a\r\nb ABC\r\nc", "d\x1a ABC\r\n"},
        Grown{"InsideALongKeptLine", "a ABC\r\n" + Repeat('x', 200000),
              "xx\r\nend\r\n"},
        Grown{"InsideALongLineThatGoes", "a\r\nb ABC\r\n" + Repeat('x', 200000),
              "x ABC x\r\nend\r\n"},
        Grown{"NothingRemovedBefore", "a\r\nb\r\nc", "d ABC\r\ne\r\n"}),
    CaseName<Grown>);

#if !defined(_WIN32)
// A board that reaches the list while the run keeps writers off waits in
// open(2) for the lease to end. One that opened the old list, just before
// the rename, appends to it once the lease ends: what it added is filtered
// onto the new list. One that opens the name just after the rename waits
// for the new list, which keeps it off until the run is done with it, and
// its line comes behind, as it is. Nothing is lost either way.
struct Waiter {
  const char* name;
  Call call;                  // the board comes just before the first such call
  bool old_list;              // it reaches the old list, else the new one
  bool after_rename = false;  // the first such call after the rename
  bool edit = false;          // the board edits the list's first line, in place
  friend void PrintTo(const Waiter& w, std::ostream* os) { *os << w.name; }
};

// Whether the run has renamed its copy over the list, in the host's record.
bool Renamed(const FaultHost& host) {
  return std::any_of(host.log.begin(), host.log.end(), [](const Record& r) {
    return r.call == Call::kRename && !r.failed;
  });
}

class WaitingBoardTest : public InProcessTest,
                         public ::testing::WithParamInterface<Waiter> {};

TEST_P(WaitingBoardTest, LosesNoUpload) {
  const Waiter& c = GetParam();
  std::thread board;
  host_.decide = [&](const Record& r, std::size_t) {
    if (board.joinable() || r.call != c.call ||
        (c.after_rename && !Renamed(host_))) {
      return Action{};
    }
    // The leases the run holds now; the board waits for one of them.
    std::vector<int> leases;
    for (const Record& seen : host_.log) {
      if (seen.call == Call::kLease && seen.made >= 0) {
        leases.push_back(seen.made);
      }
    }
    board = std::thread([this, edit = c.edit] {
      if (!edit) {
        Append(dir_.At("LIST"), kUpload, /*may_wait=*/true);
        return;
      }
      const int fd = ::open(dir_.At("LIST").c_str(), O_WRONLY);
      ASSERT_GE(fd, 0) << std::strerror(errno);
      EXPECT_EQ(::pwrite(fd, "ONE", 3, 0), 3);
      EXPECT_EQ(::close(fd), 0);
    });
    // Until the board waits in open(2), for ten seconds at most.
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool waiting = false;
    while (!waiting && std::chrono::steady_clock::now() < until) {
      for (const int lease : leases) {
        waiting |= RealHost().LeaseIntact(lease) == 0;
      }
      std::this_thread::yield();
    }
    EXPECT_TRUE(waiting) << "the board never waited for a lease";
    return Action{};
  };
  EXPECT_EQ(Run(), 10);
  board.join();
  EXPECT_EQ(host_.out, kFinished);
  // An edit in place that reached the old list is read again with it.
  const std::string edited = "ONE" + kFiltered.substr(3);
  EXPECT_TRUE(SameBytes(dir_.Read("LIST"), c.edit       ? edited
                                           : c.old_list ? kWithUpload
                                                        : kFiltered + kUpload));
  EXPECT_EQ(CopiesIn(dir_.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Moments, WaitingBoardTest,
    ::testing::Values(
        Waiter{"JustBeforeTheRename", Call::kRename, true},
        Waiter{"JustAfterTheRename", Call::kLeaseIntact, false, true},
        Waiter{"EditJustBeforeTheRename", Call::kRename, true, false, true}),
    CaseName<Waiter>);

// The run keeps others off its copy from before the copy has the list's
// access: a reader who opens it once it may (to keep the run from holding
// the new list while it adds the old list's tail, so that a board's line
// could land there) is kept off instead, and the run finishes.
TEST_F(InProcessTest, ReaderOfTheSealedCopyIsKeptOff) {
  int reader = -2;
  int error = 0;
  host_.decide = [&](const Record& r, std::size_t) {
    if (reader == -2 && r.call == Call::kFchmod && OnCopy(r)) {
      reader = ::open(dir_.At(CopyLocation()).c_str(), O_RDONLY | O_NONBLOCK);
      error = errno;
    }
    return Action{};
  };
  EXPECT_EQ(Run(), 10);
  EXPECT_EQ(reader, -1) << "the reader opened the copy";
  EXPECT_EQ(error, EWOULDBLOCK);
  if (reader >= 0) ::close(reader);
  EXPECT_EQ(host_.out, kFinished);
  EXPECT_TRUE(SameBytes(dir_.Read("LIST"), kFiltered));
}

// A copy that another program opened before the run could keep others off
// it (root may open it even while it is private): then no writer is kept
// waiting at the rename for the old list's tail, which could land on a
// board's line on the new list. The list's lease ends before the rename.
TEST_F(InProcessTest, CopyOpenedBeforeItsLeaseKeepsNoWriterWaiting) {
  int reader = -1;
  host_.decide = [&](const Record& r, std::size_t) {
    if (reader < 0 && r.call == Call::kWrite && OnCopy(r)) {
      reader = ::open(dir_.At(CopyLocation()).c_str(), O_RDONLY | O_NONBLOCK);
    }
    return Action{};
  };
  EXPECT_EQ(Run(), 10);
  ASSERT_GE(reader, 0);
  ::close(reader);
  EXPECT_EQ(host_.out, kFinished);
  EXPECT_TRUE(SameBytes(dir_.Read("LIST"), kFiltered));
  const long rename =
      Find(host_, [](const Record& r) { return r.call == Call::kRename; });
  ASSERT_GE(rename, 0);
  const int list = ReaderFd("LIST");
  const long lease = Find(
      host_,
      [&](const Record& r) {
        return r.call == Call::kLease && r.fd == list && r.made >= 0;
      },
      0, true);
  ASSERT_GE(lease, 0);
  const int leased = host_.log[lease].made;
  const long ended = Find(
      host_,
      [&](const Record& r) {
        return r.call == Call::kEndLease && r.fd == leased;
      },
      lease);
  EXPECT_TRUE(ended > lease && ended < rename)
      << "a lease on the list at the rename";
}

// A board that reaches the old list after the rename, just as the run has
// let the first one in and taken the lease again to take their tail: it
// waits for that lease, and is let in and its line taken too, not left in
// the old list once the lease ends.
TEST_F(InProcessTest, BoardThatComesAsTheOldTailIsTakenLosesNoUpload) {
  const std::string late = "LATE.ZIP came as the tail was taken\r\n";
  std::thread first;
  std::thread second;
  // Until one of the leases the run took since record `from` is broken by
  // a board waiting in open(2), for ten seconds at most.
  const auto await_board = [this](std::size_t from) {
    std::vector<int> leases;
    for (std::size_t i = from; i < host_.log.size(); ++i) {
      if (host_.log[i].call == Call::kLease && host_.log[i].made >= 0) {
        leases.push_back(host_.log[i].made);
      }
    }
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      for (const int lease : leases) {
        if (RealHost().LeaseIntact(lease) == 0) return true;
      }
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::yield();
    }
  };
  host_.decide = [&](const Record& r, std::size_t) {
    const auto lease = std::find_if(
        host_.log.rbegin(), host_.log.rend(), [](const Record& seen) {
          return seen.call == Call::kLease && seen.made >= 0;
        });
    if (!first.joinable() && r.call == Call::kRename &&
        lease != host_.log.rend()) {
      first = std::thread(
          [this] { Append(dir_.At("LIST"), kUpload, /*may_wait=*/true); });
      EXPECT_TRUE(await_board(0)) << "the first board never waited";
      return Action{};
    }
    // The lease taken again after the rename, before the old list's tail
    // is read: the second board opens the old list, which no name holds.
    const auto renamed = std::find_if(
        host_.log.rbegin(), host_.log.rend(),
        [](const Record& seen) { return seen.call == Call::kRename; });
    if (!second.joinable() && r.call == Call::kFstat &&
        renamed != host_.log.rend() && lease < renamed) {
      const std::string old_list =
          "/proc/self/fd/" + std::to_string(lease->made);
      second = std::thread([old_list, late] { AppendTo(old_list, late); });
      EXPECT_TRUE(
          await_board(host_.log.size() - 1 -
                      static_cast<std::size_t>(lease - host_.log.rbegin())))
          << "the second board never waited";
    }
    return Action{};
  };
  EXPECT_EQ(Run(), 10);
  ASSERT_TRUE(first.joinable());
  first.join();
  ASSERT_TRUE(second.joinable()) << "the run took no lease again for the tail";
  second.join();
  EXPECT_EQ(host_.out, kFinished);
  EXPECT_TRUE(SameBytes(dir_.Read("LIST"), kWithUpload + late));
  EXPECT_EQ(CopiesIn(dir_.path()), std::vector<std::string>{});
}

// A board, forked, that appends UPLOADnnnnn lines to `path` every 2 ms,
// each by open, append and close, and writes each one's number into
// count[1], until stop[0] can be read. The parent's ends stay open.
pid_t ForkNumberedBoard(const std::string& path, int count[2], int stop[2]) {
  const pid_t board = ::fork();
  if (board != 0) {
    ::close(count[1]);
    ::close(stop[0]);
    return board;
  }
  ::close(count[0]);
  ::close(stop[1]);
  for (int n = 0;; ++n) {
    struct pollfd told = {stop[0], POLLIN, 0};
    if (::poll(&told, 1, 2) != 0) ::_exit(0);  // paces the board, too
    char line[64];
    const int length =
        std::snprintf(line, sizeof line, "UPLOAD%05d.ZIP a game\r\n", n);
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
    if (fd < 0 || ::write(fd, line, length) != length) ::_exit(1);
    ::close(fd);
    (void)!::write(count[1], &n, sizeof n);
  }
}

// A board in another process that appends an upload every 2 ms, each by
// open, write and close, while the run is stopped for 10 s at one step from
// its last look at the list to its message (a run stopped with Ctrl-Z, or
// one the system does not schedule): every upload is in the list after the
// run, once and in order. The board waits for the run's lease meanwhile.
class StoppedRunTest : public InProcessTest,
                       public ::testing::WithParamInterface<Waiter> {};

TEST_P(StoppedRunTest, LosesNoUpload) {
  const Waiter& c = GetParam();
  int count[2];
  int stop[2];
  ASSERT_EQ(::pipe(count), 0);
  ASSERT_EQ(::pipe(stop), 0);
  const pid_t board = ForkNumberedBoard(dir_.At("LIST"), count, stop);
  ASSERT_GE(board, 0);
  bool leased = false;
  bool stopped = false;
  host_.decide = [&](const Record& r, std::size_t) {
    leased |= r.call == Call::kLease;
    const bool step = c.call == Call::kWriteText ? r.fd == 1 : true;
    if (leased && !stopped && r.call == c.call && step &&
        (!c.after_rename || Renamed(host_))) {
      stopped = true;
      std::this_thread::sleep_for(std::chrono::seconds(10));
    }
    return Action{};
  };
  EXPECT_EQ(Run(), 10);
  EXPECT_TRUE(stopped);
  ASSERT_EQ(::write(stop[1], "s", 1), 1);
  // Read to the end before the wait, so that a full pipe stops no board.
  int uploads = 0;
  for (int n; ::read(count[0], &n, sizeof n) == sizeof n;) uploads = n + 1;
  int status = 0;
  ASSERT_EQ(::waitpid(board, &status, 0), board);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(count[0]);
  ::close(stop[1]);
  EXPECT_EQ(host_.out, kFinished);
  const std::string got = dir_.Read("LIST");
  ASSERT_TRUE(SameBytes(got.substr(0, kFiltered.size()), kFiltered));
  std::string expected = kFiltered;
  for (int n = 0; n < uploads; ++n) {
    char line[64];
    std::snprintf(line, sizeof line, "UPLOAD%05d.ZIP a game\r\n", n);
    expected += line;
  }
  // The list's last line had no line break: the first upload goes on it.
  EXPECT_TRUE(SameBytes(got, expected));
  // Under the lease the board waits for the run to go on.
  EXPECT_GE(uploads, 1) << "the board appended while the run went on";
}

INSTANTIATE_TEST_SUITE_P(
    Steps, StoppedRunTest,
    ::testing::Values(Waiter{"AtTheLease", Call::kLease, true},
                      Waiter{"AtTheLastLook", Call::kStat, true},
                      Waiter{"AtTheRename", Call::kRename, true},
                      Waiter{"JustAfterTheRename", Call::kLeaseIntact, true,
                             true},
                      Waiter{"AtTheSync", Call::kFsync, true},
                      Waiter{"AtTheMessage", Call::kWriteText, true}),
    CaseName<Waiter>);

// A run stopped under its lease for longer than the system lets a writer
// wait (fs.lease-break-time, 1 s here) loses the lease: the board then
// rewrites a line in place and appends an upload. The run, going on, sees
// that the list was written, and reads it again: the edit stays, and the
// upload is filtered with the rest. (It sets a sysctl of the machine's:
// see KORVELAN_SYSCTL_CASES.)
TEST_F(InProcessTest, LeaseBreakTimeRunStoppedPastItReadsTheListAgain) {
  const ScopedSysctl quick("/proc/sys/fs/lease-break-time", 1);
  if (!quick.failure().empty()) GTEST_SKIP() << quick.failure();
  std::thread board;
  int leases = 0;
  host_.decide = [&](const Record& r, std::size_t) {
    // The second lease is the copy's, after the last look at the list.
    if (r.call != Call::kLease || ++leases != 2) return Action{};
    board = std::thread([this] {
      const int fd = ::open(dir_.At("LIST").c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      EXPECT_EQ(::pwrite(fd, "won", 3, 0), 3);
      EXPECT_EQ(::close(fd), 0);
      Append(dir_.At("LIST"), kUpload, /*may_wait=*/true);
    });
    // Stopped for three times the break time.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    return Action{};
  };
  EXPECT_EQ(Run(), 10);
  board.join();
  EXPECT_EQ(host_.out, kFinished);
  std::string edited = kList;
  edited.replace(0, 3, "won");
  EXPECT_TRUE(
      SameBytes(dir_.Read("LIST"), ReferenceFilter(edited + kUpload, {"ABC"})));
  EXPECT_EQ(CopiesIn(dir_.path()), std::vector<std::string>{});
}

// A list that only grows keeps its inode when nothing is to go.
// A list that only grew is caught up with: what was added is filtered
// onto the same copy, and the list is never read again from its start.
TEST_F(InProcessTest, GrownListIsCaughtUpNotReadAgain) {
  // Once the list is read, as the run comes to keep writers off.
  UploadAt([](const Record& r) { return r.call == Call::kLease; }, 1, kUpload);
  EXPECT_EQ(Run(), 10);
  EXPECT_EQ(host_.out, kFinished);
  EXPECT_TRUE(SameBytes(dir_.Read("LIST"), kWithUpload));
  EXPECT_EQ(std::count_if(host_.log.begin(), host_.log.end(), CreatesCopy), 1)
      << "a second copy: the list was read again";
}

TEST_F(InProcessTest, GrownListWithNothingToRemoveIsLeftAsItIs) {
  dir_.Write("LIST", "a\r\nb\r\n");
  struct stat before;
  ASSERT_EQ(::stat(dir_.At("LIST").c_str(), &before), 0);
  UploadAt([&](const Record& r) { return r.call == Call::kFstat && OnList(r); },
           1, "c\r\nd\r\n");
  EXPECT_EQ(Run(), 10);
  EXPECT_EQ(host_.out, kFinished);
  struct stat after;
  ASSERT_EQ(::stat(dir_.At("LIST").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(dir_.Read("LIST"), "a\r\nb\r\nc\r\nd\r\n");
  EXPECT_EQ(CopiesIn(dir_.path()), std::vector<std::string>{});
}
#endif  // !defined(_WIN32)

// A list whose filtered form is the list itself, byte for byte, is left
// as it is, and its copy never gets a byte: the output is held back for as
// long as it is the list's own, however many blocks that takes.
struct HeldBack {
  const char* name;
  std::string line;  // repeated to fill the list
  friend void PrintTo(const HeldBack& c, std::ostream* os) { *os << c.name; }
};

class HeldBackTest : public InProcessTest,
                     public ::testing::WithParamInterface<HeldBack> {};

TEST_P(HeldBackTest, CopyOfAListLeftAsItIsGetsNoWrite) {
  const std::string line = GetParam().line + "\r\n";
  std::string list;
  while (list.size() < 3 * BLOCK_SIZE + 17) list += line;
  list += "last line\r\n\x1a tail kept as it is";
  dir_.Write("LIST", list);
  int written = 0;
  host_.decide = [&](const Record& r, std::size_t) {
    written +=
        (r.call == Call::kWrite && OnCopy(r)) || r.call == Call::kCopyRange;
    return Action{};
  };
  EXPECT_EQ(Run(), 10);
  EXPECT_EQ(host_.out, kFinished);
  EXPECT_EQ(written, 0) << "the copy of a list left as it is was written";
  EXPECT_TRUE(SameBytes(dir_.Read("LIST"), list));
  EXPECT_EQ(CopiesIn(dir_.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Lines, HeldBackTest,
    ::testing::Values(HeldBack{"Entries", "GAME.ZIP a game of 1991"},
                      HeldBack{"EmptyLines", ""},
                      HeldBack{"LinesLongerThanABlock",
                               "LONG.ZIP " + Repeat('l', 70000)}),
    CaseName<HeldBack>);

// A list that shrank, or was written over in place, is read again from its
// start, also while the output is copied from it (held back so far).
struct Rewrite {
  const char* name;
  Call call;  // kCopyRange: the held-back output's copy, by either call
  int nth;    // at the nth such call
  bool on_copy;
  std::string list;
  std::string rewritten;  // same size: written in place; else replaced
  friend void PrintTo(const Rewrite& c, std::ostream* os) { *os << c.name; }
};

class RewriteTest : public InProcessTest,
                    public ::testing::WithParamInterface<Rewrite> {};

TEST_P(RewriteTest, ReadsTheListAgain) {
  const Rewrite& c = GetParam();
  dir_.Write("LIST", c.list);
  bool done = false;
  bool read = false;
  int seen = 0;
  host_.decide = [&](const Record& r, std::size_t) {
    const bool on = c.on_copy ? OnCopy(r) : OnList(r);
    read |= r.call == Call::kRead && on;
    // Where the files allow no copy in the kernel (Windows), the held-back
    // output is copied through a buffer, once the list was read (a look at
    // its first bytes comes before).
    const bool call = r.call == c.call || (c.call == Call::kCopyRange &&
                                           r.call == Call::kPread && read);
    if (!done && call && on && ++seen == c.nth) {
      done = true;
      // In place: the same file, cut and written.
      std::error_code error;
      std::filesystem::resize_file(dir_.At("LIST"), 0, error);
      EXPECT_FALSE(error);
      std::FILE* file = std::fopen(dir_.At("LIST").c_str(), "r+b");
      EXPECT_NE(file, nullptr);
      EXPECT_EQ(std::fwrite(c.rewritten.data(), 1, c.rewritten.size(), file),
                c.rewritten.size());
      EXPECT_EQ(std::fclose(file), 0);
      // Its time shows the change, whatever the file system's clock's tick.
      const auto written = std::filesystem::last_write_time(dir_.At("LIST"));
      std::filesystem::last_write_time(dir_.At("LIST"),
                                       written + std::chrono::seconds(2));
    }
    return Action{};
  };
  EXPECT_EQ(Run(), 10);
  ASSERT_TRUE(done);
  EXPECT_EQ(host_.out, kFinished);
  EXPECT_TRUE(
      SameBytes(dir_.Read("LIST"), ReferenceFilter(c.rewritten, {"ABC"})));
  EXPECT_EQ(CopiesIn(dir_.path()), std::vector<std::string>{});
  EXPECT_GE(std::count_if(host_.log.begin(), host_.log.end(), CreatesCopy), 2)
      << "read once only";
}

const std::string kKept = "keep this line\r\n";

INSTANTIATE_TEST_SUITE_P(
    Changes, RewriteTest,
    ::testing::Values(
        Rewrite{"ShrunkWhileRead", Call::kRead, 2, false,
                Repeat('k', 3 * BLOCK_SIZE) + "\r\nb ABC\r\n",
                "a\r\nb ABC\r\n"},
        Rewrite{"ShrunkWhileHeldBackOutputIsCopied", Call::kCopyRange, 1, false,
                kKept + kKept + "b ABC\r\n", "a\r\n"},
        Rewrite{"WrittenInPlaceWhileTheCopyIsSynced", Call::kFsync, 1, true,
                "a\r\nb ABC\r\nc\r\n", "a ABC\r\nb\r\nc\r\n"},
        Rewrite{"WrittenInPlaceWithTheSameSize", Call::kRead, 2, false,
                "one ABC\r\ntwo\r\n", "one\r\ntwo ABC\r\n"},
        // Bytes 16, 48 and 80 moved by +1, -2 and +1: three consecutive
        // words of one lane of a Fletcher sum in four lanes, which keeps
        // both of its sums.
        Rewrite{"WrittenInPlaceSoThatOldSumsStayTheSame", Call::kFsync, 1, true,
                "ONE.ZIP  stays  @BC now\r\nTWO.ZIP  goes ABC\r\n"
                "SIX.zip stays\r\nTEN.ZIP  a file of 1982, for DOS\r\n",
                "ONE.ZIP  stays  ABC now\r\nTWO.ZIP  goes ABC\r\n"
                "SIX.xip stays\r\nTEN.ZIP  a file of 1992, for DOS\r\n"}),
    CaseName<Rewrite>);

// A list that is written over at every pass is given up after OVERALL_MS,
// untouched; the clock is the host's, moved on a minute at a time.
TEST_F(InProcessTest, ListThatKeepsChangingIsGivenUp) {
  int rewrites = 0;
  host_.decide = [&](const Record& r, std::size_t) {
    if (r.call == Call::kFsync && OnCopy(r)) {
      ++rewrites;
      dir_.Write("LIST", std::to_string(rewrites) + kList);
      host_.slept_ms += OVERALL_MS / 4;
    }
    return Action{};
  };
  EXPECT_EQ(Run(), 10);
  EXPECT_EQ(host_.out, kKeptChanging);
  EXPECT_EQ(dir_.Read("LIST"), std::to_string(rewrites) + kList);
  EXPECT_GE(rewrites, 4);
  EXPECT_EQ(CopiesIn(dir_.path()), std::vector<std::string>{});
}

// How many times a run slept, in the host's record.
int Sleeps(const FaultHost& host) {
  return static_cast<int>(
      std::count_if(host.log.begin(), host.log.end(),
                    [](const Record& r) { return r.call == Call::kSleep; }));
}

constexpr int kPatienceSteps = PATIENCE_MS / POLL_MS;
constexpr int kOverallSteps = OVERALL_MS / POLL_MS;

// A lock on the list that nobody uses to replace it (a reader's, say)
// delays the run by the patience alone; every lock another run holds while
// it replaces the list keeps the run waiting its turn, and the count starts
// again with each new list, but for OVERALL_MS at most. The lock is faked,
// and so are the sleeps.
struct HeldLock {
  const char* name;
  int replaced_every;  // the sleeps between two new lists (0: none)
  int replaced_until;  // the last sleep after which one lands
  int released_at;     // the sleep after which the lock is free (0: never)
  int sleeps;          // how many the run makes, give or take `slack`
  int slack = 0;
  bool replaced_while_read = false;  // and once while the run reads it
  friend void PrintTo(const HeldLock& c, std::ostream* os) { *os << c.name; }
};

class HeldLockTest : public InProcessTest,
                     public ::testing::WithParamInterface<HeldLock> {};

TEST_P(HeldLockTest, IsAwaitedForThePatience) {
  const HeldLock& c = GetParam();
#if defined(_WIN32)
  if (c.replaced_while_read) {
    GTEST_SKIP() << "no one renames over a list that the run holds open";
  }
#endif
  host_.real_sleeps = false;
  // The overall minute counted in sleeps alone: under Wine on a loaded
  // machine the run's own work between them took a tenth of it.
  host_.still_clock = true;
  int sleeps = 0;
  std::string list = kList;
  // Another run's result: a new file renamed over the list.
  const auto replace = [&] {
    list += "NEW" + std::to_string(sleeps) + ".ZIP\r\nOLD ABC\r\n";
    dir_.Write("LIST.new", list);
    std::error_code error;
    std::filesystem::rename(dir_.At("LIST.new"), dir_.At("LIST"), error);
    EXPECT_FALSE(error) << error.message();
  };
  bool replaced_while_read = false;
  host_.decide = [&](const Record& record, std::size_t) {
    if (record.call == Call::kSleep) {
      ++sleeps;
      if (c.replaced_every > 0 && sleeps % c.replaced_every == 0 &&
          sleeps <= c.replaced_until) {
        replace();
      }
    }
    if (c.replaced_while_read && !replaced_while_read &&
        record.call == Call::kFsync && OnCopy(record)) {
      replaced_while_read = true;
      replace();
    }
    const bool held = c.released_at == 0 || sleeps < c.released_at;
    return Action{record.call == Call::kLockList && held ? EWOULDBLOCK : 0, 0};
  };
  EXPECT_EQ(Run(), 10);
  EXPECT_EQ(host_.out, kFinished);
  EXPECT_GE(Sleeps(host_), c.sleeps - c.slack);
  EXPECT_LE(Sleeps(host_), c.sleeps);
  EXPECT_TRUE(SameBytes(dir_.Read("LIST"), ReferenceFilter(list, {"ABC"})));
  EXPECT_EQ(CopiesIn(dir_.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeldLockTest,
    ::testing::Values(
        HeldLock{"ForGood", 0, 0, 0, kPatienceSteps},
        HeldLock{"UntilReleased", 0, 0, 7, 7},
        HeldLock{"WhileOthersReplaceTheList", 100, 200, 0,
                 200 + kPatienceSteps},
        HeldLock{"ByRunsThatTakeTurns", 200, 500, 600, 600},
        // A user who locks and replaces the list every 2 s holds the run up
        // for OVERALL_MS, by the host's clock, and then it goes on.
        HeldLock{"ByOneWhoReplacesItEveryTwoSeconds", 100, 1 << 30, 0,
                 kOverallSteps, kOverallSteps / 10},
        // And once more while the run reads it: the run reads it again,
        // and waits for the lock no more, its minute being over.
        HeldLock{"ByOneWhoReplacesItAlsoWhileItIsRead", 100, 1 << 30, 0,
                 kOverallSteps, kOverallSteps / 10, true}),
    CaseName<HeldLock>);

// A live run of korvelan claims the list it filters, with the copy it
// holds beside it: another run never goes on past it, lock or no lock, and
// after the overall minute gives up with a message of its own, the list
// left to the first. A reader's lock, a leftover copy, or a claim without
// a copy beside the list (a reader's fake: only one who may write the
// folder can make a copy there) hold the run up for the patience alone.
// The other run is this process, through descriptors of its own; the
// lock is faked, and so are the sleeps.
struct ClaimCase {
  const char* name;
  bool locked;       // the list's lock is held
  bool claimed;      // a claim is made on the list
  const char* copy;  // the name of the copy beside the list ("": none)
  bool waits_for_good;
  friend void PrintTo(const ClaimCase& c, std::ostream* os) { *os << c.name; }
};

class ClaimTest : public InProcessTest,
                  public ::testing::WithParamInterface<ClaimCase> {};

TEST_P(ClaimTest, NoRunGoesOnPastALiveOne) {
  const ClaimCase& c = GetParam();
  constexpr char kClaimedCopy[] = "strip$$$.k3x";
  if (*c.copy != '\0') dir_.Write(c.copy, "another run's copy\r\n", 0600);
  Host& real = RealHost();
  const int dir =
      real.Open(HERE, dir_.path().c_str(), kOpenRead | kOpenDirectory);
  ASSERT_GE(dir, 0);
  const int list = real.Open(dir, "LIST", kOpenRead);
  ASSERT_GE(list, 0);
  const int claim =
      c.claimed ? real.Claim(dir, "LIST", list, CopySlot(kClaimedCopy)) : -1;
  ASSERT_EQ(claim >= 0, c.claimed);
  host_.real_sleeps = false;
  host_.still_clock = true;
  host_.decide = [&](const Record& r, std::size_t) {
    return Action{r.call == Call::kLockList && c.locked ? EWOULDBLOCK : 0, 0};
  };
  EXPECT_EQ(Run(), 10);
  if (c.waits_for_good) {
    EXPECT_EQ(host_.out, kBeingFiltered);
    EXPECT_GE(Sleeps(host_), kOverallSteps - 1);
    EXPECT_EQ(dir_.Read("LIST"), kList);
    // The other run's copy is its own.
    EXPECT_EQ(dir_.Read(c.copy), "another run's copy\r\n");
  } else {
    EXPECT_EQ(host_.out, kFinished);
    EXPECT_LE(Sleeps(host_), kPatienceSteps);
    EXPECT_TRUE(SameBytes(dir_.Read("LIST"), kFiltered));
  }
  if (claim >= 0) (void)real.Close(claim);
  (void)real.Close(list);
  (void)real.Close(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClaimTest,
    ::testing::Values(
        ClaimCase{"LockedByALiveRun", true, true, "strip$$$.k3x", true},
        ClaimCase{"ClaimedByARunWithoutTheLock", false, true, "strip$$$.k3x",
                  true},
        ClaimCase{"LockedByAReader", true, false, "", false},
        ClaimCase{"LockedByAReaderBesideALeftover", true, false, "strip$$$.k3x",
                  false},
        ClaimCase{"ClaimedWithoutACopy", true, true, "", false},
        ClaimCase{"ClaimedForAnotherCopy", true, true, "strip$$$.zz9", false}),
    CaseName<ClaimCase>);

// A run that was stopped after it took the lock and before it claimed the
// list looks like a reader's lock to another run, which then goes on
// without the lock and claims the list: here the other run claims it just
// as this one does. Each looks for the other's claim once it made its
// own, and the one whose copy comes first goes first: this run's copy is
// strip$$$.mmm, so it gives way to strip$$$.aaa and waits for
// strip$$$.999 to give way or finish, within the overall minute; then it
// filters the list at the name, or, the minute spent, leaves it to the
// other run.
struct RivalCase {
  const char* name;
  const char* copy;  // the other run's copy
  int lets_go_at;    // the sleep after which it is done (0: never)
  friend void PrintTo(const RivalCase& c, std::ostream* os) { *os << c.name; }
};

class RivalTest : public InProcessTest,
                  public ::testing::WithParamInterface<RivalCase> {};

TEST_P(RivalTest, RunsThatClaimAtOnceTakeTurns) {
  const RivalCase& c = GetParam();
  host_.random = [](void* buffer, std::size_t size) {
    std::memset(buffer, 12, size);  // 'm'
  };
  Host& real = RealHost();
  const int dir =
      real.Open(HERE, dir_.path().c_str(), kOpenRead | kOpenDirectory);
  ASSERT_GE(dir, 0);
  int list = real.Open(dir, "LIST", kOpenRead);
  ASSERT_GE(list, 0);
  int claim = -1;
  int sleeps = 0;
  host_.real_sleeps = false;
  host_.still_clock = true;
  host_.decide = [&](const Record& r, std::size_t) {
    if (r.call == Call::kClaim && claim < 0 && sleeps == 0) {
      dir_.Write(c.copy, "another run's copy\r\n", 0600);
      claim = real.Claim(dir, "LIST", list, CopySlot(c.copy));
      EXPECT_GE(claim, 0);
    }
    if (r.call == Call::kSleep && ++sleeps == c.lets_go_at) {
      // As a run that is done lets go of all it held: on Windows, a list
      // it holds keeps the second name that the rename makes of it.
      EXPECT_EQ(real.Close(claim), 0);
      EXPECT_EQ(real.Close(list), 0);
      claim = list = -1;
      EXPECT_EQ(::unlink(dir_.At(c.copy).c_str()), 0);
    }
    return Action{};
  };
  EXPECT_EQ(Run(), 10);
  if (c.lets_go_at == 0) {
    EXPECT_EQ(host_.out, kBeingFiltered);
    EXPECT_GE(Sleeps(host_), kOverallSteps - 1);
    EXPECT_EQ(dir_.Read("LIST"), kList);
    EXPECT_EQ(dir_.Read(c.copy), "another run's copy\r\n");
    EXPECT_EQ(CopiesIn(dir_.path()), std::vector<std::string>{c.copy});
  } else {
    EXPECT_EQ(host_.out, kFinished);
    EXPECT_EQ(Sleeps(host_), c.lets_go_at);
    EXPECT_TRUE(SameBytes(dir_.Read("LIST"), kFiltered));
    EXPECT_EQ(CopiesIn(dir_.path()), std::vector<std::string>{});
  }
  if (claim >= 0) (void)real.Close(claim);
  if (list >= 0) (void)real.Close(list);
  (void)real.Close(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RivalTest,
    ::testing::Values(RivalCase{"EarlierForGood", "strip$$$.aaa", 0},
                      RivalCase{"EarlierThatFinishes", "strip$$$.aaa", 50},
                      RivalCase{"LaterForGood", "strip$$$.999", 0},
                      RivalCase{"LaterThatGivesWay", "strip$$$.999", 50}),
    CaseName<RivalCase>);

// Another run that holds a lease on its new list while it adds to it what
// a board appended keeps openers off it (Host::Lease): the list's open
// fails with EWOULDBLOCK. That run is live, stopped or not: this one
// waits for it past the patience, within the overall minute, and then
// leaves the list to it, as behind its lock.
TEST_F(InProcessTest, RunThatLeasesItsNewListIsWaitedForTheMinute) {
  for (const int lets_go_at : {PATIENCE_MS / POLL_MS + 100, 0}) {
    SCOPED_TRACE(lets_go_at);
    FaultHost host;
    host.real_sleeps = false;
    host.still_clock = true;
    int sleeps = 0;
    host.decide = [&](const Record& r, std::size_t) {
      if (r.call == Call::kSleep) ++sleeps;
      const bool leased = lets_go_at == 0 || sleeps < lets_go_at;
      return Action{r.call == Call::kReopen && leased ? EWOULDBLOCK : 0, 0};
    };
    EXPECT_EQ(RunInProcess(host, dir_.path(), {"LIST"}), 10);
    if (lets_go_at == 0) {
      EXPECT_EQ(host.out, kBeingFiltered);
      EXPECT_GE(Sleeps(host), kOverallSteps - 1);
      EXPECT_EQ(dir_.Read("LIST"), kList);
    } else {
      EXPECT_EQ(host.out, kFinished);
      EXPECT_EQ(Sleeps(host), lets_go_at);
      EXPECT_TRUE(SameBytes(dir_.Read("LIST"), kFiltered));
    }
    dir_.Write("LIST", kList, 0644);
  }
}

// A board program that holds the list open for writing across the run
// would append into the list that is replaced: the run waits for it to let
// go, for the overall minute at most, and then leaves the list as it was
// and says why. One that lets go in time has its upload filtered with the
// rest. Where no lease can be had (another user's list, NFS), the run goes
// on as before.
struct HeldOpen {
  const char* name;
  int closed_at;  // the sleep after which it appends and lets go (0: never)
  bool no_lease;  // no lease can be had
  friend void PrintTo(const HeldOpen& c, std::ostream* os) { *os << c.name; }
};

class HeldOpenTest : public InProcessTest,
                     public ::testing::WithParamInterface<HeldOpen> {};

TEST_P(HeldOpenTest, WaitsForTheWriterWithinTheMinute) {
  const HeldOpen& c = GetParam();
  std::FILE* writer = std::fopen(dir_.At("LIST").c_str(), "ab");
  ASSERT_NE(writer, nullptr);
  host_.real_sleeps = false;
  host_.still_clock = true;
  int sleeps = 0;
  host_.decide = [&](const Record& r, std::size_t) {
    if (r.call == Call::kSleep && ++sleeps == c.closed_at) {
      EXPECT_EQ(std::fwrite(kUpload.data(), 1, kUpload.size(), writer),
                kUpload.size());
      EXPECT_EQ(std::fclose(writer), 0);
      writer = nullptr;
    }
    return Action{r.call == Call::kLease && c.no_lease ? ENOTSUP : 0, 0};
  };
  EXPECT_EQ(Run(), 10);
  if (c.no_lease) {
#if defined(_WIN32)
    // Windows renames over no file that a program holds open.
    EXPECT_EQ(host_.out, kNotReplaced);
    EXPECT_EQ(dir_.Read("LIST"), kList);
#else
    EXPECT_EQ(host_.out, kFinished);
    EXPECT_TRUE(SameBytes(dir_.Read("LIST"), kFiltered));
#endif
  } else if (c.closed_at == 0) {
    EXPECT_EQ(host_.out, kHeldOpen);
    EXPECT_GE(Sleeps(host_), kOverallSteps - 1);
    EXPECT_EQ(dir_.Read("LIST"), kList);
  } else {
    EXPECT_EQ(host_.out, kFinished);
    EXPECT_EQ(Sleeps(host_), c.closed_at);
    EXPECT_TRUE(SameBytes(dir_.Read("LIST"), kWithUpload));
  }
  EXPECT_EQ(CopiesIn(dir_.path()), std::vector<std::string>{});
  if (writer != nullptr) {
    EXPECT_EQ(std::fclose(writer), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeldOpenTest,
    ::testing::Values(HeldOpen{"ForGood", 0, false},
                      HeldOpen{"ForTwoSeconds", 2000 / POLL_MS, false},
                      HeldOpen{"WhereNoLeaseCanBeHad", 0, true}),
    CaseName<HeldOpen>);

#if !defined(_WIN32)
// Someone who may write the list's directory renames the copy aside and
// puts a file of theirs at its name, before the run's last look: the list
// is not replaced, by their file or anything else, the copy put aside is
// no more readable than the list, and their file is left as it is.
struct Swap {
  const char* name;
  Call call;  // the swap comes just before the first such call on the copy
  friend void PrintTo(const Swap& c, std::ostream* os) { *os << c.name; }
};

class SwapTest : public InProcessTest,
                 public ::testing::WithParamInterface<Swap> {};

TEST_P(SwapTest, NeverPutsAnotherFileInTheListsPlace) {
  const Swap& c = GetParam();
  const std::string planted = "PLANTED.ZIP a file of theirs\r\n";
  ASSERT_EQ(::chmod(dir_.At("LIST").c_str(), 0600), 0);
  std::string swapped;
  host_.decide = [&](const Record& record, std::size_t) {
    if (swapped.empty() && record.call == c.call && OnCopy(record)) {
      swapped = CopyLocation();
      std::error_code error;
      std::filesystem::rename(dir_.At(swapped), dir_.At("aside"), error);
      EXPECT_FALSE(error);
      dir_.Write(swapped, planted, 0644);
    }
    return Action{};
  };
  EXPECT_EQ(Run(), 10);
  ASSERT_FALSE(swapped.empty());
  EXPECT_EQ(host_.out, kNotReplaced);
  EXPECT_TRUE(SameBytes(dir_.Read("LIST"), kList));
  EXPECT_EQ(dir_.Read(swapped), planted) << "their file is left as it was";
  struct stat aside;
  ASSERT_EQ(::stat(dir_.At("aside").c_str(), &aside), 0);
  EXPECT_EQ(aside.st_mode & 07777, 0600u) << "the copy put aside is as private";
  EXPECT_EQ(Attribute(dir_.At("aside"), kAccessAcl), "");
}

INSTANTIATE_TEST_SUITE_P(
    Moments, SwapTest,
    ::testing::Values(Swap{"WhileTheCopyIsWritten", Call::kWrite},
                      Swap{"JustBeforeTheSeal", Call::kFchown}),
    CaseName<Swap>);

// The list's directory renamed while the run goes on: every name beside
// the list is reached through the directory itself, so the list is
// replaced where the directory now is, or, where the run fails, the copy
// is removed from there; nothing is left anywhere.
TEST_F(InProcessTest, DirectoryRenamedDuringTheRunLeavesNothingBehind) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "and the seal fails" : "and the run finishes");
    Scratch parent;
    const std::string before = parent.At("lists");
    const std::string after = parent.At("moved");
    ASSERT_EQ(::mkdir(before.c_str(), 0755), 0);
    WriteFile(before + "/LIST", kList);
    bool moved = false;
    host_.log.clear();
    host_.out.clear();
    host_.decide = [&](const Record& r, std::size_t) {
      if (!moved && r.call == Call::kWrite && OnCopy(r)) {
        moved = true;
        EXPECT_EQ(std::rename(before.c_str(), after.c_str()), 0);
      }
      return Action{fails && r.call == Call::kFchmod ? EIO : 0, 0};
    };
    EXPECT_EQ(Run({before + "/LIST"}), 10);
    ASSERT_TRUE(moved);
    EXPECT_EQ(host_.out, fails ? kTempWrite : kFinished);
    EXPECT_TRUE(
        SameBytes(ReadFile(after + "/LIST"), fails ? kList : kFiltered));
    EXPECT_EQ(CopiesIn(after), std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(before));
  }
}

// A list whose name holds a FIFO when the run comes to read it again
// says why it cannot be read, not the errno some earlier call left.
TEST_F(InProcessTest, ListThatBecameAFifoIsToldSo) {
  const std::string fifo = dir_.At("FIFO");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  bool swapped = false;
  host_.decide = [&](const Record& r, std::size_t) {
    if (!swapped && r.call == Call::kWrite && OnCopy(r)) {
      swapped = true;
      EXPECT_EQ(std::rename(fifo.c_str(), dir_.At("LIST").c_str()), 0);
    }
    return Action{};
  };
  EXPECT_EQ(Run(), 10);
  ASSERT_TRUE(swapped);
  EXPECT_EQ(host_.out,
            kListRead.Because(
                "LIST: it is no regular file (a FIFO, a device or a socket)"));
  EXPECT_EQ(CopiesIn(dir_.path()), std::vector<std::string>{});
}

// The list's name swapped for a FIFO (or for a link to one) just before a
// chosen call of the open: the run never opens it, only looks at it, and
// a writer that waits in open() for the FIFO's first reader waits on. The
// run reads the list it judged, or gives the list's message.
struct FifoSwap {
  const char* name;
  Call call;
  bool look;  // the call is an Open with kOpenLook, else on the look fd
  bool link;  // swapped for a link to the FIFO, else for the FIFO itself
  friend void PrintTo(const FifoSwap& c, std::ostream* os) { *os << c.name; }
};

// The descriptor of the last look at `name` that `host` made, or -1.
int LastLook(const FaultHost& host, const std::string& name) {
  int look = -1;
  for (const Record& earlier : host.log) {
    if (earlier.call == Call::kOpen && earlier.path == name &&
        (earlier.flags & kOpenLook) != 0) {
      look = earlier.fd;
    }
  }
  return look;
}

class FifoSwapTest : public InProcessTest,
                     public ::testing::WithParamInterface<FifoSwap> {};

TEST_P(FifoSwapTest, NeverOpensTheFifo) {
  const FifoSwap& c = GetParam();
  Scratch fifos;
  const std::string fifo = fifos.At("FIFO");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  int opened[2];
  ASSERT_EQ(::pipe(opened), 0);
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    (void)::open(fifo.c_str(), O_WRONLY);
    (void)!::write(opened[1], "o", 1);
    ::_exit(0);
  }
  ::close(opened[1]);
  const std::string planted = dir_.At("PLANTED");
  if (c.link) {
    ASSERT_EQ(::symlink(fifo.c_str(), planted.c_str()), 0);
  } else {
    ASSERT_EQ(::link(fifo.c_str(), planted.c_str()), 0);
  }
  bool swapped = false;
  const auto swap = [&] {
    swapped = true;
    EXPECT_EQ(std::rename(planted.c_str(), dir_.At("LIST").c_str()), 0);
  };
  host_.decide = [&](const Record& r, std::size_t) {
    if (swapped) return Action{};
    if (c.look) {
      if (r.call == Call::kOpen && r.path == "LIST") swap();
      return Action{};
    }
    const int look = LastLook(host_, "LIST");
    if (r.call == c.call && r.fd == look && look >= 0) swap();
    return Action{};
  };
  EXPECT_EQ(Run(), 10);
  EXPECT_TRUE(swapped);
  for (const Record& r : host_.log) {
    if (r.call == Call::kOpen && r.path == "LIST") {
      EXPECT_NE(r.flags & kOpenLook, 0u) << "LIST opened, not looked at";
    }
  }
  struct pollfd poll_fd = {opened[0], POLLIN, 0};
  EXPECT_EQ(::poll(&poll_fd, 1, 0), 0) << "the FIFO was opened";
  EXPECT_TRUE(host_.out == kFinished || host_.out == kListOpen ||
              host_.out == kListRead)
      << host_.out;
  // The writer is let go.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(::poll(&poll_fd, 1, 10000), 1);
  ::close(reader);
  ::close(opened[0]);
  ::waitpid(writer, nullptr, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, FifoSwapTest,
    ::testing::Values(
        FifoSwap{"BeforeTheLook", Call::kOpen, true, false},
        FifoSwap{"LinkBeforeTheLook", Call::kOpen, true, true},
        FifoSwap{"BeforeTheJudgement", Call::kFstat, false, false},
        FifoSwap{"BeforeTheReopen", Call::kReopen, false, false},
        FifoSwap{"LinkBeforeTheReopen", Call::kReopen, false, true}),
    CaseName<FifoSwap>);

// A name that another file has already is given up for another.
TEST_F(InProcessTest, TakenNameGivesWayToAnother) {
  // The random bytes 0, 0, 0 name the copy strip$$$.aaa, the next ones
  // strip$$$.bbb; the digests' key is drawn too, and counts for nothing.
  int picks = 0;
  host_.random = [&](void* buffer, std::size_t size) {
    std::memset(buffer, size == COPY_LETTERS && picks++ == 0 ? 0 : 1, size);
  };
  ASSERT_EQ(::symlink("victim", dir_.At("strip$$$.aaa").c_str()), 0);
  dir_.Write("victim", "precious\r\n");
  EXPECT_EQ(Run(), 10);
  EXPECT_EQ(host_.out, kFinished);
  EXPECT_EQ(CopyLocation(), "strip$$$.bbb");
  EXPECT_TRUE(SameBytes(dir_.Read("LIST"), kFiltered));
  EXPECT_EQ(dir_.Read("victim"), "precious\r\n");
  struct stat link;
  ASSERT_EQ(::lstat(dir_.At("strip$$$.aaa").c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
}

// An interrupt from the rename on is held until the finished message is
// out: a replaced list always says so.
TEST_F(InProcessTest, InterruptAtTheRenameComesAfterTheFinishedMessage) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    DefaultSignals();
    if (!RemoveCopyOnInterrupt() || ::dup2(out[1], STDOUT_FILENO) < 0) {
      ::_exit(2);
    }
    FaultHost host;
    host.keep_log = false;
    host.capture_out = false;
    host.decide = [&](const Record& r, std::size_t) {
      if (r.call == Call::kRename) std::raise(SIGINT);
      return Action{};
    };
    (void)RunInProcess(host, dir_.path(), {"LIST"});
    ::_exit(3);  // the signal never came
  }
  ::close(out[1]);
  std::string shown;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(out[0], buffer, sizeof buffer)) > 0)
    shown.append(buffer, n);
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_EQ(shown, kFinished);
  EXPECT_TRUE(SameBytes(dir_.Read("LIST"), kFiltered));
  EXPECT_EQ(CopiesIn(dir_.path()), std::vector<std::string>{});
}
#endif  // !defined(_WIN32)

TEST_F(InProcessTest, AttributeThatCannotBeSetIsAWriteError) {
#if !defined(_WIN32)
  if (::setxattr(dir_.At("LIST").c_str(), "user.origin", "board", 5, 0) != 0) {
    GTEST_SKIP() << "no user attributes here";
  }
#endif
  FailFirst(
      [](const Record& record) { return record.call == Call::kFsetxattr; },
      ENOTSUP);
  EXPECT_EQ(Run(), 10);
  EXPECT_EQ(host_.out, kTempWrite);
  EXPECT_TRUE(SameBytes(dir_.Read("LIST"), kList));
  EXPECT_EQ(CopiesIn(dir_.path()), std::vector<std::string>{});
}

struct CopyFault {
  const char* name;
  Call call;
  Output message;
  friend void PrintTo(const CopyFault& fault, std::ostream* os) {
    *os << fault.name;
  }
};

class CopyFaultTest : public InProcessTest,
                      public ::testing::WithParamInterface<CopyFault> {};

// A failure on the way to the rename leaves the list as it was, and the
// copy goes.
TEST_P(CopyFaultTest, IsReportedAndTheCopyGoes) {
  const CopyFault& c = GetParam();
  FailFirst(
      [&](const Record& record) {
        return record.call == c.call &&
               (OnCopy(record) || record.call == Call::kRename ||
                record.call == Call::kFchmod);
      },
      EIO);
  EXPECT_EQ(Run(), 10);
  EXPECT_EQ(host_.out, c.message);
  EXPECT_TRUE(SameBytes(dir_.Read("LIST"), kList));
  EXPECT_EQ(CopiesIn(dir_.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Calls, CopyFaultTest,
    ::testing::Values(CopyFault{"Write", Call::kWrite, kTempWrite},
                      CopyFault{"Fsync", Call::kFsync, kTempWrite},
                      CopyFault{"ModeChange", Call::kFchmod, kTempWrite},
                      CopyFault{"Rename", Call::kRename, kNotReplaced}),
    CaseName<CopyFault>);

#if !defined(_WIN32)
// Under each message that tells of a file the run could not open, read or
// write, a line names the file, or for the copy the list's folder, where
// the copy is made, and says the system's reason. (Windows words its
// reasons its own way.)
class ReasonTest;
struct ReasonCase {
  const char* name;
  std::function<bool(const ReasonTest&, const Record&)> call;
  int error;
  const Output* message;
  std::string reason;  // "{dir}": the list's folder
  friend void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.name; }
};

class ReasonTest : public InProcessTest,
                   public ::testing::WithParamInterface<ReasonCase> {
 public:
  using InProcessTest::OnCopy;
  using InProcessTest::OnList;
  using InProcessTest::ReaderFd;
};

TEST_P(ReasonTest, NamesTheFileAndTheSystemsReason) {
  const ReasonCase& c = GetParam();
  FailFirst([&](const Record& r) { return c.call(*this, r); }, c.error);
  EXPECT_EQ(Run(), 10);
  std::string reason = c.reason;
  if (const std::size_t at = reason.find("{dir}"); at != std::string::npos) {
    reason.replace(at, 5, dir_.path());
  }
  EXPECT_EQ(host_.out, c.message->Because(reason));
  EXPECT_TRUE(SameBytes(dir_.Read("LIST"), kList));
  EXPECT_EQ(CopiesIn(dir_.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ReasonTest,
    ::testing::Values(
        ReasonCase{"ListUnreadable",
                   [](const ReasonTest&, const Record& r) {
                     return r.call == Call::kReopen && r.path.empty() &&
                            r.fd >= 0;
                   },
                   EACCES, &kListOpen, "LIST: Permission denied"},
        ReasonCase{"ListReadFails",
                   [](const ReasonTest& t, const Record& r) {
                     return r.call == Call::kRead && t.OnList(r);
                   },
                   EIO, &kListRead, "LIST: Input/output error"},
        ReasonCase{"TargetFileReadFails",
                   [](const ReasonTest& t, const Record& r) {
                     return r.call == Call::kRead &&
                            r.fd == t.ReaderFd("korvelan.cfg");
                   },
                   EIO, &kTargetFileRead, "korvelan.cfg: Input/output error"},
        ReasonCase{"CopyCannotBeMade",
                   [](const ReasonTest&, const Record& r) {
                     return r.call == Call::kOpen &&
                            (r.flags & kOpenCreateNew) != 0;
                   },
                   EROFS, &kTempOpen, "{dir}: Read-only file system"},
        ReasonCase{"CopyWriteFails",
                   [](const ReasonTest& t, const Record& r) {
                     return r.call == Call::kWrite && t.OnCopy(r);
                   },
                   ENOSPC, &kTempWrite, "{dir}: No space left on device"},
        ReasonCase{"RenameFails",
                   [](const ReasonTest&, const Record& r) {
                     return r.call == Call::kRename;
                   },
                   EPERM, &kNotReplaced, "LIST: Operation not permitted"}),
    CaseName<ReasonCase>);
#endif  // !defined(_WIN32)

TEST_F(InProcessTest, CopyThatCannotBeCreatedStopsTheRunBeforeTheBanner) {
  FailFirst(
      [](const Record& r) {
        return CreatesCopy(r) ||
               (r.call == Call::kOpen && (r.flags & kOpenCreateNew));
      },
      EACCES);
  EXPECT_EQ(Run(), 10);
  EXPECT_EQ(host_.out, kTempOpen);
  EXPECT_TRUE(SameBytes(dir_.Read("LIST"), kList));
  EXPECT_EQ(CopiesIn(dir_.path()), std::vector<std::string>{});
}

TEST_F(InProcessTest, FailedSyncOfTheDirectoryComesAfterTheReplace) {
  FailFirst(
      [&](const Record& record) {
        return record.call == Call::kFsync && record.fd != CopyFd();
      },
      EIO);
  EXPECT_EQ(Run(), 10);
  EXPECT_EQ(host_.out, kFinished);
  EXPECT_TRUE(SameBytes(dir_.Read("LIST"), kFiltered));
}

TEST_F(InProcessTest, DurableOrder) {
  EXPECT_EQ(Run(), 10);
  ASSERT_EQ(host_.out, kFinished);
  const int copy = CopyFd();
  ASSERT_GE(copy, 0);
  const long created = Find(host_, CreatesCopy);
  const auto on_copy = [&](Call call) {
    return [=](const Record& r) { return r.call == call && r.fd == copy; };
  };
  const long lock = Find(host_, on_copy(Call::kFlock), created);
  const long first_write = Find(host_, on_copy(Call::kWrite), created);
  const long last_write = Find(host_, on_copy(Call::kWrite), created, true);
  const long chown = Find(host_, on_copy(Call::kFchown), created);
  const long chmod = Find(host_, on_copy(Call::kFchmod), created);
  const long sync = Find(host_, on_copy(Call::kFsync), created);
  const long rename = Find(host_, [&](const Record& r) {
    return r.call == Call::kRename && r.path == CopyLocation() &&
           r.to == "LIST";
  });
  const long close = Find(host_, on_copy(Call::kClose), created);
  ASSERT_GE(rename, 0);
  const int dir = host_.log[rename].dir;
  const long dir_sync = Find(
      host_,
      [&](const Record& r) { return r.call == Call::kFsync && r.fd == dir; },
      rename);
  // The lock is taken before anything is written; owner and mode go to the
  // disk with the data; the lock lasts past the rename.
  EXPECT_GT(lock, created);
  EXPECT_LT(lock, first_write);
  EXPECT_LT(last_write, sync);
  EXPECT_LT(chown, sync);
  EXPECT_LT(chmod, sync);
  EXPECT_LT(sync, rename);
  EXPECT_LT(rename, dir_sync);
  EXPECT_GT(close, rename);
  // The list's name always holds a whole list: what goes is the old list,
  // under the copy's name, once the new one has the list's.
  EXPECT_EQ(Find(host_,
                 [](const Record& r) {
                   return r.call == Call::kUnlink && r.path == "LIST";
                 }),
            -1)
      << "the list is never deleted";
  const long unlink = Find(
      host_, [](const Record& r) { return r.call == Call::kUnlink; }, created);
  EXPECT_TRUE(unlink == -1 || unlink > rename);
  EXPECT_EQ(Find(host_,
                 [&](const Record& r) {
                   return r.path.size() > 0 && r.dir == HERE &&
                          (r.call == Call::kRename || CreatesCopy(r));
                 }),
            -1)
      << "nothing is made in the current directory by name";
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
  // Swapped before the look, and between the look and the link's end: as
  // the link looked at is read.
  for (const bool following : {false, true}) {
    SCOPED_TRACE(following ? "before the link is followed" : "before the look");
    dir_.Write("LIST", kList);
    plant(elsewhere.At("THEIRS"));
    FaultHost swapping;
    swapping.decide = [&](const Record& record, std::size_t) {
      const bool look = record.call == Call::kOpen &&
                        record.path == "korvelan.cfg" &&
                        (record.flags & kOpenNoFollow) != 0;
      if (following ? record.call == Call::kReadlink : look) {
        plant(elsewhere.At("ROOTS"));
      }
      return Action{};
    };
    EXPECT_EQ(RunInProcess(swapping, dir_.path(), {"LIST"}), 10);
    EXPECT_EQ(swapping.out, kTargetFileOpen);
    EXPECT_TRUE(SameBytes(dir_.Read("LIST"), kList));
  }
}

TEST_F(InProcessTest, CopyIsPrivateWhileItIsWritten) {
  mode_t mode = 0;
  host_.decide = [&](const Record& record, std::size_t) {
    if (record.call == Call::kWrite && OnCopy(record) && mode == 0) {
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
  const long banner = Find(host_, [](const Record& r) {
    return r.call == Call::kWriteText && r.fd == 1;
  });
  const long first_read = Find(host_, [&](const Record& r) {
    return r.call == Call::kRead && OnList(r);
  });
  EXPECT_LT(banner, first_read);
}

TEST_F(InProcessTest, ElsewhereStandardOutputIsWrittenOnceAtTheEnd) {
  EXPECT_EQ(Run(), 10);
  EXPECT_EQ(host_.out, kFinished);
  EXPECT_EQ(host_.out_writes, 1);
  const long out = Find(host_, [](const Record& r) {
    return r.call == Call::kWriteText && r.fd == 1;
  });
  const long rename =
      Find(host_, [](const Record& r) { return r.call == Call::kRename; });
  EXPECT_GT(out, rename);
}

// A board that appends every 50 ms to the list, on a disk whose sync takes
// 0.3 s, never makes the run give up: each sync lets more lines in, which
// the run catches up with.
TEST_F(InProcessTest, BoardAppendingWhileEverySyncIsSlowDoesNotStopTheRun) {
  std::atomic<bool> stop{false};
  std::atomic<int> uploads{0};
  const std::string path = dir_.At("LIST");
  std::thread board([&] {
    while (!stop) {
      const int n = uploads++;
      Append(path,
             "UPLOAD" + std::to_string(n) +
                 (n % 3 == 0 ? ".ZIP ABC\r\n" : ".ZIP a game\r\n"),
             true);
      // Paces the board; nothing waits on it.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  host_.decide = [&](const Record& r, std::size_t) {
    if (r.call == Call::kFsync) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return Action{};
  };
  const int status = Run();
  stop = true;
  board.join();
  EXPECT_EQ(status, 10);
  EXPECT_EQ(host_.out, kFinished);
  // Every upload is in the list, filtered; those that reached the old list
  // while the run held its lease, before the rename or after it, too;
  // those after it reached the new list.
  const std::string got = dir_.Read("LIST");
  int kept = 0;
  int missing = 0;
  for (int n = 0; n < uploads; ++n) {
    const std::string line = "UPLOAD" + std::to_string(n) + ".ZIP";
    const bool there = got.find(line + " ") != std::string::npos;
    if (n % 3 == 0) {
      // Removed before the rename, or kept as it came after it.
      continue;
    }
    there ? ++kept : ++missing;
  }
  EXPECT_EQ(missing, 0);
  EXPECT_GT(kept, 3) << "the board appended while the run went on";
  EXPECT_EQ(CopiesIn(dir_.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace korvelan::testing
