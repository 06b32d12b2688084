#include "support.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "gtest/gtest.h"
#include "strip_run.h"

namespace korvelan::testing {

std::string ReadFile(const std::string& path) {
  std::string bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    ssize_t n;
    while (done < bytes.size() &&
           (n = ::read(fd, bytes.data() + done, bytes.size() - done)) > 0) {
      done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
  }
  ::close(fd);
  return bytes;
}

::testing::AssertionResult SameBytes(const std::string& got,
                                     const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  constexpr std::size_t kContext = 24;
  const std::size_t from = at > kContext ? at - kContext : 0;
  return ::testing::AssertionFailure()
         << got.size() << " bytes where " << want.size()
         << " were expected, first different at offset " << at
         << "\n  got:      "
         << ::testing::PrintToString(got.substr(from, 2 * kContext))
         << "\n  expected: "
         << ::testing::PrintToString(want.substr(from, 2 * kContext))
         << "\n  (both from offset " << from << ")";
}

bool FileEquals(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<char> chunk(1 << 20);
  std::size_t done = 0;
  bool same = true;
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n <= 0) {
      same = same && n == 0 && done == bytes.size();
      break;
    }
    const auto got = static_cast<std::size_t>(n);
    if (done + got > bytes.size() ||
        std::memcmp(chunk.data(), bytes.data() + done, got) != 0) {
      same = false;
      break;
    }
    done += got;
  }
  ::close(fd);
  return same;
}

void WriteFile(const std::string& path, const std::string& bytes, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()),
            static_cast<ssize_t>(bytes.size()));
  ASSERT_EQ(::fchmod(fd, mode), 0);
  ASSERT_EQ(::close(fd), 0);
}

std::string AclGranting(uid_t uid) {
  std::string acl;
  const auto put = [&](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) acl += static_cast<char>(value >> (8 * i));
  };
  const auto entry = [&](std::uint16_t tag, std::uint16_t perm,
                         std::uint32_t id) {
    put(tag, 2);
    put(perm, 2);
    put(id, 4);
  };
  constexpr std::uint32_t kNoId = 0xffffffff;
  put(2, 4);                // the format's version
  entry(0x01, 6, kNoId);    // the owner
  entry(0x02, 6, uid);      // the named user
  entry(0x04, 4, kNoId);    // the owning group
  entry(0x10, 6, kNoId);    // the mask
  entry(0x20, 0, kNoId);    // others
  return acl;
}

std::string Attribute(const std::string& path, const char* name) {
  std::string value(64 * 1024, '\0');
  const ssize_t n = ::getxattr(path.c_str(), name, value.data(), value.size());
  value.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return value;
}

