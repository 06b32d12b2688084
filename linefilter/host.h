// The thin seam between korvelan and the POSIX calls it makes.

#ifndef KORVELAN_LINEFILTER_HOST_H_
#define KORVELAN_LINEFILTER_HOST_H_

#include <dirent.h>
#include <sys/types.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace korvelan {

/// Bytes of the longest path the run handles, its terminator included (in
/// UTF-8 on Windows).
constexpr std::size_t PATH_SIZE = 4096;

/// A moment, as a file's times give it.
struct FileTime {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  bool operator==(const FileTime&) const = default;
};

/// What the run needs to know of a file, on any host.
struct FileStatus {
  enum class Kind {
    kRegular,
    kDirectory,
    kLink,   ///< a symbolic link (on Windows, also a junction), not followed
    kOther,  ///< a device, FIFO, socket or other reparse point
  };
  Kind kind = Kind::kOther;
  std::uint64_t device = 0;  ///< the file system (volume) it lies on
  std::uint64_t id = 0;      ///< its number there: device and id name it
  std::uint64_t links = 0;   ///< its hard links
  std::int64_t size = 0;
  FileTime modified;
  FileTime changed;  ///< the last change of its data or its status
  bool owned = false;          ///< owned by the user the run acts as
  /// Owned by the system: root on POSIX; SYSTEM or the Administrators
  /// group on Windows.
  bool owned_by_system = false;
  /// Equal for two files of one owner: the uid on POSIX, a digest of the
  /// owner's SID on Windows.
  std::uint64_t owner_id = 0;
  bool owner_writes = false;   ///< its owner may write it: not read-only
  std::uint32_t owner = 0;     ///< its owner and group, on POSIX
  std::uint32_t group = 0;
  std::uint32_t mode = 0;  ///< its permission bits, on POSIX (07777)
};

/// Whether a and b are the same file.
inline bool SameFile(const FileStatus& a, const FileStatus& b) {
  return a.device == b.device && a.id == b.id;
}

/// How Host::Open opens a file: kOpenRead or kOpenReadWrite, or-ed with
/// the options. Every open is also one that never blocks on a FIFO or
/// device, never makes a terminal the controlling one, and is not passed
/// on to any program.
enum OpenFlags : unsigned {
  kOpenRead = 0,
  kOpenReadWrite = 1,
  /// Creates the file, readable and writable by its owner only; fails with
  /// EEXIST when the name exists, whatever it names.
  kOpenCreateNew = 2,
  /// Fails with ELOOP when the name is a symbolic link.
  kOpenNoFollow = 4,
  /// Opens a directory, for syncing it.
  kOpenDirectory = 8,
};

/// Whether Host::Flock waits for a lock that another holds.
enum class LockMode { kWait, kTry };

namespace host_internal {

template <typename T>
bool Failed(T* result) {
  return result == nullptr;
}
template <typename T>
bool Failed(T result) {
  return result == -1;
}

// Makes the call again for as long as it fails with EINTR.
template <typename Call>
auto Retry(Call call) {
  auto result = call();
  while (Failed(result) && errno == EINTR) result = call();
  return result;
}

}  // namespace host_internal

/// Every system service the run uses, one pair of methods per POSIX call.
///
/// The run calls the public methods. Each has the contract of the POSIX call
/// of the same name (it returns -1, or nullptr, and sets errno on failure),
/// except that a call interrupted by a signal (EINTR) is made again. Three
/// are exceptions: Close and Closedir are never repeated, since the
/// descriptor is gone on Linux even when they fail, and EINTR from them
/// counts as success; Isatty cannot fail.
///
/// The protected Do* methods are the raw calls, one system call each, with
/// no retry. PosixHost makes them for real. A test derives from HostWrapper,
/// which forwards every raw call to another host, overrides the calls it
/// wants to see or fail, and works on real files; everything above the seam
/// then sees what the system would show.
class Host {
 public:
  virtual ~Host() = default;

