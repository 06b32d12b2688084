// What support.h declares for POSIX only: starting a built program and
// watching it, the user nobody, ACLs, inode flags, and planted links and
// the sysctls that guard against them.

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <linux/fs.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gtest/gtest.h"
#include "support.h"

namespace korvelan::testing {

// Builds the attribute's raw bytes by hand: a 4-byte header, then five entries of 8 bytes each
// (tag, permissions, id), 44 bytes in all. The kernel refuses an ACL whose entries stand in
// another order than this one.
std::string AclGranting(uid_t uid) {
  std::string acl;
  // Appends the low `bytes` bytes of `value`, lowest first, whatever the machine's byte order:
  // put(2, 4) gives 02 00 00 00.
  const auto put = [&](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) acl += static_cast<char>(value >> (8 * i));
  };
  const auto entry = [&](std::uint16_t tag, std::uint16_t perm,
                         std::uint32_t id) {
    put(tag, 2);
    put(perm, 2);
    put(id, 4);
  };
  // Only the named user's entry carries a real id; the others are told by their tag alone.
  constexpr std::uint32_t kNoId = 0xffffffff;
  put(2, 4);              // the format's version
  entry(0x01, 6, kNoId);  // the owner
  entry(0x02, 6, uid);    // the named user
  entry(0x04, 4, kNoId);  // the owning group
  // An ACL that names a user must have a mask. The mask also shows as the group bits of the mode,
  // so the file reads as 0660 although the owning group itself gets only read.
  entry(0x10, 6, kNoId);  // the mask
  entry(0x20, 0, kNoId);  // others
  return acl;
}

std::string Attribute(const std::string& path, const char* name) {
  // 64 KiB is the most Linux allows for one attribute's value, so the buffer cannot be too short.
  std::string value(64 * 1024, '\0');
  const ssize_t n = ::getxattr(path.c_str(), name, value.data(), value.size());
  // Any failure leaves an empty string, so a missing attribute and one of length zero look the
  // same to the caller.
  value.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return value;
}