Scratch::Scratch(const std::string& parent) {
  std::string base = parent;
  if (base.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  }
  std::string name = base + "/korvelan-test-XXXXXX";
  if (::mkdtemp(name.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp in " << base << ": " << std::strerror(errno);
    return;
  }
  path_ = name;
}

Scratch::~Scratch() {
  if (path_.empty()) return;
  ::nftw(
      path_.c_str(),
      [](const char* path, const struct stat*, int type, struct FTW*) {
        if (type == FTW_DP) return ::rmdir(path) == 0 ? 0 : 0;
        ::unlink(path);
        return 0;
      },
      16, FTW_DEPTH | FTW_PHYS);
}

void Scratch::Write(const std::string& name, const std::string& bytes,
                    mode_t mode) const {
  WriteFile(At(name), bytes, mode);
}

std::string Scratch::Read(const std::string& name) const {
  return ReadFile(At(name));
}

bool Scratch::Exists(const std::string& name) const {
  struct stat st;
  return ::lstat(At(name).c_str(), &st) == 0;
}

std::vector<std::string> Scratch::Names() const {
  std::vector<std::string> names;
  DIR* dir = ::opendir(path_.c_str());
  if (dir == nullptr) return names;
  while (const struct dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// A copy of `program` that the user nobody may run, wherever the build
// lies: a checkout under a private directory is out of nobody's reach.
std::string CopyForNobody(const std::string& program) {
  static const Scratch shelf;
  const std::string bytes = ReadFile(program);
  std::string name = program.substr(program.rfind('/') + 1);
  name += "-" + std::to_string(std::hash<std::string>{}(program));
  const std::string copy = shelf.At(name);
  if (ReadFile(copy) != bytes) {
    EXPECT_EQ(::chmod(shelf.path().c_str(), 0755), 0);
    ::unlink(copy.c_str());
    WriteFile(copy, bytes, 0755);
  }
  return copy;
}

}  // namespace

Child Spawn(const std::string& program, const Launch& launch) {
  std::vector<std::string> words =
      launch.prefix.empty() ? Emulator() : launch.prefix;
  // The child changes directory before it starts the program.
  char* absolute = ::realpath(program.c_str(), nullptr);
  words.push_back(absolute != nullptr ? absolute : program);
  std::free(absolute);
  if (launch.as_nobody) words.back() = CopyForNobody(words.back());
  words.insert(words.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  Child child;
  int pipe_fds[2] = {-1, -1};
  const bool piped = launch.stdout_path.empty() && !launch.close_standard_fds;
  if (piped && launch.stdout_terminal) {
    // [0] reads what the program writes to [1], its terminal. Raw mode: no
    // line discipline may change the bytes.
    pipe_fds[0] = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pipe_fds[0] < 0 || ::grantpt(pipe_fds[0]) != 0 ||
        ::unlockpt(pipe_fds[0]) != 0) {
      ADD_FAILURE() << "pseudo-terminal: " << std::strerror(errno);
      return child;
    }
    pipe_fds[1] = ::open(::ptsname(pipe_fds[0]), O_RDWR | O_NOCTTY | O_CLOEXEC);
    struct termios raw;
    if (pipe_fds[1] < 0 || ::tcgetattr(pipe_fds[1], &raw) != 0) {
      ADD_FAILURE() << "pseudo-terminal: " << std::strerror(errno);
      return child;
    }
    ::cfmakeraw(&raw);
    ::tcsetattr(pipe_fds[1], TCSANOW, &raw);
  } else if (piped && ::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return child;
  }
  if (piped && launch.close_stdout_early) {
    ::close(pipe_fds[0]);
    pipe_fds[0] = -1;
  }
  const uid_t nobody_uid = launch.as_nobody ? NobodyUid() : 0;
  const gid_t nobody_gid = launch.as_nobody ? NobodyGid() : 0;

  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    const int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, 0);
    if (piped) {
      ::dup2(pipe_fds[1], 1);
    } else if (!launch.stdout_path.empty()) {
      const int out = ::open(launch.stdout_path.c_str(), O_WRONLY);
      if (out < 0) ::_exit(126);
      ::dup2(out, 1);
    }
    if (launch.close_standard_fds) {
      ::close(0);
      ::close(1);
      ::close(2);
    }
    if (null_fd > 2) ::close(null_fd);
    // The program must guard itself; do not let the test's dispositions help.
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGXFSZ, SIG_DFL);
    ::signal(SIGINT, launch.ignore_sigint ? SIG_IGN : SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (!launch.cwd.empty() && ::chdir(launch.cwd.c_str()) != 0) ::_exit(126);
    if (launch.file_size_limit != RLIM_INFINITY) {
      const struct rlimit limit = {launch.file_size_limit,
                                   launch.file_size_limit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
    }
    if (launch.as_nobody &&
        (::setgroups(0, nullptr) != 0 || ::setgid(nobody_gid) != 0 ||
         ::setuid(nobody_uid) != 0)) {
      ::_exit(126);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    if (pipe_fds[0] >= 0) ::close(pipe_fds[0]);
    return child;
  }
  child.pid = pid;
  child.out = pipe_fds[0];
  return child;
}

namespace {

// Reads one chunk of the child's output; false at its end.
bool ReadSome(Child& child) {
  if (child.out < 0) return false;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(child.out, buffer, sizeof buffer)) < 0 && errno == EINTR) {
  }
  if (n <= 0) {
    ::close(child.out);
    child.out = -1;
    return false;
  }
  child.output.append(buffer, static_cast<std::size_t>(n));
  return true;
}

}  // namespace

bool ReadUntil(Child& child, const std::string& text) {
  while (child.output.find(text) == std::string::npos) {
    if (!ReadSome(child)) return false;
  }
  return true;
}

ChildResult Finish(Child& child) {
  while (ReadSome(child)) {
  }
  ChildResult outcome;
  outcome.output = child.output;
  if (child.pid < 0) return outcome;
  int status = 0;
  struct rusage usage = {};
  while (::wait4(child.pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  child.pid = -1;
  outcome.max_rss_kb = usage.ru_maxrss;
  if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  return outcome;
}

ChildResult RunProgram(const std::string& program, const Launch& launch) {
  Child child = Spawn(program, launch);
  return Finish(child);
}

const std::vector<std::string>& Emulator() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> split;
    const char* value = std::getenv("KORVELAN_EMULATOR");
    if (value == nullptr || *value == '\0') return split;
    const std::string all = value;
    for (std::size_t from = 0;;) {
      const std::size_t end = std::min(all.find(';', from), all.size());
      if (end > from) split.push_back(all.substr(from, end - from));
      if (end == all.size()) return split;
      from = end + 1;
    }
  }();
  return words;
}

