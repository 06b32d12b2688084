// The system calls the run makes, one row each. Host declares each as a
// public method (with its retry rule) and a raw virtual Do method, and
// everything that implements, forwards or records them is made from this
// table: adding a call means its row here and its body in posix_host.cc
// and in win32_host.cc.
//
// X(Name, Result, (Parameters), (Arguments), Rule) for each, where Rule is
// how the public method makes the raw call:
// - kRetried: again for as long as it fails with EINTR;
// - kOnce: once, and EINTR counts as success (close: the descriptor is
//   gone on Linux even when it reports a failure);
// - kListing: as kRetried, with errno cleared before each try, so that the
//   end of a listing (nullptr, errno 0) tells from an error;
// - kAsIs: once, as it is.
// A call fails as its POSIX namesake does: it returns -1, or nullptr, and
// sets errno; it cannot block on a FIFO or device, and passes nothing on to
// another program. A call that names a file takes the directory `dir` that
// the name is relative to: HERE (the current directory) or a descriptor
// opened with kOpenDirectory, as the *at calls of POSIX do.

#ifndef KORVELAN_LINEFILTER_HOST_HOST_CALLS_H_
#define KORVELAN_LINEFILTER_HOST_HOST_CALLS_H_

// clang-format off
#define KORVELAN_HOST_CALLS(X)                                                 \
  /* Returns a descriptor (see OpenFlags). */                                  \
  X(Open, int, (int dir, const char* path, unsigned flags),                    \
    (dir, path, flags), kRetried)                                              \
  /* Opens for reading, anew, the very file that `fd` (a kOpenLook one, of    \
     a regular file) looks at: through /proc/self/fd on Linux, ReOpenFile on \
     Windows. `flags` is 0 or kOpenKeepAccessTime. Fails with ENOENT where   \
     the system cannot (no /proc). */                                         \
  X(Reopen, int, (int fd, unsigned flags), (fd, flags), kRetried)             \
  X(Read, ssize_t, (int fd, void* buffer, size_t size), (fd, buffer, size),    \
    kRetried)                                                                  \
  /* As pread(2): at `offset`, and fd's own offset stays as it is. */          \
  X(Pread, ssize_t, (int fd, void* buffer, size_t size, std::int64_t offset),  \
    (fd, buffer, size, offset), kRetried)                                      \
  X(Write, ssize_t, (int fd, const void* buffer, size_t size),                 \
    (fd, buffer, size), kRetried)                                              \
  /* Writes UTF-8 text for a person to read, as Write writes bytes, where      \
     `size` ends at a character's end: on a Windows console as the             \
     characters it holds (WriteConsoleW), whatever the console's code page;    \
     elsewhere (a file, a pipe; a terminal on POSIX) its bytes as they are.    \
     A pipe whose reader has gone fails it with EPIPE. */                      \
  X(WriteText, ssize_t, (int fd, const void* text, size_t size),               \
    (fd, text, size), kRetried)                                                \
  /* With whence SEEK_SET, SEEK_CUR or SEEK_END; SEEK_DATA and SEEK_HOLE   \
     where the system has them (else EINVAL). */                              \
  X(Lseek, std::int64_t, (int fd, std::int64_t offset, int whence),            \
    (fd, offset, whence), kRetried)                                            \
  X(Ftruncate, int, (int fd, std::int64_t length), (fd, length), kRetried)    \
  X(Fstat, int, (int fd, FileStatus* st), (fd, st), kRetried)                 \
  /* Follows a symbolic link, as stat(2). */                                   \
  X(Stat, int, (int dir, const char* path, FileStatus* st), (dir, path, st),   \
    kRetried)                                                                  \
  /* Does not follow a symbolic link, as lstat(2): a link is kLink. */         \
  X(Lstat, int, (int dir, const char* path, FileStatus* st), (dir, path, st),  \
    kRetried)                                                                  \
  /* The size and modification time of the file at `path` (and on POSIX,   \
     all of its status, as Stat), as a waiting run watches them, without      \
     opening it: on Windows from its directory's entry, since a file that    \
     is open is one that no run can rename over. */                          \
  X(Glance, int, (int dir, const char* path, FileStatus* st),                  \
    (dir, path, st), kRetried)                                                 \
  X(Fsync, int, (int fd), (fd), kRetried)                                      \
  /* Asks the system to start writing fd's bytes [offset, offset + length)    \
     out now, without waiting (sync_file_range(2) on Linux; nothing, 0,       \
     elsewhere): a hint, so that the fsync that follows waits less. */        \
  X(StartWriteback, int, (int fd, std::int64_t offset, std::int64_t length),  \
    (fd, offset, length), kRetried)                                            \
  /* Permission bits, on POSIX; on Windows the attributes, but for the        \
     read-only one, which a file to be renamed over must not carry. */        \
  X(Fchmod, int, (int fd, std::uint32_t mode), (fd, mode), kRetried)          \
  /* Host::kKeep for either leaves it as it is. Nothing on Windows. */         \
  X(Fchown, int, (int fd, std::uint32_t owner, std::uint32_t group),           \
    (fd, owner, group), kRetried)                                              \
  /* The extended attributes of an open file, as fgetxattr(2) and its kin;    \
     where the system has none, each fails with ENOTSUP. On Windows the one  \
     attribute is ACCESS_LIST_ATTRIBUTE, the file's DACL. */                  \
  X(Fgetxattr, ssize_t, (int fd, const char* name, void* value, size_t size),  \
    (fd, name, value, size), kRetried)                                         \
  X(Fsetxattr, int,                                                            \
    (int fd, const char* name, const void* value, size_t size),                \
    (fd, name, value, size), kRetried)                                         \
  /* Fills `names` with the attributes' names, each zero-terminated. */       \
  X(Flistxattr, ssize_t, (int fd, char* names, size_t size),                   \
    (fd, names, size), kRetried)                                               \
  X(Fremovexattr, int, (int fd, const char* name), (fd, name), kRetried)      \
  /* An exclusive lock on the open file, as flock(2) with LOCK_EX | LOCK_NB:  \
     it fails with EWOULDBLOCK while another holds it, and lasts until every \
     descriptor on that open file is closed. On Windows it locks a byte far  \
     behind any data, so that it keeps other runs away and no reader. */     \
  X(Flock, int, (int fd), (fd), kRetried)                                      \
  /* The lock that keeps other runs off the list `name` in `dir`, taken       \
     without waiting (see ListLock); `fd` is the list open for reading, or   \
     -1 before it is opened. POSIX locks the open list (flock(2)) and then   \
     checks that the name still holds it; Windows takes a mutex named for    \
     the list's directory (its volume and file ID) and its name as the file  \
     system folds case, before the list is opened, since it renames over no  \
     open file and a waiting run must hold the list closed. */               \
  X(LockList, ListLock, (int dir, const char* name, int fd), (dir, name, fd), \
    kAsIs)                                                                     \
  /* A lease on the open file `fd` (a regular file), held by a new          \
     descriptor on it. LEASE_READ keeps writers off: on Linux a read lease  \
     (F_SETLEASE), whose break tells the run that a writer waits for it in  \
     open(2); on Windows a handle that shares no writing, so that a         \
     writer's open fails and it tries again. LEASE_WRITE keeps everyone off \
     (Linux only). Fails with EAGAIN while another holds the file open for  \
     writing (for LEASE_WRITE, open at all), and with EACCES, EINVAL or     \
     ENOTSUP where no lease can be had (another user's file, NFS, FUSE;     \
     Windows for LEASE_WRITE). */                                           \
  X(Lease, int, (int fd, int kind), (fd, kind), kRetried)                     \
  /* 1 while the lease that `fd` (Lease's) holds is as it was taken; 0 once  \
     someone waits for it, or the system took it back, or (Windows) it was  \
     let go for a rename that failed. */                                    \
  X(LeaseIntact, int, (int fd), (fd), kRetried)                              \
  /* Lets go of the lease that `fd` holds; the descriptor stays open until  \
     Close. On Linux it reads on, and Lease may take a new lease from it;   \
     on Windows it reads nothing more. */                                    \
  X(EndLease, int, (int fd), (fd), kRetried)                                 \
  /* A claim that a run is filtering the list `name` in `dir` (`fd` the     \
     list, open), with the copy whose letters have the number `slot`         \
     (CopySlot): a new descriptor holds it until it is closed, and it goes   \
     with the process. POSIX holds a lock (F_OFD_SETLK, F_RDLCK) on the     \
     list at CLAIM_OFFSET + slot; Windows a mutex named for the list, as     \
     its lock is, and the slot. */                                           \
  X(Claim, int, (int dir, const char* name, int fd, int slot),               \
    (dir, name, fd, slot), kRetried)                                         \
  /* 1 if another process holds that claim, else 0; on Windows, 1 for     \
     this process's own claim too. */                                        \
  X(Claimed, int, (int dir, const char* name, int fd, int slot),             \
    (dir, name, fd, slot), kRetried)                                         \
  /* As readlinkat(2): the target of the symbolic link `path` in `dir`, not \
     terminated; "" as `path` reads the link that `dir` (a kOpenLook one)   \
     looks at. On Windows, the target of a symbolic link or junction as a   \
     Win32 path in UTF-8 (see win32_host.cc), ENAMETOOLONG where it does    \
     not fit, EINVAL for any other file. */                                 \
  X(Readlink, ssize_t, (int dir, const char* path, char* buffer, size_t size),\
    (dir, path, buffer, size), kRetried)                                     \
  /* The bytes that users without privilege may still take on the file      \
     system that holds `fd` (statvfs(2)'s f_bavail): root may take the      \
     blocks reserved for it, the list's owner may not. ENOTSUP where the    \
     system keeps no such reserve (Windows). */                             \
  X(FreeSpace, int, (int fd, std::int64_t* bytes), (fd, bytes), kRetried)   \
  /* The file's attributes that forbid a change of its name, or of the      \
     names in it: INODE_APPEND_ONLY, INODE_IMMUTABLE (chattr +a, +i), or-ed  \
     into *flags; ENOTSUP or ENOTTY where the system has none. */           \
  X(InodeFlags, int, (int fd, std::uint32_t* flags), (fd, flags), kRetried) \
  /* The system's text for the error `error` (an errno value that a call    \
     of this host set), as it tells a user, without a line break: strerror  \
     on POSIX; on Windows the message of the Win32 error that last made     \
     that errno. */                                                          \
  X(ErrorText, int, (int error, char* buffer, size_t size),                  \
    (error, buffer, size), kAsIs)                                            \
  /* The path of the directory `dir` (a kOpenDirectory descriptor), as the  \
     system tells it now: through /proc on Linux (ENOENT without /proc),    \
     from the path it was opened by on Windows. */                          \
  X(PathOf, int, (int dir, char* buffer, size_t size), (dir, buffer, size), \
    kRetried)                                                                \
  /* The current directory's path, in UTF-8 on Windows. */                   \
  X(CurrentDirectory, int, (char* buffer, size_t size), (buffer, size),      \
    kRetried)                                                                \
  /* Copies up to `size` bytes of `from` at `offset` (from's own offset      \
     stays) to `to` at its offset, which moves on, in the kernel, as         \
     copy_file_range(2): the bytes copied, 0 at from's end. Fails with       \
     ENOTSUP, EXDEV or EINVAL where the system or the file systems cannot:  \
     then the bytes go through a buffer (and always on Windows). */         \
  X(CopyRange, std::int64_t,                                                   \
    (int from, std::int64_t offset, int to, std::int64_t size),                \
    (from, offset, to, size), kRetried)                                        \
  X(Close, int, (int fd), (fd), kOnce)                                         \
  /* On Windows a read-only file goes too, as on POSIX. */                    \
  X(Unlink, int, (int dir, const char* path), (dir, path), kRetried)          \
  /* Renames `from` to `to`, both in `dir`, in one step, over the file at    \
     `to`, if any; on Windows, never over a read-only file (EACCES), which   \
     is not Windows' to replace, and with EBUSY where another program holds  \
     either file open without sharing its deletion. Windows renames over no \
     file that is open: there the run's own descriptors on the file at `to` \
     (a reader, a lease) let go of it for the rename. If it fails, they     \
     hold the file again where they read. Once it is done, they hold the    \
     old file where a hard link kept it for the moment (not on FAT), and a  \
     lease is then no longer intact, for a writer may have reached the old \
     file meanwhile; elsewhere they read nothing. Either way, one that      \
     cannot be had again as it was reads nothing, and a lease is no longer  \
     intact. With `swap`, where the file system can (Linux's                \
     RENAME_EXCHANGE), the two files swap names instead, so that the old    \
     one keeps `from`: then 1, else 0 for a rename over. */                 \
  X(Rename, int, (int dir, const char* from, const char* to, bool swap),       \
    (dir, from, to, swap), kRetried)                                           \
  /* 1 for a terminal, else 0. */                                              \
  X(Isatty, int, (int fd), (fd), kAsIs)                                        \
  /* Lists the directory `dir` from its start. */                              \
  X(Opendir, DIR*, (int dir), (dir), kRetried)                                \
  /* nullptr at the end (errno 0) and on an error (errno set). */             \
  X(Readdir, struct dirent*, (DIR* dir), (dir), kListing)                     \
  X(Closedir, int, (DIR* dir), (dir), kOnce)                                   \
  /* Sleeps; 0, or -1 if the host cannot. */                                   \
  X(Sleep, int, (int milliseconds), (milliseconds), kRetried)                 \
  /* A clock that only moves on, in milliseconds from any start. */           \
  X(Clock, int, (std::int64_t* milliseconds), (milliseconds), kAsIs)          \
  /* Fills `buffer` with `size` bytes no one can foresee. */                  \
  X(Random, int, (void* buffer, size_t size), (buffer, size), kRetried)
// clang-format on

#endif  // KORVELAN_LINEFILTER_HOST_HOST_CALLS_H_
