/*
 * Gives tests scratch folders, file comparisons and a host whose system calls can be logged,
 * failed, shortened or made up. A call on FaultHost enters a Do method generated from
 * KORVELAN_HOST_CALLS and goes to Intercept, which logs a Record and asks the test's decide for an
 * Action. The call then ends in Fail, is answered by Answer, or goes to the wrapped host through
 * Forward. These steps share the last log entry and the sleep totals, which also shift the clock.
 * RunInProcess and PreviewInProcess run the two programs inside the test process with such a host,
 * in a folder of the test's choice.
 */
#include "support.h"

#if !defined(_WIN32)
#include <stdlib.h>
#endif

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <random>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "generator.h"
#include "gtest/gtest.h"
#include "host/system_host.h"
#include "list_copy.h"
#include "preview.h"
#include "strip_run.h"
#include "text/text_stream.h"

namespace korvelan::testing {

// A path that is missing, unreadable or not a regular file gives the same empty result as an empty
// file, so a test that must tell these apart needs another check.
std::string ReadFile(const std::string& path) {
  std::string bytes;
  std::error_code error;
  // Never a FIFO, which would block.
  if (!std::filesystem::is_regular_file(path, error)) return bytes;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  char chunk[65536];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
    bytes.append(chunk, n);
  std::fclose(file);
  return bytes;
}

::testing::AssertionResult SameBytes(const std::string& got,
                                     const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  // The scan stops at the end of the shorter string, so "abc" against "abcd" differs at 3. Since
  // from is at most at, it lies within both strings and substr cannot throw. A difference at 100
  // prints the bytes from 76 up to 124.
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

// Compares in pieces of 1 MiB, so a large file is never held in memory as a whole. A file that
// cannot be opened is unequal, even to empty bytes.
bool FileEquals(const std::string& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::vector<char> chunk(1 << 20);
  std::size_t done = 0;
  bool same = true;
  for (;;) {
    const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), file);
    if (got == 0) {
      // A read of 0 bytes means the end or an error. Only an end reached after exactly
      // bytes.size() bytes counts as equal, which catches a file that is a prefix of what was
      // wanted.
      same = same && std::ferror(file) == 0 && done == bytes.size();
      break;
    }
    // The length is tested first, which keeps memcmp from reading past the end of bytes when the
    // file is longer.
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

// The ASSERT macros return from this function alone: the caller carries on after a failure unless
// it checks for one.
void WriteFile(const std::string& path, const std::string& bytes,
               unsigned mode) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path << ": " << std::strerror(errno);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  // Buffered bytes may reach the system only at the close, so a write error can first show here.
  ASSERT_EQ(std::fclose(file), 0);
  // The mode is set after the writing, so a read-only file can still be filled, and the umask does
  // not narrow it.
  std::error_code error;
  std::filesystem::permissions(path, static_cast<std::filesystem::perms>(mode),
                               error);
  ASSERT_FALSE(error) << path << ": " << error.message();
}

// An empty parent selects TMPDIR, or the system's temporary folder if that is unset or empty. If
// no folder can be made, path_ stays empty and the destructor removes nothing.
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
    // For a folder that already exists this returns false, so a name in use leads to another
    // attempt with a new number.
    if (std::filesystem::create_directory(name, error)) {
      path_ = name;
      return;
    }
  }
  ADD_FAILURE() << "no scratch folder in " << base;
#else
  // mkdtemp replaces the six X's in place, so it needs this writable string, which afterwards
  // holds the real name.
  std::string name = base + "/korvelan-test-XXXXXX";
  if (::mkdtemp(name.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp in " << base << ": " << std::strerror(errno);
    return;
  }
  path_ = name;
#endif
}

FileFixture::FileFixture(const std::string& bytes) {
  scratch_.Write("file", bytes);
  fd_ = RealHost().Open(HERE, scratch_.At("file").c_str(), kOpenReadWrite);
  EXPECT_GE(fd_, 0);
}

// The body runs before the members are destroyed, so the descriptor is closed before scratch_
// removes the folder. Windows may refuse to remove a file that is still open.
FileFixture::~FileFixture() { (void)RealHost().Close(fd_); }