  /// Returns a descriptor, or -1.
  [[nodiscard]] int Open(const char* path, unsigned flags) {
    return host_internal::Retry([&] { return DoOpen(path, flags); });
  }
  [[nodiscard]] ssize_t Read(int fd, void* buffer, size_t size) {
    return host_internal::Retry([&] { return DoRead(fd, buffer, size); });
  }
  [[nodiscard]] ssize_t Write(int fd, const void* buffer, size_t size) {
    return host_internal::Retry([&] { return DoWrite(fd, buffer, size); });
  }
  /// With whence SEEK_SET, SEEK_CUR or SEEK_END.
  [[nodiscard]] std::int64_t Lseek(int fd, std::int64_t offset, int whence) {
    return host_internal::Retry([&] { return DoLseek(fd, offset, whence); });
  }
  [[nodiscard]] int Ftruncate(int fd, std::int64_t length) {
    return host_internal::Retry([&] { return DoFtruncate(fd, length); });
  }
  [[nodiscard]] int Fstat(int fd, FileStatus* st) {
    return host_internal::Retry([&] { return DoFstat(fd, st); });
  }
  /// Follows a symbolic link, as stat(2).
  [[nodiscard]] int Stat(const char* path, FileStatus* st) {
    return host_internal::Retry([&] { return DoStat(path, st); });
  }
  /// Does not follow a symbolic link, as lstat(2): a link is kLink.
  [[nodiscard]] int Lstat(const char* path, FileStatus* st) {
    return host_internal::Retry([&] { return DoLstat(path, st); });
  }
  [[nodiscard]] int Fsync(int fd) {
    return host_internal::Retry([&] { return DoFsync(fd); });
  }
  /// Asks the system to start writing fd's bytes [offset, offset + length)
  /// out now, without waiting: sync_file_range(2) on Linux, nothing (0)
  /// elsewhere. Only a hint, so that the fsync that follows waits less.
  [[nodiscard]] int StartWriteback(int fd, std::int64_t offset,
                                   std::int64_t length) {
    return host_internal::Retry(
        [&] { return DoStartWriteback(fd, offset, length); });
  }
  /// Permission bits, on POSIX.
  [[nodiscard]] int Fchmod(int fd, std::uint32_t mode) {
    return host_internal::Retry([&] { return DoFchmod(fd, mode); });
  }
  /// kKeep for either leaves it as it is, on POSIX.
  static constexpr std::uint32_t kKeep = 0xffffffff;
  [[nodiscard]] int Fchown(int fd, std::uint32_t owner, std::uint32_t group) {
    return host_internal::Retry([&] { return DoFchown(fd, owner, group); });
  }
  /// The extended attributes of an open file, as fgetxattr(2) and its
  /// kin. Where the system has none, each fails with ENOTSUP.
  [[nodiscard]] ssize_t Fgetxattr(int fd, const char* name, void* value,
                                  size_t size) {
    return host_internal::Retry(
        [&] { return DoFgetxattr(fd, name, value, size); });
  }
  [[nodiscard]] int Fsetxattr(int fd, const char* name, const void* value,
                              size_t size) {
    return host_internal::Retry(
        [&] { return DoFsetxattr(fd, name, value, size); });
  }
  /// Fills `names` with the attributes' names, each zero-terminated.
  [[nodiscard]] ssize_t Flistxattr(int fd, char* names, size_t size) {
    return host_internal::Retry([&] { return DoFlistxattr(fd, names, size); });
  }
  [[nodiscard]] int Fremovexattr(int fd, const char* name) {
    return host_internal::Retry([&] { return DoFremovexattr(fd, name); });
  }
  /// An exclusive lock on the open file, as flock(2) with LOCK_EX (and
  /// LOCK_NB for kTry, which fails with EWOULDBLOCK when another holds it).
  /// It lasts until every descriptor on that open file is closed.
  [[nodiscard]] int Flock(int fd, LockMode mode) {
    return host_internal::Retry([&] { return DoFlock(fd, mode); });
  }
  /// As fcntl(fd, F_DUPFD_CLOEXEC, 0).
  [[nodiscard]] int Dup(int fd) {
    return host_internal::Retry([&] { return DoDup(fd); });
  }
  [[nodiscard]] int Close(int fd) {
    const int result = DoClose(fd);
    return result == -1 && errno == EINTR ? 0 : result;
  }
  [[nodiscard]] int Unlink(const char* path) {
    return host_internal::Retry([&] { return DoUnlink(path); });
  }
  [[nodiscard]] int Rename(const char* from, const char* to) {
    return host_internal::Retry([&] { return DoRename(from, to); });
  }
  /// As Rename, but never over a file: fails with EEXIST when `to` exists,
  /// whatever it names (renameat2(2) with RENAME_NOREPLACE); with ENOTSUP
  /// where the system or the file system cannot, and on Windows.
  [[nodiscard]] int RenameNew(const char* from, const char* to) {
    return host_internal::Retry([&] { return DoRenameNew(from, to); });
  }
  /// 1 for a terminal, else 0.
  [[nodiscard]] int Isatty(int fd) { return DoIsatty(fd); }
  [[nodiscard]] DIR* Opendir(const char* path) {
    return host_internal::Retry([&] { return DoOpendir(path); });
  }
  /// nullptr at the end, and also on error, with errno set; errno is 0 at
  /// the end, as Readdir clears it first.
  [[nodiscard]] struct dirent* Readdir(DIR* dir) {
    return host_internal::Retry([&] {
      errno = 0;
      return DoReaddir(dir);
    });
  }
  [[nodiscard]] int Closedir(DIR* dir) {
    const int result = DoClosedir(dir);
    return result == -1 && errno == EINTR ? 0 : result;
  }
  /// The size and modification time of the file at `path`, as a waiting
  /// run watches them, without opening it: on Windows from its directory's
  /// entry, since an open file is one that no other run can rename over
  /// (the rest of *st is left empty there); elsewhere as Stat.
  [[nodiscard]] int Glance(const char* path, FileStatus* st) {
    return host_internal::Retry([&] { return DoGlance(path, st); });
  }
  /// Sleeps for `milliseconds`; 0, or -1 if the host cannot.
  [[nodiscard]] int Sleep(int milliseconds) {
    return host_internal::Retry([&] { return DoSleep(milliseconds); });
  }
  /// Windows only: takes the lock named for the file at `path` (its full
  /// path, letter case aside), which keeps other runs on that file away,
  /// and returns a descriptor that holds it until it is closed. It holds
  /// no file open: Windows renames over no file that is open, so a run
  /// that waits must not hold the list, and the run that renames must keep
  /// the lock past letting go of it. Fails with EWOULDBLOCK for kTry when
  /// another holds it; elsewhere with ENOTSUP (Flock locks a list there).
  [[nodiscard]] int LockName(const char* path, LockMode mode) {
    return host_internal::Retry([&] { return DoLockName(path, mode); });
  }

