/*
 * Passes each raw call of PosixHost straight to its system call and hands back the result with
 * errno as the system left it. Nothing is retried here: Host's public methods wrap the Do calls
 * and apply the EINTR rule of each. Where the platform is not Linux, the writeback hint succeeds
 * without doing anything and the attribute calls fail with ENOTSUP.
 */
#include "host.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/xattr.h>
#endif

#include <cstdio>

namespace korvelan {

int PosixHost::DoOpen(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}
ssize_t PosixHost::DoRead(int fd, void* buffer, size_t size) {
  return ::read(fd, buffer, size);
}
ssize_t PosixHost::DoWrite(int fd, const void* buffer, size_t size) {
  return ::write(fd, buffer, size);
}
off_t PosixHost::DoLseek(int fd, off_t offset, int whence) {
  return ::lseek(fd, offset, whence);
}
int PosixHost::DoFtruncate(int fd, off_t length) {
  return ::ftruncate(fd, length);
}
int PosixHost::DoFstat(int fd, struct stat* st) { return ::fstat(fd, st); }
int PosixHost::DoStat(const char* path, struct stat* st) {
  return ::stat(path, st);
}
int PosixHost::DoLstat(const char* path, struct stat* st) {
  return ::lstat(path, st);
}
int PosixHost::DoFsync(int fd) { return ::fsync(fd); }
int PosixHost::DoStartWriteback(int fd, off_t offset, off_t length) {
#if defined(__linux__)
  // Starts the writing without waiting for it and without flushing metadata, so DoFsync is still
  // needed for durability. A length of 0 means up to the end of the file.
  return ::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
#else
  (void)fd, (void)offset, (void)length;
  return 0;
#endif
}
int PosixHost::DoFchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int PosixHost::DoFchown(int fd, uid_t owner, gid_t group) {
  return ::fchown(fd, owner, group);
}
#if defined(__linux__)
ssize_t PosixHost::DoFgetxattr(int fd, const char* name, void* value,
                               size_t size) {
  return ::fgetxattr(fd, name, value, size);
}
int PosixHost::DoFsetxattr(int fd, const char* name, const void* value,
                           size_t size) {
  // Flags of 0 create the attribute or replace one that exists.
  return ::fsetxattr(fd, name, value, size, 0);
}
ssize_t PosixHost::DoFlistxattr(int fd, char* names, size_t size) {
  return ::flistxattr(fd, names, size);
}
int PosixHost::DoFremovexattr(int fd, const char* name) {
  return ::fremovexattr(fd, name);
}
#else
// Elsewhere the run keeps the permission bits only.
ssize_t PosixHost::DoFgetxattr(int, const char*, void*, size_t) {
  errno = ENOTSUP;
  return -1;
}
int PosixHost::DoFsetxattr(int, const char*, const void*, size_t) {
  errno = ENOTSUP;
  return -1;
}
ssize_t PosixHost::DoFlistxattr(int, char*, size_t) {
  errno = ENOTSUP;
  return -1;
}
int PosixHost::DoFremovexattr(int, const char*) {
  errno = ENOTSUP;
  return -1;
}
#endif
int PosixHost::DoFlock(int fd, int operation) { return ::flock(fd, operation); }
// The duplicate shares the file offset and any DoFlock lock with fd, so closing one of them does
// not release the lock.
int PosixHost::DoDup(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }
int PosixHost::DoClose(int fd) { return ::close(fd); }
int PosixHost::DoUnlink(const char* path) { return ::unlink(path); }
int PosixHost::DoRename(const char* from, const char* to) {
  return ::rename(from, to);
}
int PosixHost::DoIsatty(int fd) { return ::isatty(fd); }
DIR* PosixHost::DoOpendir(const char* path) { return ::opendir(path); }
struct dirent* PosixHost::DoReaddir(DIR* dir) {
  // Returns nullptr both at the end and on failure; errno tells them apart only if cleared
  // beforehand, as kListing does.
  return ::readdir(dir);
}
int PosixHost::DoClosedir(DIR* dir) { return ::closedir(dir); }

}  // namespace korvelan
