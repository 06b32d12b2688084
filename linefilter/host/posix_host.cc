#include "host/posix_host.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace korvelan {
namespace {

FileTime TimeOf(const struct timespec& t) { return {t.tv_sec, t.tv_nsec}; }

// The directory a name is relative to, as the *at calls take it.
int At(int dir) { return dir == HERE ? AT_FDCWD : dir; }

void Convert(const struct stat& from, FileStatus* to) {
  to->kind = S_ISREG(from.st_mode)   ? FileStatus::Kind::kRegular
             : S_ISDIR(from.st_mode) ? FileStatus::Kind::kDirectory
             : S_ISLNK(from.st_mode) ? FileStatus::Kind::kLink
                                     : FileStatus::Kind::kOther;
  to->device = from.st_dev;
  to->id = from.st_ino;
  to->links = from.st_nlink;
  to->size = from.st_size;
  to->modified = TimeOf(from.st_mtim);
  to->changed = TimeOf(from.st_ctim);
  to->owned = from.st_uid == ::geteuid();
  to->owned_by_system = from.st_uid == 0;
  to->owner_id = from.st_uid;
  to->owner_writes = (from.st_mode & S_IWUSR) != 0;
  to->owner = from.st_uid;
  to->group = from.st_gid;
  to->mode = from.st_mode & 07777;
}

// A stat(2) call's result as the seam gives it.
template <typename Call>
int Status(FileStatus* st, Call call) {
  struct stat native;
  const int result = call(&native);
  if (result == 0) Convert(native, st);
  return result;
}

}  // namespace

const char ACCESS_LIST_ATTRIBUTE[] = "system.posix_acl_access";

bool OpenStandardDescriptors(Host& host) {
  for (int fd = 0; fd <= 2; ++fd) {
    FileStatus st;
    if (host.Fstat(fd, &st) == 0 || errno != EBADF) continue;
    // For reading alone: a message written there fails as it would have
    // on the closed descriptor, and is not taken for one shown.
    const int opened = host.Open(HERE, "/dev/null", kOpenRead);
    if (opened == fd) continue;
    if (opened >= 0) (void)host.Close(opened);
    return false;
  }
  return true;
}

bool LooksLikeAnOption(const char* argument) { return argument[0] == '-'; }

std::size_t DirectoryLength(const char* path) {
  std::size_t length = 0;
  for (std::size_t i = 0; path[i] != '\0'; ++i) {
    if (path[i] == '/') length = i + 1;
  }
  return length;
}

bool IsSeparator(char c) { return c == '/'; }

std::size_t RootLength(const char* path) { return path[0] == '/' ? 1 : 0; }

bool LinkMayBeTrusted(Host& host, int dir, const FileStatus& dir_st,
                      const FileStatus& file) {
  if (file.links <= 1) return true;
  // Whom a regular file lets read and write it may link it, by the rule;
  // anything else only its owner (a symbolic link's mode lets all in).
  const bool regular = file.kind == FileStatus::Kind::kRegular;
  const std::uint32_t mode = regular ? file.mode : 0;
  if ((mode & 0006) == 0006) return true;  // anyone
  // The directory's owner, whatever its mode (they may make it writable,
  // link, and take the write bit away again): the file's owner, or root,
  // whom the rule does not bind.
  if (dir_st.owner != file.owner && dir_st.owner != 0) return false;
  if ((dir_st.mode & 0020) != 0) {
    // With an ACL, the group bits are its mask, and the users and groups it
    // names may write too: who they are is not known here.
    const bool acl =
        host.Fgetxattr(dir, ACCESS_LIST_ATTRIBUTE, nullptr, 0) >= 0 ||
        (errno != ENODATA && errno != ENOTSUP);
    if (acl || dir_st.group != file.group || (mode & 0060) != 0060)
      return false;
  }
  // Anyone may write there, and not everyone may read and write the file.
  return (dir_st.mode & 0002) == 0;
}

