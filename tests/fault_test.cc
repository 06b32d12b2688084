// The whole strip run, in this process, with a fault at its Nth host call,
// for every N up to the first run in which no fault fires: the run either
// does its job or fails cleanly, and the list is never lost or damaged.

#include <sys/stat.h>

#if !defined(_WIN32)
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "host/interrupts.h"
#include "messages.h"
#include "reference.h"
#include "support.h"

namespace korvelan::testing {
namespace {

// Several blocks, lines longer than a block (one that holds a target far
// into it), and a target line near the end; the first target comes after
// some lines that stay, which the run holds back until it comes.
std::string FaultList() {
  std::string list;
  char line[64];
  for (int i = 0; i < 4000; ++i) {
    std::snprintf(line, sizeof line, "FILE%04d.ZIP  %s\r\n", i,
                  i % 97 == 50 ? "WAREZ copy" : "a shareware game");
    list += line;
  }
  list += std::string(100000, 'k') + "\r\n";
  list +=
      std::string(200000, 'd') + " WAREZ " + std::string(9000, 'd') + "\r\n";
  for (int i = 0; i < 3000; ++i) list += "more kept text, line by line\r\n";
  list += "next to last line, with WAREZ\r\nthe last line\r\n";
  return list;
}

const std::vector<std::string> kTargets = {"WAREZ", "COMMERCIAL"};
const char kTargetFile[] = "WAREZ\r\nCOMMERCIAL\r\n";
// Targets the list does not hold: the run leaves it as it is.
const char kAbsentTargetFile[] = "NOWHERE\r\nCOMMERCIAL\r\n";

// Where the list lies and what it carries: in the current directory, in
// another directory or on another file system (the copy is made beside the
// list, wherever that is), with an ACL and a user attribute or without,
// whether the target file is found by its exact name or by listing the
// directory, and whether the list holds any target at all.
enum class Place { kBeside, kOtherDirectory, kOtherFileSystem };

struct Where {
  const char* name;
  Place place;
  bool attributes;
  bool capital_target_file;
  bool nothing_to_remove = false;
  // The list is a board user's (nobody's): a root run spares root's
  // reserve, and asks what is free.
  bool board_users = false;
  friend void PrintTo(const Where& where, std::ostream* os) {
    *os << where.name;
  }
};

class FaultScenario {
 public:
  explicit FaultScenario(const Where& where)
      : where_(where),
        list_dir_(where.place == Place::kOtherFileSystem ? "/dev/shm" : ""),
        list_path_(where.place == Place::kBeside ? cwd_.At("LIST")
                                                 : list_dir_.At("LIST")),
        list_(FaultList()),
        filtered_(where.nothing_to_remove ? list_
                                          : ReferenceFilter(list_, kTargets)) {
#if !defined(_WIN32)
    acl_ = AclGranting(NobodyUid());
#endif
  }

  bool Usable() const {
#if defined(_WIN32)
    // Names do not differ by letter case, and no list is a board user's.
    if (where_.capital_target_file || where_.board_users) return false;
#else
    if (where_.board_users && !CanBecomeNobody()) return false;
#endif
    return where_.place != Place::kOtherFileSystem ||
           !OtherFileSystem(cwd_.path()).empty();
  }
  const std::string& cwd() const { return cwd_.path(); }
  const std::string& list_path() const { return list_path_; }

  // The folder that holds the list, and its copies.
  std::string list_dir() const {
    return where_.place == Place::kBeside ? cwd_.path() : list_dir_.path();
  }

  // Puts the old list (with the permission bits `mode`) and the target
  // file in place, and nothing else.
  void Reset(unsigned mode = 0644) {
    std::error_code error;
    for (const std::string& copy : CopiesIn(list_dir())) {
      std::filesystem::remove(list_dir() + "/" + copy, error);
    }
    std::filesystem::remove(list_path_, error);
    WriteFile(list_path_, list_, mode);
#if !defined(_WIN32)
    if (where_.board_users) {
      EXPECT_EQ(::chown(list_path_.c_str(), NobodyUid(), NobodyGid()), 0);
    }
    has_attributes_ =
        where_.attributes &&
        ::setxattr(list_path_.c_str(), kAccessAcl, acl_.data(), acl_.size(),
                   0) == 0 &&
        ::setxattr(list_path_.c_str(), "user.origin", "board", 5, 0) == 0;
#endif
    cwd_.Write(where_.capital_target_file ? "KORVELAN.CFG" : "korvelan.cfg",
               where_.nothing_to_remove ? kAbsentTargetFile : kTargetFile);
    list_id_ = Identity(list_path_);
  }

