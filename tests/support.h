// Helpers shared by the tests: scratch folders, running a built program,
// and a Host that forwards to the real calls and can fail any of them.
// What starts a program, the user nobody, ACLs and planted links are for
// POSIX only (support_posix.cc); the rest (support.cc) serves the unit
// tests on Windows too.

#ifndef KORVELAN_TESTS_SUPPORT_H_
#define KORVELAN_TESTS_SUPPORT_H_

#include <sys/types.h>
#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "host/host.h"
#include "patience.h"

namespace korvelan::testing {

struct ListSample;

// A fresh folder under the system's temporary directory (or `parent`),
// removed with all it holds when the Scratch goes.
class Scratch {
 public:
  explicit Scratch(const std::string& parent = "");
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::string& path() const { return path_; }
  std::string At(const std::string& name) const { return path_ + "/" + name; }
  void Write(const std::string& name, const std::string& bytes,
             unsigned mode = 0644) const;
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;
  // The folder's entries, sorted, without "." and "..".
  std::vector<std::string> Names() const;

 private:
  std::string path_;
};

// Writes `sample` into `dir`: its list as LIST, its targets as korvelan.cfg.
void WriteSample(const Scratch& dir, const ListSample& sample);

// The names of the run's copies (strip$$$.xyz) in the folder `dir`, sorted.
std::vector<std::string> CopiesIn(const std::string& dir);

// A duration in seconds.
inline double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// An open descriptor, for reading and writing, on a scratch file that held
// `bytes`.
class FileFixture {
 public:
  explicit FileFixture(const std::string& bytes);
  ~FileFixture();
  FileFixture(const FileFixture&) = delete;
  FileFixture& operator=(const FileFixture&) = delete;
  int fd() const { return fd_; }
  std::string path() const { return scratch_.At("file"); }
  std::string Contents() const { return scratch_.Read("file"); }

 private:
  Scratch scratch_;
  int fd_ = -1;
};

// The bytes that the file at `path` takes on the disk (st_blocks), or -1
// where the system does not tell (Windows).
std::int64_t AllocatedBytes(const std::string& path);
// Whether the file system of the scratch folders keeps holes: a file made
// long by ftruncate takes no room there.
bool ScratchKeepsHoles();

// The bytes of `output` outside its blocks of HOLE_SIZE NULs aligned in the
// file: what a writer that keeps holes writes of it.
std::size_t DataBytes(const std::string& output);
// Whether the file at `path`, which holds `output`, takes no more room on
// the disk than the blocks that hold its DataBytes, and one more for the
// file system's bookkeeping; always so where the system does not tell, or
// keeps no holes.
::testing::AssertionResult TakesOnlyItsData(const std::string& path,
                                            const std::string& output);

// `n` copies of `c`.
inline std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

std::string ReadFile(const std::string& path);
// Whether `got` is `want`. A difference is told by the sizes and the first
// offset where they differ, with a little context: lists can be large.
::testing::AssertionResult SameBytes(const std::string& got,
                                     const std::string& want);
// Whether the file at `path` holds exactly `bytes` (read in chunks).
bool FileEquals(const std::string& path, const std::string& bytes);
// Writes the file with the permission bits `mode` (on Windows, read-only
// if no write bit is set).
void WriteFile(const std::string& path, const std::string& bytes,
               unsigned mode = 0644);

// The folder in which to make a scratch folder on another file system than
// `here`'s (/dev/shm), or "" where there is none.
std::string OtherFileSystem(const std::string& here);

// The name of a case in a table of cases, for GoogleTest's test names.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

// The program under test, from the environment variable `name`.
std::string ProgramFromEnv(const char* name);
// The program under test of a test that runs one: KORVELAN_PROGRAM.
const std::string& Program();

// Changes the current directory for as long as it lives.
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::string& dir);
  ~ScopedChdir();

 private:
  std::string previous_;
};

#if !defined(_WIN32)

// Puts a new file holding `bytes` at `path` in one step, as another run
// or a board replaces a list.
void Replace(const std::string& path, const std::string& bytes);
// What the descriptor `fd` reads from its start.
std::string ReadAll(int fd);