std::int64_t AllocatedBytes(const std::string& path) {
#if defined(_WIN32)
  (void)path;
  return -1;
#else
  // Returns the space taken on disk, not the length, or -1 if it is unknown. st_blocks counts
  // units of 512 bytes, so 8 of them are 4096 bytes.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_blocks) * 512;
#endif
}

namespace {

// Whether output[at, at + HOLE_SIZE) is a whole block of NULs.
bool IsNulBlockAt(const std::string& output, std::size_t at) {
  // A tail shorter than HOLE_SIZE is no block, even if it is all NULs, so it counts as data.
  return at + HOLE_SIZE <= output.size() &&
         std::string_view(output)
                 .substr(at, HOLE_SIZE)
                 .find_first_not_of('\0') == std::string_view::npos;
}

}  // namespace

// For an output of two blocks and 10 bytes whose first block is all NULs, the result is HOLE_SIZE
// + 10.
std::size_t DataBytes(const std::string& output) {
  std::size_t data = output.size();
  for (std::size_t at = 0; at < output.size(); at += HOLE_SIZE) {
    if (IsNulBlockAt(output, at)) data -= HOLE_SIZE;
  }
  return data;
}

::testing::AssertionResult TakesOnlyItsData(const std::string& path,
                                            const std::string& output) {
  // Where allocation cannot be measured or holes are not kept, the check passes without having
  // tested anything.
  const std::int64_t allocated = AllocatedBytes(path);
  if (allocated < 0 || !ScratchKeepsHoles()) {
    return ::testing::AssertionSuccess();
  }
  std::int64_t blocks = 1;  // the bookkeeping's
  // Each block with data, and a short tail, is charged as a full block. Two blocks and 10 bytes
  // with the first block NUL allow 3 * HOLE_SIZE: one for bookkeeping, one for the second block
  // and one for the tail.
  for (std::size_t at = 0; at < output.size(); at += HOLE_SIZE) {
    if (!IsNulBlockAt(output, at)) ++blocks;
  }
  const std::int64_t most = blocks * static_cast<std::int64_t>(HOLE_SIZE);
  if (allocated <= most) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << path << " takes " << allocated << " bytes on the disk, more than "
         << most << " for its " << DataBytes(output) << " bytes of data in "
         << output.size();
}

bool ScratchKeepsHoles() {
  // Probed once per process: an empty file is grown by 1 MiB without a write and must take no
  // space. An unknown allocation, -1, also gives false.
  static const bool keeps = [] {
    FileFixture file("");
    return RealHost().Ftruncate(file.fd(), 1 << 20) == 0 &&
           AllocatedBytes(file.path()) == 0;
  }();
  return keeps;
}

