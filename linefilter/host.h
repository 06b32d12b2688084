// The thin seam between korvelan and the POSIX calls it makes.

#ifndef KORVELAN_LINEFILTER_HOST_H_
#define KORVELAN_LINEFILTER_HOST_H_

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>

namespace korvelan {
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
/// except that a call interrupted by a signal (EINTR) is made again. Close is
/// the exception: on Linux the descriptor is gone even when close(2) fails,
/// so it is never repeated, and EINTR from it counts as success.
///
/// The virtual Do* methods are the raw calls, one system call each, with no
/// retry. PosixHost makes them for real. A test derives from Host, forwards
/// the Do* calls to a PosixHost and can make any one of them fail, on real
/// files; everything above the seam then sees what the system would show.
class Host {
 public:
  virtual ~Host() = default;

  int Open(const char* path, int flags, mode_t mode) {
    return host_internal::Retry([&] { return DoOpen(path, flags, mode); });
  }
  ssize_t Read(int fd, void* buffer, size_t size) {
    return host_internal::Retry([&] { return DoRead(fd, buffer, size); });
  }
  ssize_t Write(int fd, const void* buffer, size_t size) {
    return host_internal::Retry([&] { return DoWrite(fd, buffer, size); });
  }
  off_t Lseek(int fd, off_t offset, int whence) {
    return host_internal::Retry([&] { return DoLseek(fd, offset, whence); });
  }
  int Ftruncate(int fd, off_t length) {
    return host_internal::Retry([&] { return DoFtruncate(fd, length); });
  }
  int Fstat(int fd, struct stat* st) {
    return host_internal::Retry([&] { return DoFstat(fd, st); });
  }
  int Lstat(const char* path, struct stat* st) {
    return host_internal::Retry([&] { return DoLstat(path, st); });
  }
  int Fsync(int fd) {
    return host_internal::Retry([&] { return DoFsync(fd); });
  }
  /// Asks the system to start writing fd's bytes [offset, offset + length)
  /// out now, without waiting: sync_file_range(2) on Linux, nothing (0)
  /// elsewhere. Only a hint, so that the fsync that follows waits less.
  int StartWriteback(int fd, off_t offset, off_t length) {
    return host_internal::Retry(
        [&] { return DoStartWriteback(fd, offset, length); });
  }
  int Fchmod(int fd, mode_t mode) {
    return host_internal::Retry([&] { return DoFchmod(fd, mode); });
  }
  int Fchown(int fd, uid_t owner, gid_t group) {
    return host_internal::Retry([&] { return DoFchown(fd, owner, group); });
  }
  int Flock(int fd, int operation) {
    return host_internal::Retry([&] { return DoFlock(fd, operation); });
  }
  /// As fcntl(fd, F_DUPFD_CLOEXEC, 0).
  int Dup(int fd) {
    return host_internal::Retry([&] { return DoDup(fd); });
  }
  int Close(int fd) {
    const int result = DoClose(fd);
    return result == -1 && errno == EINTR ? 0 : result;
  }
  int Unlink(const char* path) {
    return host_internal::Retry([&] { return DoUnlink(path); });
  }
  int Rename(const char* from, const char* to) {
    return host_internal::Retry([&] { return DoRename(from, to); });
  }
  /// 1 for a terminal, else 0.
  int Isatty(int fd) { return DoIsatty(fd); }
  DIR* Opendir(const char* path) {
    return host_internal::Retry([&] { return DoOpendir(path); });
  }
  /// nullptr at the end, and also on error, with errno set; errno is 0 at
  /// the end, as Readdir clears it first.
  struct dirent* Readdir(DIR* dir) {
    return host_internal::Retry([&] {
      errno = 0;
      return DoReaddir(dir);
    });
  }
  int Closedir(DIR* dir) {
    const int result = DoClosedir(dir);
    return result == -1 && errno == EINTR ? 0 : result;
  }

  virtual int DoOpen(const char* path, int flags, mode_t mode) = 0;
  virtual ssize_t DoRead(int fd, void* buffer, size_t size) = 0;
  virtual ssize_t DoWrite(int fd, const void* buffer, size_t size) = 0;
  virtual off_t DoLseek(int fd, off_t offset, int whence) = 0;
  virtual int DoFtruncate(int fd, off_t length) = 0;
  virtual int DoFstat(int fd, struct stat* st) = 0;
  virtual int DoLstat(const char* path, struct stat* st) = 0;
  virtual int DoFsync(int fd) = 0;
  virtual int DoStartWriteback(int fd, off_t offset, off_t length) = 0;
  virtual int DoFchmod(int fd, mode_t mode) = 0;
  virtual int DoFchown(int fd, uid_t owner, gid_t group) = 0;
  virtual int DoFlock(int fd, int operation) = 0;
  virtual int DoDup(int fd) = 0;
  virtual int DoClose(int fd) = 0;
  virtual int DoUnlink(const char* path) = 0;
  virtual int DoRename(const char* from, const char* to) = 0;
  virtual int DoIsatty(int fd) = 0;
  virtual DIR* DoOpendir(const char* path) = 0;
  virtual struct dirent* DoReaddir(DIR* dir) = 0;
  virtual int DoClosedir(DIR* dir) = 0;
};

/// The real calls, one system call each. Holds no state.
class PosixHost final : public Host {
 public:
  int DoOpen(const char* path, int flags, mode_t mode) override;
  ssize_t DoRead(int fd, void* buffer, size_t size) override;
  ssize_t DoWrite(int fd, const void* buffer, size_t size) override;
  off_t DoLseek(int fd, off_t offset, int whence) override;
  int DoFtruncate(int fd, off_t length) override;
  int DoFstat(int fd, struct stat* st) override;
  int DoLstat(const char* path, struct stat* st) override;
  int DoFsync(int fd) override;
  int DoStartWriteback(int fd, off_t offset, off_t length) override;
  int DoFchmod(int fd, mode_t mode) override;
  int DoFchown(int fd, uid_t owner, gid_t group) override;
  int DoFlock(int fd, int operation) override;
  int DoDup(int fd) override;
  int DoClose(int fd) override;
  int DoUnlink(const char* path) override;
  int DoRename(const char* from, const char* to) override;
  int DoIsatty(int fd) override;
  DIR* DoOpendir(const char* path) override;
  struct dirent* DoReaddir(DIR* dir) override;
  int DoClosedir(DIR* dir) override;
};

}  // namespace korvelan

#endif  // KORVELAN_LINEFILTER_HOST_H_