int PosixHost::DoOpen(int dir, const char* path, unsigned flags) {
  int native = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  native |= (flags & kOpenReadWrite) != 0 ? O_RDWR : O_RDONLY;
  if ((flags & kOpenCreateNew) != 0) native |= O_CREAT | O_EXCL;
  if ((flags & kOpenNoFollow) != 0) native |= O_NOFOLLOW;
  if ((flags & kOpenDirectory) != 0) native |= O_DIRECTORY;
#if defined(O_PATH)
  if ((flags & kOpenLook) != 0) {
    native = O_PATH | O_CLOEXEC | (native & (O_NOFOLLOW | O_DIRECTORY));
  }
#endif
  return ::openat(At(dir), path, native, 0600);
}
int PosixHost::DoReopen(int fd, unsigned flags) {
#if defined(__linux__)
  // The magic link of a descriptor leads to its very file, whatever its
  // name holds by now.
  char self[32];
  (void)std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  constexpr int kRead = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if ((flags & kOpenKeepAccessTime) != 0) {
    const int kept = ::open(self, kRead | O_NOATIME);
    if (kept >= 0 || errno != EPERM) return kept;
  }
  return ::open(self, kRead);
#else
  (void)fd, (void)flags;
  errno = ENOENT;
  return -1;
#endif
}
ssize_t PosixHost::DoRead(int fd, void* buffer, size_t size) {
  return ::read(fd, buffer, size);
}
ssize_t PosixHost::DoPread(int fd, void* buffer, size_t size,
                           std::int64_t offset) {
  return ::pread(fd, buffer, size, static_cast<off_t>(offset));
}
std::int64_t PosixHost::DoCopyRange(int from, std::int64_t offset, int to,
                                    std::int64_t size) {
#if defined(__linux__)
  loff_t at = offset;
  return ::copy_file_range(from, &at, to, nullptr, static_cast<size_t>(size),
                           0);
#else
  (void)from, (void)offset, (void)to, (void)size;
  errno = ENOTSUP;
  return -1;
#endif
}
ssize_t PosixHost::DoWrite(int fd, const void* buffer, size_t size) {
  return ::write(fd, buffer, size);
}
ssize_t PosixHost::DoWriteText(int fd, const void* text, size_t size) {
  return ::write(fd, text, size);
}
std::int64_t PosixHost::DoLseek(int fd, std::int64_t offset, int whence) {
#if defined(SEEK_DATA)
  if (whence == SEEK_NEXT_DATA) whence = SEEK_DATA;
  if (whence == SEEK_NEXT_HOLE) whence = SEEK_HOLE;
#endif
  return ::lseek(fd, offset, whence);
}
int PosixHost::DoFtruncate(int fd, std::int64_t length) {
  return ::ftruncate(fd, length);
}
int PosixHost::DoFstat(int fd, FileStatus* st) {
  return Status(st, [&](struct stat* native) { return ::fstat(fd, native); });
}
int PosixHost::DoStat(int dir, const char* path, FileStatus* st) {
  return Status(st, [&](struct stat* native) {
    return ::fstatat(At(dir), path, native, 0);
  });
}
int PosixHost::DoLstat(int dir, const char* path, FileStatus* st) {
  return Status(st, [&](struct stat* native) {
    return ::fstatat(At(dir), path, native, AT_SYMLINK_NOFOLLOW);
  });
}
int PosixHost::DoFsync(int fd) { return ::fsync(fd); }
int PosixHost::DoStartWriteback(int fd, std::int64_t offset,
                                std::int64_t length) {
#if defined(__linux__)
  return ::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
#else
  (void)fd, (void)offset, (void)length;
  return 0;
#endif
}
int PosixHost::DoFchmod(int fd, std::uint32_t mode) {
  return ::fchmod(fd, static_cast<mode_t>(mode));
}
int PosixHost::DoFchown(int fd, std::uint32_t owner, std::uint32_t group) {
  return ::fchown(fd, static_cast<uid_t>(owner), static_cast<gid_t>(group));
}
#if defined(__linux__)
ssize_t PosixHost::DoFgetxattr(int fd, const char* name, void* value,
                               size_t size) {
  return ::fgetxattr(fd, name, value, size);
}
int PosixHost::DoFsetxattr(int fd, const char* name, const void* value,
                           size_t size) {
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
int PosixHost::DoFlock(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB); }
ListLock PosixHost::DoLockList(int dir, const char* name, int fd) {
  ListLock lock;
  if (fd < 0) {
    lock.state = ListLock::State::kWhenOpen;
    return lock;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    lock.state =
        errno == EWOULDBLOCK ? ListLock::State::kHeld : ListLock::State::kNone;
    return lock;
  }
  // The run before may have put a new list at the name while this one
  // waited: the lock is on the file that was replaced.
  struct stat open_file;
  struct stat named;
  if (::fstat(fd, &open_file) != 0 ||
      ::fstatat(At(dir), name, &named, 0) != 0) {
    return lock;
  }
  if (open_file.st_dev != named.st_dev || open_file.st_ino != named.st_ino) {
    lock.state = ListLock::State::kReplaced;
    return lock;
  }
  // A descriptor of its own on the open file keeps the lock alive.
  lock.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (lock.fd >= 0) lock.state = ListLock::State::kTaken;
  return lock;
}
int PosixHost::DoLease(int fd, int kind) {
#if defined(__linux__)
  // A descriptor of its own, on the same open file: the lease lasts while
  // it is open, whatever becomes of the others.
  const int leased = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (leased < 0) return -1;
  // The break's signal, SIGIO by default, would end the run: SIGURG is
  // ignored unless caught, and the run asks instead (LeaseIntact).
  if (::fcntl(leased, F_SETSIG, SIGURG) != 0 ||
      ::fcntl(leased, F_SETLEASE, kind == LEASE_WRITE ? F_WRLCK : F_RDLCK) !=
          0) {
    const int error = errno;
    (void)::close(leased);
    errno = error;
    return -1;
  }
  return leased;
#else
  (void)fd, (void)kind;
  errno = ENOTSUP;
  return -1;
#endif
}
int PosixHost::DoLeaseIntact(int fd) {
#if defined(__linux__)
  // A lease that someone breaks shows the kind it is broken to.
  const int held = ::fcntl(fd, F_GETLEASE);
  if (held < 0) return -1;
  return held == F_UNLCK ? 0 : 1;
#else
  (void)fd;
  errno = ENOTSUP;
  return -1;
#endif
}
int PosixHost::DoEndLease(int fd) {
#if defined(__linux__)
  return ::fcntl(fd, F_SETLEASE, F_UNLCK);
#else
  (void)fd;
  errno = ENOTSUP;
  return -1;
#endif
}
int PosixHost::DoClaim(int, const char*, int fd, int slot) {
#if defined(F_OFD_SETLK)
  const int held = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (held < 0) return -1;
  struct flock claim = {};
  claim.l_type = F_RDLCK;
  claim.l_whence = SEEK_SET;
  claim.l_start = static_cast<off_t>(CLAIM_OFFSET + slot);
  claim.l_len = 1;
  if (::fcntl(held, F_OFD_SETLK, &claim) != 0) {
    const int error = errno;
    (void)::close(held);
    errno = error;
    return -1;
  }
  return held;
#else
  (void)fd, (void)slot;
  errno = ENOTSUP;
  return -1;
#endif
}
int PosixHost::DoClaimed(int, const char*, int fd, int slot) {
#if defined(F_OFD_GETLK)
  // Any lock there, of another open file, conflicts with a write lock.
  struct flock probe = {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = static_cast<off_t>(CLAIM_OFFSET + slot);
  probe.l_len = 1;
  if (::fcntl(fd, F_OFD_GETLK, &probe) != 0) return -1;
  return probe.l_type == F_UNLCK ? 0 : 1;
#else
  (void)fd, (void)slot;
  errno = ENOTSUP;
  return -1;
#endif
}
ssize_t PosixHost::DoReadlink(int dir, const char* path, char* buffer,
                              size_t size) {
  return ::readlinkat(At(dir), path, buffer, size);
}
int PosixHost::DoFreeSpace(int fd, std::int64_t* bytes) {
  struct statvfs fs;
  if (::fstatvfs(fd, &fs) != 0) return -1;
  *bytes = static_cast<std::int64_t>(fs.f_bavail) *
           static_cast<std::int64_t>(fs.f_frsize);
  return 0;
}
int PosixHost::DoInodeFlags(int fd, std::uint32_t* flags) {
#if defined(__linux__)
  int native = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &native) != 0) return -1;
  *flags = ((native & FS_APPEND_FL) != 0 ? INODE_APPEND_ONLY : 0) |
           ((native & FS_IMMUTABLE_FL) != 0 ? INODE_IMMUTABLE : 0);
  return 0;