// The system.posix_acl_access (or _default) attribute of an ACL that gives
// the user `uid` read and write beside the owner (read and write), the
// group (read) and others (nothing): mode 0660 with the mask rw.
std::string AclGranting(uid_t uid);
// The extended attribute `name` of the file at `path`; empty if it has none.
std::string Attribute(const std::string& path, const char* name);
inline constexpr char kAccessAcl[] = "system.posix_acl_access";
inline constexpr char kDefaultAcl[] = "system.posix_acl_default";

// How to start a program.
struct Launch {
  std::string cwd;
  std::vector<std::string> args;  // after the program's own name
  // Standard output: captured through a pipe unless a path is given.
  std::string stdout_path;
  bool close_stdout_early = false;  // the pipe's reader is gone at start
  bool stderr_to_output = false;    // standard error goes to the pipe too
  std::string stderr_path;          // else standard error goes to this file
  bool stdout_terminal = false;     // a pseudo-terminal (in raw mode)
  bool close_standard_fds = false;  // start with 0, 1 and 2 closed
  rlim_t file_size_limit = RLIM_INFINITY;
  rlim_t stack_limit = RLIM_INFINITY;  // bytes, as ulimit -s sets it
  bool as_nobody = false;              // run a copy that nobody can reach
  bool ignore_sigint = false;          // start it with SIGINT ignored
  // A command to start the program through, e.g. an emulator and its
  // options; if none is given, the build's own emulator (see Emulator()).
  std::vector<std::string> prefix;
};

struct ChildResult {
  int status = -1;      // exit status, or -1 if killed
  int signal = 0;       // the signal that ended it, if any
  std::string output;   // what it wrote to standard output (when piped)
  long max_rss_kb = 0;  // its peak resident memory
};

ChildResult RunProgram(const std::string& program, const Launch& launch);

// In a child about to run korvelan, in process or by exec: every signal
// at its default disposition and none blocked, as a program started from
// a terminal has them. A test program started in a script's background
// (SIGINT and SIGQUIT ignored) or under nohup (SIGHUP) would pass those on,
// and the run, as it should, keeps an ignored signal ignored. Only
// async-signal-safe calls.
void DefaultSignals();

// A program started and not yet waited for.
struct Child {
  pid_t pid = -1;
  int out = -1;        // the read end of its standard output, or -1
  std::string output;  // what ReadUntil has read so far
};
Child Spawn(const std::string& program, const Launch& launch);
// Reads the child's output until it holds `text` (true) or ends (false).
bool ReadUntil(Child& child, const std::string& text);
// Reads the rest of the output and waits for the child.
ChildResult Finish(Child& child);

// The emulator that runs the target's programs in a cross build, with its
// options (KORVELAN_EMULATOR, the words apart by semicolons); empty when
// they run natively.
const std::vector<std::string>& Emulator();
// Whether the tests run emulated, and so several times slower.
inline bool Emulated() { return !Emulator().empty(); }
// Whether the program under test is a Windows one (a korvelan.exe, run
// under Wine), for which what only POSIX has does not apply.
bool WindowsProgram();

// What a shell command prints; empty if it cannot run.
std::string CommandOutput(const std::string& command);
// A list of one endless line of NULs: a hole of 64 GiB, which takes no
// space, and with a NUL target a run that reads for long and writes
// nothing.
void WriteEndlessNulList(const std::string& path);
inline constexpr long long kEndlessSize = 64LL << 30;

// Gives the file or folder at `path` the inode flags `flags`
// (INODE_APPEND_ONLY, INODE_IMMUTABLE: chattr +a, +i) for as long as it
// lives, and takes them away again, so that its scratch folder can go.
class ScopedInodeFlags {
 public:
  ScopedInodeFlags(const std::string& path, std::uint32_t flags);
  ~ScopedInodeFlags();
  ScopedInodeFlags(const ScopedInodeFlags&) = delete;
  ScopedInodeFlags& operator=(const ScopedInodeFlags&) = delete;
  // Whether the flags were set; else why not.
  bool set() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  std::string path_;
  std::uint32_t flags_;
  std::string error_;
};