Scratch::~Scratch() {
  if (path_.empty()) return;
  // Read-only files and folders the tests made go too.
  std::error_code error;
  // The body runs before the iterator steps down into a folder, so a folder that a test closed to
  // its owner is opened before its entries are listed.
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(path_, error)) {
    std::filesystem::permissions(entry.path(),
                                 std::filesystem::perms::owner_all,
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

// symlink_status does not follow a link, so a dangling link exists too.
bool Scratch::Exists(const std::string& name) const {
  std::error_code error;
  return std::filesystem::exists(
      std::filesystem::symlink_status(At(name), error));
}

void WriteSample(const Scratch& dir, const ListSample& sample) {
  dir.Write("LIST", sample.list);
  dir.Write("korvelan.cfg", TargetFile(sample.targets));
}

// Directory order is unspecified, so the names are sorted to let tests compare whole lists.
// Entries of subfolders are not included.
std::vector<std::string> Scratch::Names() const {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(path_, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> CopiesIn(const std::string& dir) {
  std::vector<std::string> copies;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    if (IsCopyName(name.c_str())) copies.push_back(name);
  }
  std::sort(copies.begin(), copies.end());
  return copies;
}

// Two paths are on different file systems when their device numbers differ. If either stat fails,
// the answer is the same as when there is no second file system.
std::string OtherFileSystem(const std::string& here) {
  struct stat shm;
  struct stat at;
  const bool other = ::stat("/dev/shm", &shm) == 0 &&
                     ::stat(here.c_str(), &at) == 0 && shm.st_dev != at.st_dev;
  return other ? "/dev/shm" : "";
}

std::function<Action(const Record&, std::size_t)> FailNthRead(
    int nth, std::size_t limit) {
  // The count lives in the closure, so a copy of the function counts on its own from then on. With
  // nth 2 and limit 10, the first read is cut to 10 bytes, the second fails with EIO and the third
  // is cut again. Reads of all descriptors share the count.
  return [nth, limit, reads = 0](const Record& record, std::size_t) mutable {
    if (record.call != Call::kRead) return Action{};
    return ++reads == nth ? Action{EIO, 0} : Action{0, limit};
  };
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
  // The environment is read at the first call only, so a missing variable fails the test that asks
  // first, and later calls add no new failure.
  static const std::string program = ProgramFromEnv("KORVELAN_PROGRAM");
  return program;
}

ScopedChdir::ScopedChdir(const std::string& dir) {
  std::error_code error;
  // The old folder must be noted before the change. The working directory belongs to the whole
  // process, so other threads see the change, and nested objects must end in reverse order.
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
#define KORVELAN_NAME(Name, Result, Parameters, Arguments, Rule) #Name,
      KORVELAN_HOST_CALLS(KORVELAN_NAME)
#undef KORVELAN_NAME
  };
  // The table is indexed by the enum's value, so the values of Call must follow the order of
  // KORVELAN_HOST_CALLS from 0.
  return kNames[static_cast<int>(call)];
}

Host& RealHost() {
  static SystemHost real;
  return real;
}

namespace {

// What a call that fails returns.
template <typename Result>
Result Failure() {
  if constexpr (std::is_pointer_v<Result>) {
    return nullptr;
  } else if constexpr (std::is_same_v<Result, ListLock>) {
    return ListLock{};
  } else {
    return Result(-1);
  }
}

// Whether `result` is a failure (errno is cleared before each call, so
// that the end of a listing, nullptr with errno 0, is none).
template <typename Result>
bool IsFailure(const Result& result) {
  if constexpr (std::is_pointer_v<Result>) {
    return result == nullptr && errno != 0;
  } else if constexpr (std::is_same_v<Result, ListLock>) {
    // A kHeld result is not a failure here, although Fail marks the one it makes up as failed.
    return result.state == ListLock::State::kNone;
  } else {
    return result == Result(-1);
  }
}

// Whether the call's first argument is the directory its name is in.
constexpr bool NamesAFile(Call call) {
  return call == Call::kOpen || call == Call::kStat || call == Call::kLstat ||
         call == Call::kGlance || call == Call::kUnlink ||
         call == Call::kRename || call == Call::kLockList ||
         call == Call::kOpendir || call == Call::kClaim ||
         call == Call::kClaimed || call == Call::kReadlink;
}

// The record's descriptors and paths, from the call's arguments: its first
// int (the directory, for a call that names a file; then the next is the
// descriptor), its first and second strings (a path or an attribute's
// name).
template <Call C, typename... Args>
void Describe(Record* record, Args... args) {
  // Starting at 1 sends the first int to fd for calls without a directory: a write of 100 bytes to
  // descriptor 5 records fd 5 and size 100. Ints after the second position are ignored.
  int ints = NamesAFile(C) ? 0 : 1;
  int paths = 0;
  const auto note = [&](auto arg) {
    using Arg = decltype(arg);
    if constexpr (std::is_same_v<Arg, int>) {
      // A sleep's argument is a time in milliseconds and must not be recorded as a descriptor.
      if (C != Call::kSleep) {
        if (ints == 0) record->dir = arg;
        if (ints == 1) record->fd = arg;
      }
      ++ints;
    } else if constexpr (std::is_same_v<Arg, const char*>) {
      (paths++ == 0 ? record->path : record->to) = arg;
    } else if constexpr (std::is_same_v<Arg, unsigned> ||
                         std::is_same_v<Arg, size_t>) {
      // One type on 32-bit systems: an open's flags, else a size.
      if (C == Call::kOpen) {
        record->flags = static_cast<unsigned>(arg);
      } else {
        record->size = static_cast<std::size_t>(arg);
      }
    }
  };
  (note(args), ...);
}

}  // namespace

// Reaching the cap exactly is allowed: with a cap of 1000, sleeps of 600 and 400 pass and a
// further 1 is refused. capped_ limits the test failure to one report, while the answer stays true
// for later sleeps and clock reads.
bool FaultHost::PastTheCap() {
  if (asked_ms <= sleep_cap_ms && slept_ms <= sleep_cap_ms) return false;
  if (!capped_) {
    ADD_FAILURE() << "the run asked for " << asked_ms << " ms of sleep, "
                  << "and its clock was moved on " << slept_ms
                  << " ms: a wait or a loop has lost its bound";
    capped_ = true;
  }
  return true;
}

template <Call C, typename Real, typename... Args>
auto FaultHost::Intercept(Real real, Args... args) {
  using Result = decltype(real(args...));
  Record record;
  record.call = C;
  Describe<C>(&record, args...);
  // An open has no descriptor until Forward stores its result, so one that decide fails keeps -1.
  if constexpr (C == Call::kOpen) record.fd = -1;
  // Without keep_log the log holds just the current call and index is always 0. Fail and Forward
  // write to log.back(), so no other record may be added before this call is done.
  if (!keep_log) log.clear();
  log.push_back(record);
  const std::size_t index = log.size() - 1;
  // As on Linux, a descriptor is gone even when its close reports a
  // failure: the real close comes first.
  if constexpr (C == Call::kClose || C == Call::kClosedir) {
    const Result result = real(args...);
    // decide may change errno, so the value of the real close is kept and put back before
    // returning.
    const int error = errno;
    const Action action = decide ? decide(log.back(), index) : Action{};
    if (action.error != 0) return Fail<C, Result>(action.error);
    log.back().failed = result == Result(-1);
    errno = error;
    return result;
  } else {
    const Action action = decide ? decide(log.back(), index) : Action{};
    if (action.error != 0) return Fail<C, Result>(action.error);
    // The arguments are copied into a tuple that Answer can alter, so a shortened size is what
    // Forward passes on.
    std::tuple<Args...> call(args...);
    if (const std::optional<Result> answer = Answer<C, Result>(action, call)) {
      return *answer;
    }
    return Forward<C>(real, call);
  }
}

template <Call C, typename Result>
Result FaultHost::Fail(int error) {
  log.back().failed = true;
  errno = error;
  if constexpr (C == Call::kLockList) {
    // EWOULDBLOCK stands for a lock that someone else holds, which callers see as a state of its
    // own and not as a plain failure.
    if (error == EWOULDBLOCK) return ListLock{ListLock::State::kHeld, -1};
  }
  return Failure<Result>();
}

// An empty optional means that the call still has to be made. Changes to the tuple remain in force
// for it.
template <Call C, typename Result, typename... Args>
std::optional<Result> FaultHost::Answer(const Action& action,
                                        std::tuple<Args...>& call) {
  if constexpr (C == Call::kRead || C == Call::kWrite ||
                C == Call::kWriteText) {
    // A limit of 0 means none. A write of 100 bytes with limit 10 goes on as 10, while its record
    // still says 100.
    if (action.limit != 0) {
      std::get<2>(call) = std::min(std::get<2>(call), action.limit);
    }
  }
  if constexpr (C == Call::kWrite || C == Call::kWriteText) {
    // The shortening above comes first, so out gets only the bytes that the call goes on with.
    // Without capture_out, the write is also passed to the real descriptor 1; writes to descriptor
    // 2 never are.
    if (std::get<0>(call) == 1) {
      out.append(static_cast<const char*>(std::get<1>(call)),
                 std::get<2>(call));
      ++out_writes;
      if (capture_out) return static_cast<Result>(std::get<2>(call));
    }
    if (std::get<0>(call) == 2) {
      err.append(static_cast<const char*>(std::get<1>(call)),
                 std::get<2>(call));
      return static_cast<Result>(std::get<2>(call));
    }
  }
  if constexpr (C == Call::kIsatty) {
    if (std::get<0>(call) == 1) return tty ? 1 : 0;
  }
  if constexpr (C == Call::kSleep) {
    asked_ms += std::get<0>(call);
    // ENOSYS, not EINTR, which the host makes again.
    if (PastTheCap()) return Fail<C, Result>(ENOSYS);
    // A skipped sleep moves the clock instead: after three sleeps of 100 ms, time reads 300 ms
    // later without any waiting. Real sleeps are left out of slept_ms, as the real clock already
    // shows them.
    if (!real_sleeps) {
      slept_ms += std::get<0>(call);
      return 0;
    }
  }
  if constexpr (C == Call::kClock) {
    // A clock the run cannot read ends its loops, also one that sleeps
    // no more.
    if (PastTheCap()) return Fail<C, Result>(EINVAL);
    // With still_clock the time is slept_ms alone, so it does not depend on how fast the test
    // runs.
    if (still_clock) {
      *std::get<0>(call) = slept_ms;
      return 0;
    }
  }
  if constexpr (C == Call::kRandom) {
    if (random) {
      random(std::get<0>(call), std::get<1>(call));
      return 0;
    }
  }
  return std::nullopt;
}

template <Call C, typename Real, typename... Args>
auto FaultHost::Forward(Real real, std::tuple<Args...>& call) {
  errno = 0;  // recording the call may have set it; readdir's end shows 0
  const auto result = std::apply(real, call);
  if constexpr (C == Call::kClock) {
    if (result == 0) *std::get<0>(call) += slept_ms;
  }
  if constexpr (C == Call::kOpen) log.back().fd = result;
  // These calls return a new descriptor, kept in made so that the fd recorded from the arguments
  // is not overwritten.
  if constexpr (C == Call::kReopen || C == Call::kLease || C == Call::kClaim) {
    log.back().made = result;
  }
  if constexpr (C == Call::kLockList) log.back().made = result.fd;
  // For pointer results this reads errno, so nothing after the call may change it before this
  // point.
  if (IsFailure(result)) log.back().failed = true;
  if constexpr (C == Call::kIsatty) {
    // The caller gets only 1 or 0: a real result of -1 is marked as failed in the log, then
    // returned as 0.
    return result == 1 ? 1 : 0;
  } else {
    return result;
  }
}

// A row's parenthesized arguments, as a call's argument list.
#define KORVELAN_EXPAND(...) __VA_ARGS__
// The qualified HostWrapper call is what reaches the wrapped host: an unqualified one would come
// back to this override and recurse without end.
#define KORVELAN_FAULT(Name, Result, Parameters, Arguments, Rule)  \
  Result FaultHost::Do##Name Parameters {                          \
    return Intercept<Call::k##Name>(                               \
        [this](auto... a) { return HostWrapper::Do##Name(a...); }, \
        KORVELAN_EXPAND Arguments);                                \
  }
KORVELAN_HOST_CALLS(KORVELAN_FAULT)
#undef KORVELAN_FAULT
#undef KORVELAN_EXPAND

int RoomHost::DoFreeSpace(int fd, std::int64_t* bytes) {
  ++looks;
  // Recorded and made as ever; what it says is the test's.
  (void)FaultHost::DoFreeSpace(fd, bytes);
  if (error != 0) {
    errno = error;
    return -1;
  }
  // The writes are summed from the log, so this needs keep_log; without it only the current call
  // is there and nothing is subtracted. With room 1000, logged writes of 300 and 400 leave 300,
  // and writes beyond the room leave 0. Descriptors up to 2, the standard streams, take no room.
  std::int64_t written = 0;
  for (const Record& r : log) {
    if (r.call == Call::kWrite && r.fd > 2 && !r.failed) {
      written += static_cast<std::int64_t>(r.size);
    }
  }
  *bytes = std::max<std::int64_t>(room - written, 0);
  return 0;
}

namespace {

// Runs `run` in `dir` as the program `name` with `args`.
template <typename Run>
int InProcess(Run run, const char* name, Host& host, const std::string& dir,
              const std::vector<std::string>& args) {
  // Lives until run has returned, so relative names in args are resolved in dir, and the old
  // folder is restored afterwards.
  ScopedChdir in(dir);
  std::vector<std::string> words = {name};
  words.insert(words.end(), args.begin(), args.end());
  // The pointers are taken only once words is complete, because a growing vector may move its
  // strings. Two arguments give a count of 3 and four entries in argv, the last being the null
  // pointer that ends it, as for main.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return run(static_cast<int>(words.size()), argv.data(), host);
}

}  // namespace

int RunInProcess(Host& host, const std::string& dir,
                 const std::vector<std::string>& args) {
  return InProcess(RunStrip, "korvelan", host, dir, args);
}

int PreviewInProcess(Host& host, const std::string& dir,
                     const std::vector<std::string>& args) {
  return InProcess(RunPreview, "korvelan-preview", host, dir, args);
}

}  // namespace korvelan::testing