std::string ProgramFromEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    ADD_FAILURE() << "set " << name << " to the program under test";
    return "";
  }
  return value;
}

const std::string& Program() {
  static const std::string program = ProgramFromEnv("KORVELAN_PROGRAM");
  return program;
}

bool CanBecomeNobody() {
  return ::geteuid() == 0 && ::getpwnam("nobody") != nullptr;
}
uid_t NobodyUid() {
  const struct passwd* pw = ::getpwnam("nobody");
  return pw != nullptr ? pw->pw_uid : 65534;
}
gid_t NobodyGid() {
  const struct passwd* pw = ::getpwnam("nobody");
  return pw != nullptr ? pw->pw_gid : 65534;
}

ScopedChdir::ScopedChdir(const std::string& dir)
    : previous_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  EXPECT_EQ(::chdir(dir.c_str()), 0) << dir;
}
ScopedChdir::~ScopedChdir() {
  EXPECT_EQ(::fchdir(previous_), 0);
  ::close(previous_);
}

const char* CallName(Call call) {
  static const char* const kNames[] = {
      "open",        "read",      "write",     "lseek",     "ftruncate",
      "fstat",       "stat",      "lstat",     "fsync",     "sync_file_range",
      "fchmod",      "fchown",    "fgetxattr", "fsetxattr", "flistxattr",
      "fremovexattr", "flock",    "dup",       "close",     "unlink",
      "rename",      "isatty",    "opendir",   "readdir",   "closedir",
  };
  static_assert(std::size(kNames) == static_cast<std::size_t>(Call::kClosedir) + 1);
  return kNames[static_cast<int>(call)];
}

Host& RealHost() {
  static PosixHost real;
  return real;
}

Action FaultHost::Decide(Call call, int fd, const char* path, const char* to) {
  Record record;
  record.call = call;
  record.fd = fd;
  if (path != nullptr) record.path = path;
  if (to != nullptr) record.to = to;
  if (!keep_log) log.clear();
  log.push_back(record);
  return decide ? decide(log.back(), log.size() - 1) : Action{};
}

template <typename Real>
auto FaultHost::Forward(Call call, int fd, const char* path, Real real,
                        const char* to) {
  using Result = decltype(real(Action{}));
  const Action action = Decide(call, fd, path, to);
  if (action.error != 0) {
    log.back().failed = true;
    errno = action.error;
    if constexpr (std::is_pointer_v<Result>) {
      return Result{nullptr};
    } else {
      return Result(-1);
    }
  }
  errno = 0;  // recording the call may have set it; readdir's end shows 0
  const Result result = real(action);
  if constexpr (std::is_pointer_v<Result>) {
    if (result == nullptr && errno != 0) log.back().failed = true;
  } else {
    if (result == Result(-1)) log.back().failed = true;
  }
  return result;
}

int FaultHost::DoOpen(const char* path, unsigned flags) {
  const int fd = Forward(Call::kOpen, -1, path, [&](const Action&) {
    return HostWrapper::DoOpen(path, flags);
  });
  log.back().fd = fd;
  return fd;
}

ssize_t FaultHost::DoRead(int fd, void* buffer, size_t size) {
  return Forward(Call::kRead, fd, nullptr, [&](const Action& action) {
    return HostWrapper::DoRead(
        fd, buffer, action.limit != 0 ? std::min(size, action.limit) : size);
  });
}

ssize_t FaultHost::DoWrite(int fd, const void* buffer, size_t size) {
  return Forward(Call::kWrite, fd, nullptr, [&](const Action& action) {
    const size_t n = action.limit != 0 ? std::min(size, action.limit) : size;
    if (fd != 1) return HostWrapper::DoWrite(fd, buffer, n);
    out.append(static_cast<const char*>(buffer), n);
    ++out_writes;
    return static_cast<ssize_t>(n);
  });
}

std::int64_t FaultHost::DoLseek(int fd, std::int64_t offset, int whence) {
  return Forward(Call::kLseek, fd, nullptr, [&](const Action&) {
    return HostWrapper::DoLseek(fd, offset, whence);
  });
}

int FaultHost::DoFtruncate(int fd, std::int64_t length) {
  return Forward(Call::kFtruncate, fd, nullptr, [&](const Action&) {
    return HostWrapper::DoFtruncate(fd, length);
  });
}

int FaultHost::DoFstat(int fd, FileStatus* st) {
  return Forward(Call::kFstat, fd, nullptr,
                 [&](const Action&) { return HostWrapper::DoFstat(fd, st); });
}