  // Runs once with `decide` choosing the faults, on the old list and
  // target file put back if `reset`; returns the host's record.
  FaultHost Run(std::function<Action(const Record&, std::size_t)> decide,
                int* status, bool reset = true) {
    if (reset) Reset();
    FaultHost host;
    host.decide = std::move(decide);
    *status = RunInProcess(host, cwd_.path(), {list_path_});
    return host;
  }

  // The calls a clean run must make, so that the faults reach each kind.
  std::set<Call> ExpectedCalls() const {
    std::set<Call> calls = {
        Call::kOpen,         Call::kReopen,     Call::kRead,
        Call::kPread,        Call::kWriteText,  Call::kFstat,
        Call::kStat,         Call::kLstat,      Call::kGlance,
        Call::kFlock,        Call::kClose,      Call::kLockList,
        Call::kIsatty,       Call::kOpendir,    Call::kReaddir,
        Call::kClosedir,     Call::kClock,      Call::kRandom,
        Call::kFremovexattr, Call::kInodeFlags, Call::kClaim,
        Call::kLease,        Call::kEndLease};
    // A list left as it is: its copy, made, goes unwritten.
    if (where_.nothing_to_remove) {
      calls.insert(Call::kUnlink);
      return calls;
    }
    calls.insert({Call::kWrite, Call::kLseek, Call::kFtruncate, Call::kFsync,
                  Call::kFchmod, Call::kFchown, Call::kFgetxattr,
                  Call::kFlistxattr, Call::kRename, Call::kCopyRange,
                  Call::kLeaseIntact});
    if (where_.board_users) calls.insert(Call::kFreeSpace);
#if defined(_WIN32)
    calls.insert(Call::kFsetxattr);  // every file has its DACL
#else
    if (has_attributes_) calls.insert(Call::kFsetxattr);
#endif
    return calls;
  }

  // Checks what a run left; `what` names the run for messages.
  void Check(const FaultHost& host, int status, const std::string& what) {
    bool stdout_failed = false;
    bool replaced = false;
    bool unlink_failed = false;
    bool stat_failed = false;
    for (const Record& r : host.log) {
      stat_failed |=
          (r.call == Call::kFstat || r.call == Call::kLstat) && r.failed;
      stdout_failed |= r.call == Call::kWriteText && r.fd == 1 && r.failed;
      replaced |= r.call == Call::kRename && r.to == "LIST" && !r.failed;
      unlink_failed |= r.call == Call::kUnlink && r.failed;
    }
    SCOPED_TRACE(what);
    // The list is the old one or the new one, whole.
    const bool old_list = FileEquals(list_path_, list_);
    const bool new_list = FileEquals(list_path_, filtered_);
    ASSERT_TRUE(old_list || new_list) << "the list is damaged";
    if (where_.nothing_to_remove) {
      // Left as it is: never renamed over, and the same file still.
      ASSERT_FALSE(replaced);
      ASSERT_EQ(Identity(list_path_), list_id_);
      replaced = host.out == kFinished;
    } else {
      ASSERT_EQ(replaced, new_list);
    }
    if (new_list) CheckAttributes();
    // The status says whether the last message came out.
    ASSERT_EQ(status, stdout_failed ? 255 : 10);
    if (!stdout_failed) {
      // The finished message if and only if the list was replaced.
      ASSERT_EQ(host.out == kFinished, replaced) << host.out;
      ASSERT_TRUE(IsMessage(host.out)) << ::testing::PrintToString(host.out);
    }
    // A copy stays only when removing it failed, or when the run could not
    // tell that its name still held it (an fstat or lstat failed): a name
    // not known to be the run's own is left alone. It is one copy at most,
    // and it does not stop the next run, which removes it.
    const std::vector<std::string> copies = CopiesIn(list_dir());
    if (copies.empty()) return;
    ASSERT_TRUE(unlink_failed || stat_failed)
        << copies.front() << " is left behind";
    ASSERT_EQ(copies.size(), 1u);
#if !defined(_WIN32)
    // A copy that took a board user's list's owner is theirs, which no run
    // removes: its removal is the operator's, by hand.
    struct stat copy;
    const std::string copy_path = list_dir() + "/" + copies.front();
    if (::stat(copy_path.c_str(), &copy) == 0 && copy.st_uid != ::geteuid()) {
      ASSERT_EQ(copy.st_uid, NobodyUid());
      ASSERT_EQ(::unlink(copy_path.c_str()), 0);
    }
#endif
    int next_status = 0;
    const FaultHost next = Run(nullptr, &next_status, false);
    CheckClean(next, next_status, "the run after it");
  }