// Whether the tests may switch to the user nobody (they run as root).
bool CanBecomeNobody();
uid_t NobodyUid();
gid_t NobodyGid();

// A chain of links that no run may follow, for a root run in `files`:
// root's own link files/NAME -> ../board/NAME, and there the board user's
// (nobody's, in nobody's folder) link to hidden/SECRET, which only root may
// read and which holds kChainSecret.
class PlantedChain {
 public:
  PlantedChain();
  // Plants the chain at files/`name`.
  void Plant(const std::string& name) const;
  // Whether the chain at files/`name` and the secret are as planted.
  ::testing::AssertionResult Intact(const std::string& name) const;
  // The names in the layout's folders, each as folder/name, sorted.
  std::vector<std::string> Names() const;
  std::string At(const std::string& name) const { return top_.At(name); }
  std::string files() const { return At("files"); }

 private:
  Scratch top_;
};
inline constexpr char kChainSecret[] = "4711\r\n0815\r\n";

// Sets the sysctl at `path` (under /proc/sys) to `value` for as long as it
// lives, and then puts back what it was, also when the test fails. It is
// the machine's: only a test that nothing runs beside (RUN_SERIAL) may use
// it.
class ScopedSysctl {
 public:
  ScopedSysctl(const std::string& path, int value);
  ~ScopedSysctl();
  ScopedSysctl(const ScopedSysctl&) = delete;
  ScopedSysctl& operator=(const ScopedSysctl&) = delete;
  // Why it could not be set (no root, /proc/sys read-only); "" if set.
  const std::string& failure() const { return failure_; }

 private:
  std::string path_;
  std::string saved_;
  std::string failure_;
};

// Sets the sysctls fs.protected_symlinks and fs.protected_hardlinks for as
// long as it lives, and then puts back what they were, also when the test
// fails. They are the machine's: only a test that nothing runs beside
// (RUN_SERIAL) may use it.
class ScopedLinkProtection {
 public:
  ScopedLinkProtection(int symlinks, int hardlinks);
  ~ScopedLinkProtection();
  ScopedLinkProtection(const ScopedLinkProtection&) = delete;
  ScopedLinkProtection& operator=(const ScopedLinkProtection&) = delete;
  // Why they could not be set (no root, /proc/sys read-only); "" if set.
  const std::string& failure() const { return failure_; }

 private:
  std::string failure_;
  std::vector<std::pair<std::string, std::string>> saved_;  // path, value
};

// Appends `bytes` to the file at `path` as a board does: open, one write,
// close.
void AppendTo(const std::string& path, const std::string& bytes);

#endif  // !defined(_WIN32)

// The raw calls a FaultHost can see and fail: the seam's rows.
enum class Call {
#define KORVELAN_CALL(Name, Result, Parameters, Arguments, Rule) k##Name,
  KORVELAN_HOST_CALLS(KORVELAN_CALL)
#undef KORVELAN_CALL
};
const char* CallName(Call call);

// One call as a FaultHost saw it.
struct Record {
  Call call;
  int fd = -1;           // the descriptor it used (for open, made), or -1
  int dir = -1;          // the directory a name is relative to (HERE), or -1
  int made = -1;         // the descriptor a reopen, lease or claim made
  unsigned flags = 0;    // an open's OpenFlags
  std::size_t size = 0;  // the bytes a read or write was asked to move
  std::string path;      // the path (or attribute name) it named, if any
  std::string to;        // for a rename
  bool failed = false;   // injected, or the real call failed
};

// What to do with a call.
struct Action {
  // Fail it with this errno (without making it); for LockList, EWOULDBLOCK
  // says that another holds the lock.
  int error = 0;
  std::size_t limit = 0;  // for read and write: move at most this many bytes
};

// The real calls, for a HostWrapper to forward to.
Host& RealHost();

// A Host that makes every call for real, records it, and lets a test
// decide, call by call, to fail it or shorten it. Writes to descriptor 1
// (Write and WriteText) are kept in `out` instead of reaching the test's
// standard output.
class FaultHost : public HostWrapper {
 public:
  FaultHost() : HostWrapper(RealHost()) {}