int FaultHost::DoStat(const char* path, FileStatus* st) {
  return Forward(Call::kStat, -1, path,
                 [&](const Action&) { return HostWrapper::DoStat(path, st); });
}

int FaultHost::DoLstat(const char* path, FileStatus* st) {
  return Forward(Call::kLstat, -1, path,
                 [&](const Action&) { return HostWrapper::DoLstat(path, st); });
}

int FaultHost::DoFsync(int fd) {
  return Forward(Call::kFsync, fd, nullptr,
                 [&](const Action&) { return HostWrapper::DoFsync(fd); });
}

int FaultHost::DoStartWriteback(int fd, std::int64_t offset,
                                std::int64_t length) {
  return Forward(Call::kStartWriteback, fd, nullptr, [&](const Action&) {
    return HostWrapper::DoStartWriteback(fd, offset, length);
  });
}

int FaultHost::DoFchmod(int fd, std::uint32_t mode) {
  return Forward(Call::kFchmod, fd, nullptr,
                 [&](const Action&) { return HostWrapper::DoFchmod(fd, mode); });
}

int FaultHost::DoFchown(int fd, std::uint32_t owner,
                         std::uint32_t group) {
  return Forward(Call::kFchown, fd, nullptr, [&](const Action&) {
    return HostWrapper::DoFchown(fd, owner, group);
  });
}

ssize_t FaultHost::DoFgetxattr(int fd, const char* name, void* value,
                               size_t size) {
  return Forward(Call::kFgetxattr, fd, name, [&](const Action&) {
    return HostWrapper::DoFgetxattr(fd, name, value, size);
  });
}

int FaultHost::DoFsetxattr(int fd, const char* name, const void* value,
                           size_t size) {
  return Forward(Call::kFsetxattr, fd, name, [&](const Action&) {
    return HostWrapper::DoFsetxattr(fd, name, value, size);
  });
}

ssize_t FaultHost::DoFlistxattr(int fd, char* names, size_t size) {
  return Forward(Call::kFlistxattr, fd, nullptr, [&](const Action&) {
    return HostWrapper::DoFlistxattr(fd, names, size);
  });
}

int FaultHost::DoFremovexattr(int fd, const char* name) {
  return Forward(Call::kFremovexattr, fd, name, [&](const Action&) {
    return HostWrapper::DoFremovexattr(fd, name);
  });
}

int FaultHost::DoFlock(int fd, LockMode mode) {
  return Forward(Call::kFlock, fd, nullptr, [&](const Action&) {
    return HostWrapper::DoFlock(fd, mode);
  });
}

int FaultHost::DoDup(int fd) {
  const int made = Forward(Call::kDup, fd, nullptr,
                           [&](const Action&) { return HostWrapper::DoDup(fd); });
  log.back().made = made;
  return made;
}

int FaultHost::DoClose(int fd) {
  // As on Linux, the descriptor is gone even when close reports a failure.
  const int result = HostWrapper::DoClose(fd);
  const int error = errno;
  return Forward(Call::kClose, fd, nullptr, [&](const Action&) {
    errno = error;
    return result;
  });
}

int FaultHost::DoUnlink(const char* path) {
  return Forward(Call::kUnlink, -1, path,
                 [&](const Action&) { return HostWrapper::DoUnlink(path); });
}

int FaultHost::DoRename(const char* from, const char* to) {
  return Forward(
      Call::kRename, -1, from,
      [&](const Action&) { return HostWrapper::DoRename(from, to); }, to);
}

int FaultHost::DoIsatty(int fd) {
  const int result = Forward(Call::kIsatty, fd, nullptr, [&](const Action&) {
    return fd == 1 ? (tty ? 1 : 0) : HostWrapper::DoIsatty(fd);
  });
  return result == 1 ? 1 : 0;
}

DIR* FaultHost::DoOpendir(const char* path) {
  return Forward(Call::kOpendir, -1, path,
                 [&](const Action&) { return HostWrapper::DoOpendir(path); });
}

struct dirent* FaultHost::DoReaddir(DIR* dir) {
  return Forward(Call::kReaddir, -1, nullptr,
                 [&](const Action&) { return HostWrapper::DoReaddir(dir); });
}

int FaultHost::DoClosedir(DIR* dir) {
  const int result = HostWrapper::DoClosedir(dir);
  const int error = errno;
  return Forward(Call::kClosedir, -1, nullptr, [&](const Action&) {
    errno = error;
    return result;
  });
}

int RunInProcess(Host& host, const std::string& dir,
                 const std::vector<std::string>& args) {
  ScopedChdir in(dir);
  std::vector<std::string> words = {"korvelan"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return RunStrip(static_cast<int>(words.size()), argv.data(), host);
}

}  // namespace korvelan::testing