  // A clean run of this scenario must give exactly this.
  void CheckClean(const FaultHost& host, int status, const std::string& what) {
    SCOPED_TRACE(what);
    ASSERT_EQ(status, 10);
    ASSERT_EQ(host.out, kFinished);
    ASSERT_TRUE(FileEquals(list_path_, filtered_));
    if (where_.nothing_to_remove) {
      ASSERT_EQ(Identity(list_path_), list_id_) << "the list was replaced";
    }
    CheckAttributes();
    ASSERT_EQ(CopiesIn(list_dir()), std::vector<std::string>{});
    ASSERT_EQ(cwd_.Names().size(), where_.place == Place::kBeside ? 2u : 1u)
        << "something was left in the current directory";
  }

  // How many copies are left beside the list.
  std::size_t CopiesLeft() const { return CopiesIn(list_dir()).size(); }

  // After an interrupt the list is whole, and no copy is left.
  void CheckInterrupted(const std::string& what) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(FileEquals(list_path_, list_) ||
                FileEquals(list_path_, filtered_))
        << "the list is damaged";
    ASSERT_EQ(CopiesIn(list_dir()), std::vector<std::string>{})
        << "left behind";
  }

 private:
  void CheckAttributes() const {
#if !defined(_WIN32)
    if (!has_attributes_) return;
    ASSERT_EQ(Attribute(list_path_, kAccessAcl), acl_);
    ASSERT_EQ(Attribute(list_path_, "user.origin"), "board");
#endif
  }
  // The file at `path`, as its device and number.
  static std::pair<std::uint64_t, std::uint64_t> Identity(
      const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return {0, 0};
    return {st.st_dev, st.st_ino};
  }
  static bool IsMessage(const std::string& out) {
    for (const Output* message :
         {&kListOpen, &kTargetFileOpen, &kTargetFileRead, &kTempOpen,
          &kListRead, &kTempWrite, &kNotReplaced}) {
      if (out == *message) return true;
    }
    return out == kTargetTooLong || out == kKeptChanging || out == kFinished;
  }