 protected:
  friend class HostWrapper;

  virtual int DoOpen(const char* path, unsigned flags) = 0;
  virtual ssize_t DoRead(int fd, void* buffer, size_t size) = 0;
  virtual ssize_t DoWrite(int fd, const void* buffer, size_t size) = 0;
  virtual std::int64_t DoLseek(int fd, std::int64_t offset, int whence) = 0;
  virtual int DoFtruncate(int fd, std::int64_t length) = 0;
  virtual int DoFstat(int fd, FileStatus* st) = 0;
  virtual int DoStat(const char* path, FileStatus* st) = 0;
  virtual int DoLstat(const char* path, FileStatus* st) = 0;
  virtual int DoFsync(int fd) = 0;
  virtual int DoStartWriteback(int fd, std::int64_t offset,
                               std::int64_t length) = 0;
  virtual int DoFchmod(int fd, std::uint32_t mode) = 0;
  virtual int DoFchown(int fd, std::uint32_t owner, std::uint32_t group) = 0;
  virtual ssize_t DoFgetxattr(int fd, const char* name, void* value,
                              size_t size) = 0;
  virtual int DoFsetxattr(int fd, const char* name, const void* value,
                          size_t size) = 0;
  virtual ssize_t DoFlistxattr(int fd, char* names, size_t size) = 0;
  virtual int DoFremovexattr(int fd, const char* name) = 0;
  virtual int DoFlock(int fd, LockMode mode) = 0;
  virtual int DoDup(int fd) = 0;
  virtual int DoClose(int fd) = 0;
  virtual int DoUnlink(const char* path) = 0;
  virtual int DoRename(const char* from, const char* to) = 0;
  virtual int DoRenameNew(const char* from, const char* to) = 0;
  virtual int DoIsatty(int fd) = 0;
  virtual DIR* DoOpendir(const char* path) = 0;
  virtual struct dirent* DoReaddir(DIR* dir) = 0;
  virtual int DoClosedir(DIR* dir) = 0;
  virtual int DoLockName(const char* path, LockMode mode) = 0;
  virtual int DoSleep(int milliseconds) = 0;
  virtual int DoGlance(const char* path, FileStatus* st) = 0;
};

#if !defined(_WIN32)

