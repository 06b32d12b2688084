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

  [[nodiscard]] int Open(const char* path, int flags, mode_t mode) {
    return host_internal::Retry([&] { return DoOpen(path, flags, mode); });
  }
  [[nodiscard]] ssize_t Read(int fd, void* buffer, size_t size) {
    return host_internal::Retry([&] { return DoRead(fd, buffer, size); });
  }
  [[nodiscard]] ssize_t Write(int fd, const void* buffer, size_t size) {
    return host_internal::Retry([&] { return DoWrite(fd, buffer, size); });
  }
  [[nodiscard]] off_t Lseek(int fd, off_t offset, int whence) {
    return host_internal::Retry([&] { return DoLseek(fd, offset, whence); });
  }
  [[nodiscard]] int Ftruncate(int fd, off_t length) {
    return host_internal::Retry([&] { return DoFtruncate(fd, length); });
  }
  [[nodiscard]] int Fstat(int fd, struct stat* st) {
    return host_internal::Retry([&] { return DoFstat(fd, st); });
  }
  /// Follows a symbolic link, as stat(2).
  [[nodiscard]] int Stat(const char* path, struct stat* st) {
    return host_internal::Retry([&] { return DoStat(path, st); });
  }
  [[nodiscard]] int Lstat(const char* path, struct stat* st) {
    return host_internal::Retry([&] { return DoLstat(path, st); });
  }
  [[nodiscard]] int Fsync(int fd) {
    return host_internal::Retry([&] { return DoFsync(fd); });
  }
  /// Asks the system to start writing fd's bytes [offset, offset + length)
  /// out now, without waiting: sync_file_range(2) on Linux, nothing (0)
  /// elsewhere. Only a hint, so that the fsync that follows waits less.
  [[nodiscard]] int StartWriteback(int fd, off_t offset, off_t length) {
    return host_internal::Retry(
        [&] { return DoStartWriteback(fd, offset, length); });
  }
  [[nodiscard]] int Fchmod(int fd, mode_t mode) {
    return host_internal::Retry([&] { return DoFchmod(fd, mode); });
  }
  [[nodiscard]] int Fchown(int fd, uid_t owner, gid_t group) {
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
  [[nodiscard]] int Flock(int fd, int operation) {
    return host_internal::Retry([&] { return DoFlock(fd, operation); });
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

 protected:
  friend class HostWrapper;

  virtual int DoOpen(const char* path, int flags, mode_t mode) = 0;
  virtual ssize_t DoRead(int fd, void* buffer, size_t size) = 0;
  virtual ssize_t DoWrite(int fd, const void* buffer, size_t size) = 0;
  virtual off_t DoLseek(int fd, off_t offset, int whence) = 0;
  virtual int DoFtruncate(int fd, off_t length) = 0;
  virtual int DoFstat(int fd, struct stat* st) = 0;
  virtual int DoStat(const char* path, struct stat* st) = 0;
  virtual int DoLstat(const char* path, struct stat* st) = 0;
  virtual int DoFsync(int fd) = 0;
  virtual int DoStartWriteback(int fd, off_t offset, off_t length) = 0;
  virtual int DoFchmod(int fd, mode_t mode) = 0;
  virtual int DoFchown(int fd, uid_t owner, gid_t group) = 0;
  virtual ssize_t DoFgetxattr(int fd, const char* name, void* value,
                              size_t size) = 0;
  virtual int DoFsetxattr(int fd, const char* name, const void* value,
                          size_t size) = 0;
  virtual ssize_t DoFlistxattr(int fd, char* names, size_t size) = 0;
  virtual int DoFremovexattr(int fd, const char* name) = 0;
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
 protected:
  int DoOpen(const char* path, int flags, mode_t mode) override;
  ssize_t DoRead(int fd, void* buffer, size_t size) override;
  ssize_t DoWrite(int fd, const void* buffer, size_t size) override;
  off_t DoLseek(int fd, off_t offset, int whence) override;
  int DoFtruncate(int fd, off_t length) override;
  int DoFstat(int fd, struct stat* st) override;
  int DoStat(const char* path, struct stat* st) override;
  int DoLstat(const char* path, struct stat* st) override;
  int DoFsync(int fd) override;
  int DoStartWriteback(int fd, off_t offset, off_t length) override;
  int DoFchmod(int fd, mode_t mode) override;
  int DoFchown(int fd, uid_t owner, gid_t group) override;
  ssize_t DoFgetxattr(int fd, const char* name, void* value,
                      size_t size) override;
  int DoFsetxattr(int fd, const char* name, const void* value,
                  size_t size) override;
  ssize_t DoFlistxattr(int fd, char* names, size_t size) override;
  int DoFremovexattr(int fd, const char* name) override;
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

/// Forwards every raw call to `target`, unchanged. A test host derives from
/// it and overrides only the calls it changes, calling HostWrapper's own to
/// make the real one.
class HostWrapper : public Host {
 public:
  explicit HostWrapper(Host& target) : target_(target) {}

 protected:
  int DoOpen(const char* path, int flags, mode_t mode) override {
    return target_.DoOpen(path, flags, mode);
  }
  ssize_t DoRead(int fd, void* buffer, size_t size) override {
    return target_.DoRead(fd, buffer, size);
  }
  ssize_t DoWrite(int fd, const void* buffer, size_t size) override {
    return target_.DoWrite(fd, buffer, size);
  }
  off_t DoLseek(int fd, off_t offset, int whence) override {
    return target_.DoLseek(fd, offset, whence);
  }
  int DoFtruncate(int fd, off_t length) override {
    return target_.DoFtruncate(fd, length);
  }
  int DoFstat(int fd, struct stat* st) override {
    return target_.DoFstat(fd, st);
  }
  int DoStat(const char* path, struct stat* st) override {
    return target_.DoStat(path, st);
  }
  int DoLstat(const char* path, struct stat* st) override {
    return target_.DoLstat(path, st);
  }
  int DoFsync(int fd) override { return target_.DoFsync(fd); }
  int DoStartWriteback(int fd, off_t offset, off_t length) override {
    return target_.DoStartWriteback(fd, offset, length);
  }
  int DoFchmod(int fd, mode_t mode) override {
    return target_.DoFchmod(fd, mode);
  }
  int DoFchown(int fd, uid_t owner, gid_t group) override {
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
  int DoFlock(int fd, int operation) override {
    return target_.DoFlock(fd, operation);
  }
  int DoDup(int fd) override { return target_.DoDup(fd); }
  int DoClose(int fd) override { return target_.DoClose(fd); }
  int DoUnlink(const char* path) override { return target_.DoUnlink(path); }
  int DoRename(const char* from, const char* to) override {
    return target_.DoRename(from, to);
  }
  int DoIsatty(int fd) override { return target_.DoIsatty(fd); }
  DIR* DoOpendir(const char* path) override { return target_.DoOpendir(path); }
  struct dirent* DoReaddir(DIR* dir) override {
    return target_.DoReaddir(dir);
  }
  int DoClosedir(DIR* dir) override { return target_.DoClosedir(dir); }

 private:
  Host& target_;
};

}  // namespace korvelan

#endif  // KORVELAN_LINEFILTER_HOST_H_
