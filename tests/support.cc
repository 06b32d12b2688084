#include "support.h"

#if !defined(_WIN32)
#include <stdlib.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <random>
#include <type_traits>

#include "gtest/gtest.h"
#include "strip_run.h"

namespace korvelan::testing {

std::string ReadFile(const std::string& path) {
  std::string bytes;
  std::error_code error;
  // Never a FIFO, which would block.
  if (!std::filesystem::is_regular_file(path, error)) return bytes;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  char chunk[65536];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, n);
  std::fclose(file);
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
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::vector<char> chunk(1 << 20);
  std::size_t done = 0;
  bool same = true;
  for (;;) {
    const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), file);
    if (got == 0) {
      same = same && std::ferror(file) == 0 && done == bytes.size();
      break;
    }
    if (done + got > bytes.size() ||
        std::memcmp(chunk.data(), bytes.data() + done, got) != 0) {
      same = false;
      break;
    }
    done += got;
  }
  std::fclose(file);
  return same;
}

void WriteFile(const std::string& path, const std::string& bytes,
               unsigned mode) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path << ": " << std::strerror(errno);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  ASSERT_EQ(std::fclose(file), 0);
  std::error_code error;
  std::filesystem::permissions(path, static_cast<std::filesystem::perms>(mode),
                               error);
  ASSERT_FALSE(error) << path << ": " << error.message();
}

Scratch::Scratch(const std::string& parent) {
  std::string base = parent;
  if (base.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::error_code error;
    base = tmp != nullptr && *tmp != '\0'
               ? tmp
               : std::filesystem::temp_directory_path(error).string();
  }
#if defined(_WIN32)
  static std::mt19937 random(std::random_device{}());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name =
        base + "/korvelan-test-" + std::to_string(random() % 1000000000);
    std::error_code error;
    if (std::filesystem::create_directory(name, error)) {
      path_ = name;
      return;
    }
  }
  ADD_FAILURE() << "no scratch folder in " << base;
#else
  std::string name = base + "/korvelan-test-XXXXXX";
  if (::mkdtemp(name.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp in " << base << ": " << std::strerror(errno);
    return;
  }
  path_ = name;
#endif
}

Scratch::~Scratch() {
  if (path_.empty()) return;
  // Read-only files and folders the tests made go too.
  std::error_code error;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(path_, error)) {
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, error);
  }
  std::filesystem::remove_all(path_, error);
}

void Scratch::Write(const std::string& name, const std::string& bytes,
                    unsigned mode) const {
  WriteFile(At(name), bytes, mode);
}

std::string Scratch::Read(const std::string& name) const {
  return ReadFile(At(name));
}

bool Scratch::Exists(const std::string& name) const {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(At(name), error));
}

std::vector<std::string> Scratch::Names() const {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(path_, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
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

ScopedChdir::ScopedChdir(const std::string& dir) {
  std::error_code error;
  previous_ = std::filesystem::current_path(error).string();
  std::filesystem::current_path(dir, error);
  EXPECT_FALSE(error) << dir << ": " << error.message();
}
ScopedChdir::~ScopedChdir() {
  std::error_code error;
  std::filesystem::current_path(previous_, error);
  EXPECT_FALSE(error) << previous_ << ": " << error.message();
}

const char* CallName(Call call) {
  static const char* const kNames[] = {
      "open",         "read",      "write",     "lseek",      "ftruncate",
      "fstat",        "stat",      "lstat",     "fsync",      "sync_file_range",
      "fchmod",       "fchown",    "fgetxattr", "fsetxattr",  "flistxattr",
      "fremovexattr", "flock",     "dup",       "close",      "unlink",
      "rename",       "isatty",    "opendir",   "readdir",    "closedir",
      "sleep",        "lock_name", "glance",    "rename_new",
  };
  static_assert(std::size(kNames) ==
                static_cast<std::size_t>(Call::kRenameNew) + 1);
  return kNames[static_cast<int>(call)];
}

Host& RealHost() {
  static SystemHost real;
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

int FaultHost::DoSleep(int milliseconds) {
  return Forward(Call::kSleep, -1, nullptr, [&](const Action&) {
    return real_sleeps ? HostWrapper::DoSleep(milliseconds) : 0;
  });
}

int FaultHost::DoLockName(const char* path, LockMode mode) {
  const int fd = Forward(Call::kLockName, -1, path, [&](const Action&) {
    return HostWrapper::DoLockName(path, mode);
  });
  log.back().fd = fd;
  return fd;
}

int FaultHost::DoGlance(const char* path, FileStatus* st) {
  return Forward(Call::kGlance, -1, path, [&](const Action&) {
    return HostWrapper::DoGlance(path, st);
  });
}

int FaultHost::DoRenameNew(const char* from, const char* to) {
  return Forward(
      Call::kRenameNew, -1, from,
      [&](const Action&) { return HostWrapper::DoRenameNew(from, to); }, to);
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