/// The real calls, one system call each. Holds no state.
class PosixHost final : public Host {
 protected:
  int DoOpen(const char* path, unsigned flags) override;
  ssize_t DoRead(int fd, void* buffer, size_t size) override;
  ssize_t DoWrite(int fd, const void* buffer, size_t size) override;
  std::int64_t DoLseek(int fd, std::int64_t offset, int whence) override;
  int DoFtruncate(int fd, std::int64_t length) override;
  int DoFstat(int fd, FileStatus* st) override;
  int DoStat(const char* path, FileStatus* st) override;
  int DoLstat(const char* path, FileStatus* st) override;
  int DoFsync(int fd) override;
  int DoStartWriteback(int fd, std::int64_t offset,
                       std::int64_t length) override;
  int DoFchmod(int fd, std::uint32_t mode) override;
  int DoFchown(int fd, std::uint32_t owner, std::uint32_t group) override;
  ssize_t DoFgetxattr(int fd, const char* name, void* value,
                      size_t size) override;
  int DoFsetxattr(int fd, const char* name, const void* value,
                  size_t size) override;
  ssize_t DoFlistxattr(int fd, char* names, size_t size) override;
  int DoFremovexattr(int fd, const char* name) override;
  int DoFlock(int fd, LockMode mode) override;
  int DoDup(int fd) override;
  int DoClose(int fd) override;
  int DoUnlink(const char* path) override;
  int DoRename(const char* from, const char* to) override;
  int DoRenameNew(const char* from, const char* to) override;
  int DoIsatty(int fd) override;
  DIR* DoOpendir(const char* path) override;
  struct dirent* DoReaddir(DIR* dir) override;
  int DoClosedir(DIR* dir) override;
  int DoLockName(const char* path, LockMode mode) override;
  int DoSleep(int milliseconds) override;
  int DoGlance(const char* path, FileStatus* st) override;
};

/// The host the program runs on.
using SystemHost = PosixHost;

/// The extended attribute that holds a file's access list (its POSIX ACL).
inline constexpr char ACCESS_LIST_ATTRIBUTE[] = "system.posix_acl_access";

#else  // defined(_WIN32)

/// The real calls, made with the Win32 API's wide-character functions on
/// paths given in UTF-8, each of them one or a few Win32 calls.
///
/// Descriptors are numbers for handles in a fixed table: 0, 1 and 2 are
/// the process's standard handles, which Close leaves open. Every file is
/// opened with all share modes, so that, as on POSIX, another process may
/// read, write, rename or remove it meanwhile. The differences:
/// - Fstat's `mode` is the file's attributes, and Fchmod sets them but for
///   the read-only one, which a file to be renamed over must not carry.
/// - Flock locks a byte far behind any data (LockFileEx), so that it keeps
///   other runs away and no reader or writer of the data.
/// - LockName takes a named mutex; its descriptor is the mutex's handle.
/// - Fgetxattr and Fsetxattr know one attribute, ACCESS_LIST_ATTRIBUTE:
///   the file's DACL, in a self-relative security descriptor. Fchown does
///   nothing, and a file has no other attributes.
/// - Opendir finds nothing: names do not differ by letter case.
/// - Unlink removes a read-only file too, as POSIX does.
class Win32Host final : public Host {
 public:
  Win32Host();
  ~Win32Host() override;
  Win32Host(const Win32Host&) = delete;
  Win32Host& operator=(const Win32Host&) = delete;

 protected:
  int DoOpen(const char* path, unsigned flags) override;
  ssize_t DoRead(int fd, void* buffer, size_t size) override;
  ssize_t DoWrite(int fd, const void* buffer, size_t size) override;
  std::int64_t DoLseek(int fd, std::int64_t offset, int whence) override;
  int DoFtruncate(int fd, std::int64_t length) override;
  int DoFstat(int fd, FileStatus* st) override;
  int DoStat(const char* path, FileStatus* st) override;
  int DoLstat(const char* path, FileStatus* st) override;
  int DoFsync(int fd) override;
  int DoStartWriteback(int fd, std::int64_t offset,
                       std::int64_t length) override;
  int DoFchmod(int fd, std::uint32_t mode) override;
  int DoFchown(int fd, std::uint32_t owner, std::uint32_t group) override;
  ssize_t DoFgetxattr(int fd, const char* name, void* value,
                      size_t size) override;
  int DoFsetxattr(int fd, const char* name, const void* value,
                  size_t size) override;
  ssize_t DoFlistxattr(int fd, char* names, size_t size) override;
  int DoFremovexattr(int fd, const char* name) override;
  int DoFlock(int fd, LockMode mode) override;
  int DoDup(int fd) override;
  int DoClose(int fd) override;
  int DoUnlink(const char* path) override;
  int DoRename(const char* from, const char* to) override;
  int DoRenameNew(const char* from, const char* to) override;
  int DoIsatty(int fd) override;
  DIR* DoOpendir(const char* path) override;
  struct dirent* DoReaddir(DIR* dir) override;
  int DoClosedir(DIR* dir) override;
  int DoLockName(const char* path, LockMode mode) override;
  int DoSleep(int milliseconds) override;
  int DoGlance(const char* path, FileStatus* st) override;