  const Where where_;
  Scratch cwd_;
  Scratch list_dir_;
  const std::string list_path_;
  const std::string list_;
  const std::string filtered_;
  std::string acl_;
  bool has_attributes_ = false;
  std::pair<std::uint64_t, std::uint64_t> list_id_;
};

const Where kWheres[] = {
    {"InTheCurrentDirectory", Place::kBeside, true, false},
    {"OnAnotherFileSystem", Place::kOtherFileSystem, false, false},
    {"TargetFileFoundByListing", Place::kBeside, false, true},
    {"InAnotherDirectory", Place::kOtherDirectory, true, false},
    {"NothingToRemove", Place::kBeside, true, false, true},
};

struct Mode {
  const char* name;
  int error;        // 0: the call is cut short, not failed
  bool persistent;  // every call from the Nth on
};

class FailNthCallTest : public ::testing::TestWithParam<Where> {};

TEST_P(FailNthCallTest, EveryCallFailsCleanly) {
  FaultScenario scenario(GetParam());
  if (!scenario.Usable()) GTEST_SKIP() << "no second file system";
  const Mode modes[] = {
      {"EIO once", EIO, false},       {"EIO from then on", EIO, true},
      {"ENOSPC once", ENOSPC, false}, {"ENOSPC from then on", ENOSPC, true},
      {"EINTR once", EINTR, false},   {"a short transfer", 0, false},
  };
  // The faults reach every kind of call the host seam has that a run of
  // this list makes: the cut-back of the long line, the locks, the copied
  // attributes, the sync, the check and the rename, and with the list
  // elsewhere the staged copy's removal.
  {
    int status = 0;
    const FaultHost clean = scenario.Run(nullptr, &status);
    scenario.CheckClean(clean, status, "a clean run");
    std::set<Call> made;
    for (const Record& r : clean.log) made.insert(r.call);
    for (Call call : scenario.ExpectedCalls()) {
      EXPECT_TRUE(made.count(call)) << CallName(call) << " is never made";
    }
  }
  std::size_t runs = 0;
  std::size_t faulted = 0;
  for (const Mode& mode : modes) {
    for (std::size_t n = 0;; ++n) {
      int status = 0;
      const FaultHost host = scenario.Run(
          [&](const Record&, std::size_t index) {
            if (index != n && !(mode.persistent && index > n)) return Action{};
            return mode.error != 0 ? Action{mode.error, 0} : Action{0, 1};
          },
          &status);
      ++runs;
      const bool fired = host.log.size() > n;
      const std::string what =
          std::string(mode.name) + " at call " + std::to_string(n) + " (" +
          (fired ? CallName(host.log[n].call) : "none") + ")";
      if (mode.error == EINTR || mode.error == 0) {
        // Interrupted or short calls are made again or continued: the run
        // is the same as a clean one.
        scenario.CheckClean(host, status, what);
      } else {
        scenario.Check(host, status, what);
      }
      if (HasFatalFailure()) return;
      if (!fired) break;
      ++faulted;
    }
  }
  std::printf("%zu runs, %zu of them with a faulted call\n", runs, faulted);
}

INSTANTIATE_TEST_SUITE_P(Lists, FailNthCallTest, ::testing::ValuesIn(kWheres),
                         CaseName<Where>);
INSTANTIATE_TEST_SUITE_P(BoardUsers, FailNthCallTest,
                         ::testing::Values(Where{.name = "ABoardUsersList",
                                                 .place = Place::kBeside,
                                                 .attributes = false,
                                                 .capital_target_file = false,
                                                 .board_users = true}),
                         CaseName<Where>);

#if !defined(_WIN32)
// An interrupting signal at any call of a run, in a child process with the
// program's own handler: the copy's making, its seal and the rename
// included.
class InterruptAtEveryCallTest : public ::testing::TestWithParam<Where> {};

TEST_P(InterruptAtEveryCallTest, RemovesTheTempFileAndLeavesAWholeList) {
  FaultScenario scenario(GetParam());
  if (!scenario.Usable()) GTEST_SKIP() << "no second file system";
  int status = 0;
  const FaultHost clean = scenario.Run(nullptr, &status);
  scenario.CheckClean(clean, status, "a clean run");
  for (std::size_t n = 0; n < clean.log.size(); ++n) {
    const std::string what = "SIGTERM at call " + std::to_string(n) + " (" +
                             CallName(clean.log[n].call) + ")";
    scenario.Reset();
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      DefaultSignals();
      if (!RemoveCopyOnInterrupt()) ::_exit(2);
      FaultHost host;
      host.decide = [n](const Record&, std::size_t index) {
        if (index == n) std::raise(SIGTERM);
        return Action{};
      };
      (void)RunInProcess(host, scenario.cwd(), {scenario.list_path()});
      ::_exit(3);
    }
    int wait_status = 0;
    ASSERT_EQ(::waitpid(pid, &wait_status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == SIGTERM)
        << what << ": the run did not die of the signal (status " << wait_status
        << ")";
    scenario.CheckInterrupted(what);
    if (HasFatalFailure()) return;
  }
  std::printf("%zu interrupted runs\n", clean.log.size());
}

INSTANTIATE_TEST_SUITE_P(Lists, InterruptAtEveryCallTest,
                         ::testing::ValuesIn(kWheres), CaseName<Where>);

// Starts the strip run of `scenario` in a child process with the
// program's own handlers, through a FaultHost that calls `at` before each
// call (with the call and its index); returns the child's pid.
pid_t ForkRun(const FaultScenario& scenario,
              std::function<void(const Record&, std::size_t)> at) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  DefaultSignals();
  if (!RemoveCopyOnInterrupt()) ::_exit(2);
  FaultHost host;
  host.keep_log = false;
  // Without the log, the index the host gives is always 0: count here.
  std::size_t calls = 0;
  host.decide = [&](const Record& record, std::size_t) {
    at(record, calls++);
    return Action{};
  };
  (void)RunInProcess(host, scenario.cwd(), {scenario.list_path()});
  ::_exit(3);
}