namespace {

// A copy of `program` that the user nobody may run, wherever the build
// lies: a checkout under a private directory is out of nobody's reach.
std::string CopyForNobody(const std::string& program) {
  // Static, so that the copies serve every later launch of this test process.
  static const Scratch shelf;
  const std::string bytes = ReadFile(program);
  std::string name = program.substr(program.rfind('/') + 1);
  // The hash of the whole path keeps programs of the same name from different folders apart on the
  // one shelf.
  name += "-" + std::to_string(std::hash<std::string>{}(program));
  const std::string copy = shelf.At(name);
  // The copy is made again only if its bytes differ from the program's. The old one is unlinked
  // first, so that a new file takes the name: one that still runs could not be opened for writing
  // (ETXTBSY).
  if (ReadFile(copy) != bytes) {
    EXPECT_EQ(::chmod(shelf.path().c_str(), 0755), 0);
    ::unlink(copy.c_str());
    WriteFile(copy, bytes, 0755);
  }
  return copy;
}

// The words of the command line that starts `program` as `launch` says:
// the emulator's or the prefix's first, the program by its absolute path
// (the child changes directory before it starts it).
std::vector<std::string> CommandWords(const std::string& program,
                                      const Launch& launch) {
  // A given prefix replaces the build's emulator; the two are never combined.
  std::vector<std::string> words =
      launch.prefix.empty() ? Emulator() : launch.prefix;
  char* absolute = ::realpath(program.c_str(), nullptr);
  // A path that does not resolve is kept as it was given, so that the failure shows when the child
  // tries to start it.
  words.push_back(absolute != nullptr ? absolute : program);
  std::free(absolute);
  // This must come before the arguments are added, while the program is still the last word. A
  // prefix before it is not copied, so nobody must be able to run that where it lies.
  if (launch.as_nobody) words.back() = CopyForNobody(words.back());
  words.insert(words.end(), launch.args.begin(), launch.args.end());
  return words;
}

// Opens what the program's output goes to, where the test reads it:
// fds[0] reads what the program writes to fds[1], a pipe or, with
// stdout_terminal, a pseudo-terminal. False, the test failed, if it could
// not.
bool OpenOutput(const Launch& launch, int fds[2]) {
  if (launch.stdout_terminal) {
    // Raw mode: no line discipline may change the bytes.
    fds[0] = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The terminal must be granted and unlocked before its other end can be opened.
    if (fds[0] < 0 || ::grantpt(fds[0]) != 0 || ::unlockpt(fds[0]) != 0) {
      ADD_FAILURE() << "pseudo-terminal: " << std::strerror(errno);
      return false;
    }
    // O_NOCTTY keeps the terminal from becoming the test's controlling terminal.
    fds[1] = ::open(::ptsname(fds[0]), O_RDWR | O_NOCTTY | O_CLOEXEC);
    struct termios raw;
    if (fds[1] < 0 || ::tcgetattr(fds[1], &raw) != 0) {
      ADD_FAILURE() << "pseudo-terminal: " << std::strerror(errno);
      return false;
    }
    ::cfmakeraw(&raw);
    ::tcsetattr(fds[1], TCSANOW, &raw);
  } else if (::pipe2(fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return false;
  }
  // Closed before the fork, so the program's very first write already meets a pipe without a
  // reader, with no race against the test.
  if (launch.close_stdout_early) {
    ::close(fds[0]);
    // Spawn hands this on as Child::out, where -1 makes ReadSome report the end at once.
    fds[0] = -1;
  }
  return true;
}

// The forked child's part: its standard descriptors, signals, folder,
// limits and user as `launch` says, then the program. Only
// async-signal-safe calls.
[[noreturn]] void BecomeProgram(const Launch& launch, bool piped,
                                const int fds[2], uid_t uid, gid_t gid,
                                char* const argv[]) {
  const int null_fd = ::open("/dev/null", O_RDWR);
  ::dup2(null_fd, 0);
  // The pipe's own descriptors are close-on-exec, but the copies dup2 makes are not, so the
  // program keeps just those.
  if (piped) {
    ::dup2(fds[1], 1);
    if (launch.stderr_to_output) ::dup2(fds[1], 2);
  } else if (!launch.stdout_path.empty()) {
    // No O_CREAT and no O_TRUNC: the file must exist and keeps its content. It is opened before
    // the change of folder and user below, so a relative path counts from the test's folder and
    // the test's rights apply. Exit status 126 means that the setup failed, 127 that the program
    // could not be started.
    const int out = ::open(launch.stdout_path.c_str(), O_WRONLY);
    if (out < 0) ::_exit(126);
    ::dup2(out, 1);
  }
  if (!launch.stderr_to_output && !launch.stderr_path.empty()) {
    const int err = ::open(launch.stderr_path.c_str(), O_WRONLY);
    if (err < 0) ::_exit(126);
    ::dup2(err, 2);
  }
  if (launch.close_standard_fds) {
    ::close(0);
    ::close(1);
    ::close(2);
  }
  // If the test itself was started with a standard descriptor closed, null_fd may be one of 0 to
  // 2, and closing it here would take that away from the program.
  if (null_fd > 2) ::close(null_fd);
  // The program must guard itself; do not let the test's dispositions help.
  DefaultSignals();
  // After DefaultSignals, which would undo it. An ignored signal stays ignored across exec.
  if (launch.ignore_sigint) ::signal(SIGINT, SIG_IGN);
  if (!launch.cwd.empty() && ::chdir(launch.cwd.c_str()) != 0) ::_exit(126);
  // RLIM_INFINITY leaves the inherited limit as it is. Otherwise the hard limit is lowered along
  // with the soft one, so an unprivileged program cannot raise it again.
  if (launch.file_size_limit != RLIM_INFINITY) {
    const struct rlimit limit = {launch.file_size_limit,
                                 launch.file_size_limit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
  }
  if (launch.stack_limit != RLIM_INFINITY) {
    const struct rlimit limit = {launch.stack_limit, launch.stack_limit};
    if (::setrlimit(RLIMIT_STACK, &limit) != 0) ::_exit(126);
  }
  // The user goes last: once setuid has given up root, setgroups and setgid would be refused.
  if (launch.as_nobody && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 ||
                           ::setuid(uid) != 0)) {
    ::_exit(126);
  }
  ::execv(argv[0], argv);
  ::_exit(127);
}

}  // namespace

void AppendTo(const std::string& path, const std::string& bytes) {
  // Without O_CREAT the file must exist already. O_APPEND makes the kernel find the end and write
  // there in one step, also if another process has appended since the open.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()),
            static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// Dispositions of "ignore" and the signal mask both pass through fork and exec, so both are reset.
// The mask is cleared last: a signal held back until then meets the default disposition and not a
// handler of the test.
void DefaultSignals() {
  for (int number = 1; number < NSIG; ++number) {
    // These two cannot be changed. The result of signal is not looked at, as the C library keeps a
    // few numbers to itself and refuses them.
    if (number != SIGKILL && number != SIGSTOP) ::signal(number, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Whatever allocates or looks things up (the words, argv, nobody's ids) is done before the fork,
// since the child may make only async-signal-safe calls. On failure the Child returned has pid -1,
// which Finish accepts.
Child Spawn(const std::string& program, const Launch& launch) {
  std::vector<std::string> words = CommandWords(program, launch);
  std::vector<char*> argv;
  // argv points into the strings of `words`, which must not change from here until the fork.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  Child child;
  int fds[2] = {-1, -1};
  // With stdout_path or close_standard_fds there is nothing to capture: both fds stay -1, and so
  // does Child::out.
  const bool piped = launch.stdout_path.empty() && !launch.close_standard_fds;
  if (piped && !OpenOutput(launch, fds)) return child;
  const uid_t nobody_uid = launch.as_nobody ? NobodyUid() : 0;
  const gid_t nobody_gid = launch.as_nobody ? NobodyGid() : 0;

  const pid_t pid = ::fork();
  if (pid == 0) {
    BecomeProgram(launch, piped, fds, nobody_uid, nobody_gid, argv.data());
  }
  // The parent must let go of the writing end, or its reads would never see the end of the output.
  if (fds[1] >= 0) ::close(fds[1]);
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    if (fds[0] >= 0) ::close(fds[0]);
    return child;
  }
  child.pid = pid;
  child.out = fds[0];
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
  // An error counts as the end too: a pseudo-terminal reports EIO, not 0 bytes, once the program's
  // side is closed.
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
  // Searches all the output so far, so a text split between two chunks is found, as is one read by
  // an earlier call. There is no time limit: a child that stays silent with its output open blocks
  // the test.
  while (child.output.find(text) == std::string::npos) {
    if (!ReadSome(child)) return false;
  }
  return true;
}

ChildResult Finish(Child& child) {
  // The output is drained before the wait: a child stuck writing to a full pipe would never exit.
  while (ReadSome(child)) {
  }
  ChildResult outcome;
  outcome.output = child.output;
  if (child.pid < 0) return outcome;
  int status = 0;
  struct rusage usage = {};
  // wait4 rather than waitpid, as it also gives the resource usage of this one child.
  while (::wait4(child.pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  // A second Finish on the same Child then waits for nothing.
  child.pid = -1;
  outcome.max_rss_kb = usage.ru_maxrss;
  // Only one of the two is set: a program ended by SIGPIPE gives status -1 and signal 13, one that
  // exits normally gives signal 0.
  if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  return outcome;
}

ChildResult RunProgram(const std::string& program, const Launch& launch) {
  // Each attempt starts from a new Child, so the output of one that is run again is dropped. The
  // third attempt's result is returned whatever it is; a native program's 127 is returned at the
  // first.
  for (int attempt = 1;; ++attempt) {
    Child child = Spawn(program, launch);
    const ChildResult result = Finish(child);
    // Wine now and then loses a program's exit status to an assertion in
    // the C library's exit code ("Inconsistency detected by ld.so:
    // dl-fini.c"): the status reads 127, which korvelan never gives, after
    // its work is done. Run it again for its status; a run of korvelan
    // gives the same outcome on the files it has left.
    const bool wine_lost_it =
        result.status == 127 && program.size() > 4 &&
        program.compare(program.size() - 4, 4, ".exe") == 0;
    if (!wine_lost_it || attempt == 3) return result;
  }
}

const std::vector<std::string>& Emulator() {
  // Split once, at the first call; later changes to the environment are not seen.
  static const std::vector<std::string> words = [] {
    std::vector<std::string> split;
    const char* value = std::getenv("KORVELAN_EMULATOR");
    if (value == nullptr || *value == '\0') return split;
    const std::string all = value;
    for (std::size_t from = 0;;) {
      // find gives npos after the last semicolon, which min turns into the end of the string.
      // Empty words are skipped: "a;;b" gives "a" (0 to 1), nothing (2 to 2), then "b" (3 to 4).
      const std::size_t end = std::min(all.find(';', from), all.size());
      if (end > from) split.push_back(all.substr(from, end - from));
      if (end == all.size()) return split;
      from = end + 1;
    }
  }();
  return words;
}

std::string CommandOutput(const std::string& command) {
  std::string output;
  // Only standard output is caught, and the exit status is dropped, so a failing command still
  // returns what it printed.
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    output.append(buffer, n);
  }
  ::pclose(pipe);
  return output;
}

void WriteEndlessNulList(const std::string& path) {
  FILE* list = std::fopen(path.c_str(), "wb");
  ASSERT_NE(list, nullptr);
  // ftruncate lengthens the empty file without writing any data, so the whole length reads as
  // NULs.
  ASSERT_EQ(::ftruncate(::fileno(list), kEndlessSize), 0);
  ASSERT_EQ(std::fclose(list), 0);
}

bool WindowsProgram() {
  const std::string& program = Program();
  // More than 4 characters: ".exe" alone is not taken for a program's name.
  return program.size() > 4 &&
         program.compare(program.size() - 4, 4, ".exe") == 0;
}

namespace {

// Sets (or clears) `flags` among the inode flags of the file at `path`:
// "" if done, else why not.
std::string ChangeInodeFlags(const std::string& path, std::uint32_t flags,
                             bool on) {
  // Reading is enough to change the flags, and needed to clear them, as an immutable file cannot
  // be opened for writing. O_NONBLOCK avoids waiting on a FIFO, and O_NOFOLLOW makes a link at
  // `path` an error.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return std::string("open: ") + std::strerror(errno);
  const int native = ((flags & INODE_APPEND_ONLY) != 0 ? FS_APPEND_FL : 0) |
                     ((flags & INODE_IMMUTABLE) != 0 ? FS_IMMUTABLE_FL : 0);
  int now = 0;
  std::string error;
  // The present flags are read first and only the asked ones changed, since FS_IOC_SETFLAGS
  // replaces the whole set.
  if (::ioctl(fd, FS_IOC_GETFLAGS, &now) != 0) {
    error = std::string("FS_IOC_GETFLAGS: ") + std::strerror(errno);
  } else {
    now = on ? now | native : now & ~native;
    if (::ioctl(fd, FS_IOC_SETFLAGS, &now) != 0) {
      error = std::string("FS_IOC_SETFLAGS: ") + std::strerror(errno);
    }
  }
  ::close(fd);
  return error;
}

}  // namespace

ScopedInodeFlags::ScopedInodeFlags(const std::string& path, std::uint32_t flags)
    : path_(path), flags_(flags), error_(ChangeInodeFlags(path, flags, true)) {}

ScopedInodeFlags::~ScopedInodeFlags() {
  // If the constructor could not set the flags, there is nothing to take away.
  if (set()) {
    EXPECT_EQ(ChangeInodeFlags(path_, flags_, false), "") << path_;
  }
}

bool CanBecomeNobody() {
  // Both are needed: root's rights to change the user, and an entry for nobody to change to.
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

// Needs root, since it gives a folder to another user; tests should ask CanBecomeNobody first.
PlantedChain::PlantedChain() {
  for (const char* folder : {"files", "board", "hidden"}) {
    EXPECT_EQ(::mkdir(At(folder).c_str(), 0755), 0) << folder;
  }
  // nobody must be able to pass through the top folder to reach its own folder, board.
  EXPECT_EQ(::chmod(top_.path().c_str(), 0755), 0);
  EXPECT_EQ(::chown(At("board").c_str(), NobodyUid(), NobodyGid()), 0);
  EXPECT_EQ(::chmod(At("hidden").c_str(), 0700), 0);
  top_.Write("hidden/SECRET", kChainSecret, 0600);
}

void PlantedChain::Plant(const std::string& name) const {
  const std::string board = At("board/" + name);
  ASSERT_EQ(::symlink(At("hidden/SECRET").c_str(), board.c_str()), 0);
  // lchown changes the link itself; chown would follow it and give the secret to nobody.
  ASSERT_EQ(::lchown(board.c_str(), NobodyUid(), NobodyGid()), 0);
  // A relative target counts from the folder the link lies in. Plant("LIST") gives files/LIST ->
  // ../board/LIST -> hidden/SECRET, the last by its absolute path.
  ASSERT_EQ(
      ::symlink(("../board/" + name).c_str(), At("files/" + name).c_str()), 0);
}

::testing::AssertionResult PlantedChain::Intact(const std::string& name) const {
  const auto target = [&](const std::string& link) {
    std::string bytes(PATH_MAX, '\0');
    const ssize_t n = ::readlink(At(link).c_str(), bytes.data(), bytes.size());
    // readlink adds no final NUL, so its count sets the length. On failure the result is empty and
    // matches no target: a link that was removed, or replaced by a plain file, counts as changed.
    bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return bytes;
  };
  if (target("files/" + name) != "../board/" + name) {
    return ::testing::AssertionFailure() << "files/" << name << " changed";
  }
  if (target("board/" + name) != At("hidden/SECRET")) {
    return ::testing::AssertionFailure() << "board/" << name << " changed";
  }
  if (top_.Read("hidden/SECRET") != kChainSecret) {
    return ::testing::AssertionFailure() << "the secret changed";
  }
  return ::testing::AssertionSuccess();
}

std::vector<std::string> PlantedChain::Names() const {
  std::vector<std::string> names;
  for (const char* folder : {"files", "board", "hidden"}) {
    DIR* listing = ::opendir(At(folder).c_str());
    // A folder that cannot be listed adds no names, so a comparison with the expected list shows
    // it.
    if (listing == nullptr) continue;
    while (const struct dirent* entry = ::readdir(listing)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") {
        names.push_back(std::string(folder) + "/" + name);
      }
    }
    ::closedir(listing);
  }
  // readdir promises no order. After Plant("LIST") the result is board/LIST, files/LIST,
  // hidden/SECRET.
  std::sort(names.begin(), names.end());
  return names;
}

ScopedSysctl::ScopedSysctl(const std::string& path, int value) : path_(path) {
  const std::string was = ReadFile(path);
  FILE* file = std::fopen(path.c_str(), "w");
  // Without the old value there would be nothing to put back, so nothing is written then either.
  if (was.empty() || file == nullptr) {
    failure_ = "cannot write " + path + ": " + std::strerror(errno);
    if (file != nullptr) std::fclose(file);
    return;
  }
  // Kept before the write, so the destructor puts the value back even if setting it is reported as
  // failed.
  saved_ = was;
  const bool set = std::fprintf(file, "%d\n", value) > 0;
  // The text is buffered, so the kernel sees the value only at fclose, and that is where a refusal
  // shows.
  if (std::fclose(file) != 0 || !set) {
    failure_ = "cannot set " + path + ": " + std::strerror(errno);
  }
}

ScopedSysctl::~ScopedSysctl() {
  // Empty means that the constructor never came to write.
  if (saved_.empty()) return;
  FILE* file = std::fopen(path_.c_str(), "w");
  EXPECT_NE(file, nullptr) << path_ << " not put back";
  if (file == nullptr) return;
  EXPECT_GT(std::fputs(saved_.c_str(), file), -1) << path_;
  EXPECT_EQ(std::fclose(file), 0) << path_ << " not put back";
  // Reads the value back, to catch a write that was accepted but did not take effect.
  EXPECT_EQ(ReadFile(path_), saved_) << path_ << " not put back";
}

ScopedLinkProtection::ScopedLinkProtection(int symlinks, int hardlinks) {
  const std::pair<const char*, int> wanted[] = {
      {"/proc/sys/fs/protected_symlinks", symlinks},
      {"/proc/sys/fs/protected_hardlinks", hardlinks}};
  for (const auto& [path, value] : wanted) {
    const std::string was = ReadFile(path);
    FILE* file = std::fopen(path, "w");
    // If the second sysctl fails here, the first is already changed and in saved_. The constructor
    // still returns normally, so the destructor runs and puts it back.
    if (was.empty() || file == nullptr) {
      failure_ =
          std::string("cannot write ") + path + ": " + std::strerror(errno);
      if (file != nullptr) std::fclose(file);
      return;
    }
    saved_.emplace_back(path, was);
    const bool set = std::fprintf(file, "%d\n", value) > 0;
    if (std::fclose(file) != 0 || !set) {
      failure_ =
          std::string("cannot set ") + path + ": " + std::strerror(errno);
      return;
    }
  }
}

ScopedLinkProtection::~ScopedLinkProtection() {
  for (const auto& [path, value] : saved_) {
    FILE* file = std::fopen(path.c_str(), "w");
    EXPECT_NE(file, nullptr) << path << " not put back";
    // Goes on to the next, so that one failure does not leave the other sysctl changed as well.
    if (file == nullptr) continue;
    EXPECT_GT(std::fputs(value.c_str(), file), -1) << path;
    EXPECT_EQ(std::fclose(file), 0) << path << " not put back";
    EXPECT_EQ(ReadFile(path), value) << path << " not put back";
  }
}

void Replace(const std::string& path, const std::string& bytes) {
  // The new file is made beside the old one, so the rename stays within one file system and swaps
  // them in one step. A run that has the old file open goes on reading the old content.
  WriteFile(path + ".new", bytes);
  ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
}

std::string ReadAll(int fd) {
  std::string bytes;
  char block[4096];
  for (std::int64_t at = 0;;) {
    // pread leaves the descriptor's own offset alone, so a test can look without disturbing
    // whoever shares it. An error ends the loop like the end of the file, with what was read so
    // far.
    const ssize_t n = ::pread(fd, block, sizeof block, at);
    if (n <= 0) return bytes;
    bytes.append(block, static_cast<std::size_t>(n));
    at += n;
  }
}

}  // namespace korvelan::testing