 private:
  static constexpr int kMaxFiles = 32;
  // The handle of descriptor fd, or nullptr (errno EBADF) if there is none.
  void* HandleOf(int fd);
  // A free descriptor for `handle`, or -1 (and the handle is closed).
  int Adopt(void* handle);
  // Fills *st from an open handle.
  int StatusOf(void* handle, FileStatus* st);
  int StatusAt(const char* path, bool follow, FileStatus* st);

  std::array<void*, kMaxFiles> handles_{};  // [3, kMaxFiles): owned
  std::array<bool, kMaxFiles> mutex_{};     // the handle is LockName's
  // The SIDs whose files are the process's own: its user's and its token's
  // default owner's, in buffers of the largest size a SID has.
  static constexpr std::size_t kSidSize = 68;
  std::array<unsigned char, kSidSize> user_sid_{};
  std::array<unsigned char, kSidSize> owner_sid_{};
  // The DACL of a new file, in SDDL: this user's alone.
  std::array<wchar_t, 128> private_dacl_{};
};

using SystemHost = Win32Host;

inline constexpr char ACCESS_LIST_ATTRIBUTE[] = "security.dacl";

#endif  // defined(_WIN32)

/// Forwards every raw call to `target`, unchanged. A test host derives from
/// it and overrides only the calls it changes, calling HostWrapper's own to
/// make the real one.
class HostWrapper : public Host {
 public:
  explicit HostWrapper(Host& target) : target_(target) {}

 protected:
  int DoOpen(const char* path, unsigned flags) override {
    return target_.DoOpen(path, flags);
  }
  ssize_t DoRead(int fd, void* buffer, size_t size) override {
    return target_.DoRead(fd, buffer, size);
  }
  ssize_t DoWrite(int fd, const void* buffer, size_t size) override {
    return target_.DoWrite(fd, buffer, size);
  }
  std::int64_t DoLseek(int fd, std::int64_t offset, int whence) override {
    return target_.DoLseek(fd, offset, whence);
  }
  int DoFtruncate(int fd, std::int64_t length) override {
    return target_.DoFtruncate(fd, length);
  }
  int DoFstat(int fd, FileStatus* st) override {
    return target_.DoFstat(fd, st);
  }
  int DoStat(const char* path, FileStatus* st) override {
    return target_.DoStat(path, st);
  }
  int DoLstat(const char* path, FileStatus* st) override {
    return target_.DoLstat(path, st);
  }
  int DoFsync(int fd) override { return target_.DoFsync(fd); }
  int DoStartWriteback(int fd, std::int64_t offset,
                       std::int64_t length) override {
    return target_.DoStartWriteback(fd, offset, length);
  }
  int DoFchmod(int fd, std::uint32_t mode) override {
    return target_.DoFchmod(fd, mode);
  }
  int DoFchown(int fd, std::uint32_t owner, std::uint32_t group) override {
    return target_.DoFchown(fd, owner, group);
  }
  ssize_t DoFgetxattr(int fd, const char* name, void* value,
                      size_t size) override {
    return target_.DoFgetxattr(fd, name, value, size);
  }
  int DoFsetxattr(int fd, const char* name, const void* value,
                  size_t size) override {
    return target_.DoFsetxattr(fd, name, value, size);
  }
  ssize_t DoFlistxattr(int fd, char* names, size_t size) override {
    return target_.DoFlistxattr(fd, names, size);
  }
  int DoFremovexattr(int fd, const char* name) override {
    return target_.DoFremovexattr(fd, name);
  }
  int DoFlock(int fd, LockMode mode) override {
    return target_.DoFlock(fd, mode);
  }
  int DoDup(int fd) override { return target_.DoDup(fd); }
  int DoClose(int fd) override { return target_.DoClose(fd); }
  int DoUnlink(const char* path) override { return target_.DoUnlink(path); }
  int DoRename(const char* from, const char* to) override {
    return target_.DoRename(from, to);
  }
  int DoRenameNew(const char* from, const char* to) override {
    return target_.DoRenameNew(from, to);
  }
  int DoIsatty(int fd) override { return target_.DoIsatty(fd); }
  DIR* DoOpendir(const char* path) override { return target_.DoOpendir(path); }
  struct dirent* DoReaddir(DIR* dir) override {
    return target_.DoReaddir(dir);
  }
  int DoClosedir(DIR* dir) override { return target_.DoClosedir(dir); }
  int DoLockName(const char* path, LockMode mode) override {
    return target_.DoLockName(path, mode);
  }
  int DoSleep(int milliseconds) override {
    return target_.DoSleep(milliseconds);
  }
  int DoGlance(const char* path, FileStatus* st) override {
    return target_.DoGlance(path, st);
  }

 private:
  Host& target_;
};

}  // namespace korvelan

#endif  // KORVELAN_LINEFILTER_HOST_H_