// The signal that ended the child `pid`, once it has ended; 0 if none did.
// A child that has not ended within 20 seconds (a minute under an
// emulator) is killed: -1.
int SignalThatEnded(pid_t pid) {
  int status = 0;
  const int bound = Emulated() ? 60000 : 20000;
  for (int waited = 0; waited < bound; waited += 10) {
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    if (ended < 0) return -1;
    ::usleep(10000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

// A signal that whoever started the run ignored (nohup, a background job)
// stays ignored: raised while the copy is written, it changes nothing.
TEST(IgnoredInterruptTest, StaysIgnored) {
  FaultScenario scenario(kWheres[0]);
  scenario.Reset();
  bool raised = false;
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    DefaultSignals();
    if (std::signal(SIGINT, SIG_IGN) == SIG_ERR || !RemoveCopyOnInterrupt()) {
      ::_exit(2);
    }
    FaultHost host;
    host.keep_log = false;
    host.decide = [&](const Record& record, std::size_t) {
      if (!raised && record.call == Call::kWrite && record.fd != 1) {
        raised = true;
        std::raise(SIGINT);
      }
      return Action{};
    };
    (void)RunInProcess(host, scenario.cwd(), {scenario.list_path()});
    ::_exit(raised && host.out == kFinished ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "the signal never came, or the run failed";
  int clean_status = 0;
  FaultHost after;
  clean_status = RunInProcess(after, scenario.cwd(), {scenario.list_path()});
  scenario.CheckClean(after, clean_status, "the run after it");
}

// Every signal that would end the run, sent while it seals its copy of a
// read-only list, so that the copy is read-only by then: the copy goes,
// the list stays whole, and the run dies of the signal, as the shell
// expects. The seal is stretched: the run waits there for the signal.
class FatalSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(FatalSignalTest, DuringTheSealRemovesTheReadOnlyCopy) {
  const int signal = GetParam();
  if (signal == SIGRTMAX && Emulated()) {
    GTEST_SKIP() << "qemu-user has no host signal for the guest's SIGRTMAX";
  }
  // qemu-user takes these host signals for its own faults too, and does
  // not block SIGSEGV or SIGBUS while it runs the guest: once in a few
  // hundred runs under armhf, a SIGSEGV sent to the run ended the emulator
  // without the run's handler (no "uncaught target signal" from qemu).
  const bool fault_signal = signal == SIGSEGV || signal == SIGBUS ||
                            signal == SIGILL || signal == SIGFPE ||
                            signal == SIGTRAP;
  if (fault_signal && Emulated()) {
    GTEST_SKIP() << "qemu-user handles a fault signal as its own at times";
  }
  for (const Where& where : {kWheres[0], kWheres[1], kWheres[3]}) {
    FaultScenario scenario(where);
    if (!scenario.Usable()) continue;
    SCOPED_TRACE(where.name);
    scenario.Reset(0444);
    int sealing[2];
    ASSERT_EQ(::pipe(sealing), 0);
    bool chmodded = false;
    const pid_t pid = ForkRun(scenario, [&](const Record& record, std::size_t) {
      // The seal syncs the copy once it has given it the list's mode. A
      // run that renames its copy first never seals it: it is told at
      // once, and the child goes, rather than wait with the interrupts
      // held off from the rename on.
      chmodded |= record.call == Call::kFchmod;
      if (record.call == Call::kRename) {
        (void)!::write(sealing[1], "r", 1);
        ::_exit(4);
      }
      if (chmodded && record.call == Call::kFsync) {
        (void)!::write(sealing[1], "s", 1);
        for (;;) ::pause();
      }
    });
    ASSERT_GT(pid, 0);
    ::close(sealing[1]);
    // Within ten seconds: a run that never seals its copy (or hangs
    // before) fails the test instead of holding it up.
    pollfd ready = {sealing[0], POLLIN, 0};
    char byte = 0;
    const bool reached = ::poll(&ready, 1, 10000) == 1 &&
                         ::read(sealing[0], &byte, 1) == 1 && byte == 's';
    ::close(sealing[0]);
    ::kill(pid, reached ? signal : SIGKILL);
    EXPECT_TRUE(reached) << (byte == 'r' ? "the copy was renamed unsynced"
                                         : "the run never sealed its copy");
    if (!reached) {
      (void)SignalThatEnded(pid);
      continue;
    }
    EXPECT_EQ(SignalThatEnded(pid), signal);
    scenario.CheckInterrupted("signal " + std::to_string(signal));
  }
}

std::vector<int> FatalSignals() {
  std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP,
                              SIGABRT, SIGBUS,  SIGFPE,  SIGUSR1, SIGSEGV,
                              SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM,
                              SIGPROF, SIGSYS,  SIGIO,   SIGPWR};
  signals.push_back(SIGRTMIN);
  signals.push_back(SIGRTMAX);
  return signals;
}

INSTANTIATE_TEST_SUITE_P(Signals, FatalSignalTest,
                         ::testing::ValuesIn(FatalSignals()),
                         [](const ::testing::TestParamInfo<int>& info) {
                           if (info.param == SIGRTMIN)
                             return std::string("RTMIN");
                           if (info.param == SIGRTMAX)
                             return std::string("RTMAX");
                           return std::string(sigabbrev_np(info.param));
                         });

// A SIGKILL cannot be caught: at whatever call of a run on a read-only
// list it strikes, the list is whole, old or new, the killed run leaves one
// copy at most, and the next run finishes and removes it, read-only or
// not.
class KillAtEveryCallTest : public ::testing::TestWithParam<Where> {};

TEST_P(KillAtEveryCallTest, TheNextRunFinishes) {
  FaultScenario scenario(GetParam());
  if (!scenario.Usable()) GTEST_SKIP() << "no second file system";
  scenario.Reset(0444);
  int status = 0;
  FaultHost clean;
  status = RunInProcess(clean, scenario.cwd(), {scenario.list_path()});
  const std::size_t calls = clean.log.size();
  ASSERT_EQ(clean.out, kFinished);
  std::size_t stale = 0;
  for (std::size_t n = 0; n < calls; ++n) {
    const std::string what = "SIGKILL at call " + std::to_string(n) + " (" +
                             CallName(clean.log[n].call) + ")";
    scenario.Reset(0444);
    const pid_t pid = ForkRun(scenario, [n](const Record&, std::size_t index) {
      if (index == n) std::raise(SIGKILL);
    });
    ASSERT_GT(pid, 0);
    ASSERT_EQ(SignalThatEnded(pid), SIGKILL) << what;
    ASSERT_LE(scenario.CopiesLeft(), 1u) << what;
    stale += scenario.CopiesLeft();
    FaultHost next;
    status = RunInProcess(next, scenario.cwd(), {scenario.list_path()});
    scenario.CheckClean(next, status, what + ", then a run");
    if (HasFatalFailure()) return;
  }
  std::printf("%zu killed runs, which left %zu stale copies\n", calls, stale);
}

INSTANTIATE_TEST_SUITE_P(Lists, KillAtEveryCallTest,
                         ::testing::ValuesIn(kWheres), CaseName<Where>);

// A root run on a board user's list, killed while it syncs its copy: the
// copy has taken the list's owner by then, so it is the board user's and
// no run's to remove; it stays, and stops no later run.
TEST(KillTest, CopyThatTookTheListsOwnerStaysAndBlocksNoRun) {
  if (!CanBecomeNobody()) GTEST_SKIP() << "needs root to give a file away";
  FaultScenario scenario(kWheres[0]);
  scenario.Reset(0644);
  ASSERT_EQ(::chown(scenario.list_path().c_str(), NobodyUid(), NobodyGid()), 0);
  bool chowned = false;
  const pid_t pid = ForkRun(scenario, [&](const Record& record, std::size_t) {
    chowned |= record.call == Call::kFchown;
    if (chowned && record.call == Call::kFsync) std::raise(SIGKILL);
  });
  ASSERT_GT(pid, 0);
  ASSERT_EQ(SignalThatEnded(pid), SIGKILL);
  const std::vector<std::string> left = CopiesIn(scenario.list_dir());
  ASSERT_EQ(left.size(), 1u);
  struct stat copy;
  ASSERT_EQ(::stat((scenario.list_dir() + "/" + left[0]).c_str(), &copy), 0);
  EXPECT_EQ(copy.st_uid, NobodyUid());
  int status = 0;
  FaultHost next;
  status = RunInProcess(next, scenario.cwd(), {scenario.list_path()});
  EXPECT_EQ(status, 10);
  EXPECT_EQ(next.out, kFinished);
  EXPECT_EQ(CopiesIn(scenario.list_dir()), left) << "not the run's to remove";
}
#endif  // !defined(_WIN32)

}  // namespace
}  // namespace korvelan::testing