  // Called before each call with its record and how many calls came before
  // it; returns what to do. The default makes every call for real.
  std::function<Action(const Record&, std::size_t index)> decide;
  std::vector<Record> log;
  bool keep_log = true;  // false: only the last record is kept
  std::string out;
  std::string err;          // what was written to descriptor 2
  bool capture_out = true;  // false: writes to descriptor 1 are made too
  bool tty = false;         // what isatty(1) says
  int out_writes = 0;       // how many writes reached descriptor 1
  // false: a sleep returns at once, and moves the host's clock on by its
  // length, as if it had slept.
  bool real_sleeps = true;
  std::int64_t slept_ms = 0;  // what the sleeps that returned at once add
  // true: the host's clock reads slept_ms alone, so that a bounded wait
  // makes the same number of steps however slow the machine is.
  bool still_clock = false;
  // The sleeps a run may ask for in all, real or not, and the time the
  // test may move its clock on: every wait and every loop of a run is
  // bounded, so one that asks for more has lost its bound. The test fails,
  // and the sleep or the clock fails (a host that cannot sleep or tell the
  // time), which ends the wait instead of hanging the test.
  std::int64_t sleep_cap_ms = 2 * std::int64_t{OVERALL_MS};
  std::int64_t asked_ms = 0;  // what the run's sleeps asked for so far
  // If set, what Random gives instead of the system's bytes.
  std::function<void(void* buffer, std::size_t size)> random;

 protected:
  KORVELAN_HOST_CALLS(KORVELAN_HOST_OVERRIDE)

 private:
  // Records the call, then fails it as decided or makes it with real(args),
  // marking the record if it fails. The calls that need more than that
  // (short transfers, standard output, close) are told apart here.
  template <Call C, typename Real, typename... Args>
  auto Intercept(Real real, Args... args);
  // Marks the last record failed with `error` and returns what a failed
  // call C returns (a lock held by another, for kLockList's EWOULDBLOCK).
  template <Call C, typename Result>
  Result Fail(int error);
  // What the host answers for the call itself (standard output, isatty(1),
  // sleeps and the clock as set, Random), or nothing: then the call is
  // made, shortened first as `action` says.
  template <Call C, typename Result, typename... Args>
  std::optional<Result> Answer(const Action& action, std::tuple<Args...>& call);
  // Makes the call for real and records what it made.
  template <Call C, typename Real, typename... Args>
  auto Forward(Real real, std::tuple<Args...>& call);
  // Whether the sleeps or the clock went past sleep_cap_ms; the test fails
  // the first time.
  bool PastTheCap();
  bool capped_ = false;
};

// A FaultHost on a file system that leaves users `room` bytes, less what
// was written since (the writes it saw, to any file but standard output):
// what FreeSpace says, or it fails with `error` (ENOTSUP: no reserve is
// kept).
class RoomHost : public FaultHost {
 public:
  std::int64_t room = 0;
  int error = 0;
  // How often FreeSpace was asked.
  std::size_t looks = 0;

 protected:
  int DoFreeSpace(int fd, std::int64_t* bytes) override;
};

// A FaultHost::decide that fails the `nth` read (1: the first) with EIO, and
// lets every read before it move at most `limit` bytes (0: any).
std::function<Action(const Record&, std::size_t)> FailNthRead(
    int nth, std::size_t limit = 0);

// A FaultHost::decide that fails every call of kind `call` with `error`.
inline std::function<Action(const Record&, std::size_t)> FailEvery(Call call,
                                                                   int error) {
  return [=](const Record& record, std::size_t) {
    return Action{record.call == call ? error : 0, 0};
  };
}

// Runs the whole strip run in this process, in `dir`, through `host`, as
// `korvelan args...`; returns the exit status.
int RunInProcess(Host& host, const std::string& dir,
                 const std::vector<std::string>& args);
// The same for korvelan-preview.
int PreviewInProcess(Host& host, const std::string& dir,
                     const std::vector<std::string>& args);

}  // namespace korvelan::testing

#endif  // KORVELAN_TESTS_SUPPORT_H_