#else
  (void)fd, (void)flags;
  errno = ENOTSUP;
  return -1;
#endif
}
int PosixHost::DoErrorText(int error, char* buffer, size_t size) {
  if (size == 0) return -1;
  const char* text = std::strerror(error);
  const std::size_t length = std::min(std::strlen(text), size - 1);
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  return 0;
}
int PosixHost::DoPathOf(int dir, char* buffer, size_t size) {
#if defined(__linux__)
  char self[32];
  (void)std::snprintf(self, sizeof self, "/proc/self/fd/%d", dir);
  const ssize_t n = ::readlink(self, buffer, size);
  if (n < 0) return -1;
  if (static_cast<size_t>(n) >= size) {
    errno = ENAMETOOLONG;
    return -1;
  }
  buffer[n] = '\0';
  return 0;
#else
  (void)dir, (void)buffer, (void)size;
  errno = ENOENT;
  return -1;
#endif
}
int PosixHost::DoCurrentDirectory(char* buffer, size_t size) {
  return ::getcwd(buffer, size) != nullptr ? 0 : -1;
}
int PosixHost::DoClose(int fd) { return ::close(fd); }
int PosixHost::DoUnlink(int dir, const char* path) {
  return ::unlinkat(At(dir), path, 0);
}
int PosixHost::DoRename(int dir, const char* from, const char* to, bool swap) {
#if defined(__linux__) && defined(RENAME_EXCHANGE)
  if (swap) {
    if (::renameat2(At(dir), from, At(dir), to, RENAME_EXCHANGE) == 0) return 1;
    // No such step on this file system (or kernel): a rename over.
    if (errno != EINVAL && errno != ENOSYS) return -1;
  }
#else
  (void)swap;
#endif
  return ::renameat(At(dir), from, At(dir), to);
}
int PosixHost::DoIsatty(int fd) { return ::isatty(fd); }
DIR* PosixHost::DoOpendir(int dir) {
  // A listing of its own, from the start: fdopendir takes the descriptor
  // over, and one shared with `dir` would share its offset.
  const int listed = ::openat(At(dir), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return nullptr;
  DIR* const listing = ::fdopendir(listed);
  if (listing == nullptr) {
    const int error = errno;
    (void)::close(listed);
    errno = error;
  }
  return listing;
}
struct dirent* PosixHost::DoReaddir(DIR* dir) {
  return ::readdir(dir);
}
int PosixHost::DoClosedir(DIR* dir) { return ::closedir(dir); }
int PosixHost::DoGlance(int dir, const char* path, FileStatus* st) {
  return DoStat(dir, path, st);
}
int PosixHost::DoSleep(int milliseconds) {
  const struct timespec pause = {milliseconds / 1000,
                                 (milliseconds % 1000) * 1000000L};
  return ::nanosleep(&pause, nullptr);
}
int PosixHost::DoClock(std::int64_t* milliseconds) {
  struct timespec now;
  if (::clock_gettime(CLOCK_MONOTONIC, &now) != 0) return -1;
  *milliseconds = std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
  return 0;
}
int PosixHost::DoRandom(void* buffer, size_t size) {
#if defined(__linux__)
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t n = ::getrandom(bytes, size, 0);
    if (n < 0) return -1;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
#else
  ::arc4random_buf(buffer, size);
  return 0;
#endif
}

}  // namespace korvelan
