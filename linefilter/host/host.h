// The thin seam between korvelan and the system calls it makes.

#ifndef KORVELAN_LINEFILTER_HOST_HOST_H_
#define KORVELAN_LINEFILTER_HOST_HOST_H_

#include <dirent.h>
#include <sys/types.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "host/host_calls.h"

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
  FileTime changed;    ///< the last change of its data or its status
  bool owned = false;  ///< owned by the user the run acts as
  /// Owned by the system: root on POSIX; SYSTEM or the Administrators
  /// group on Windows.
  bool owned_by_system = false;
  /// Equal for two files of one owner: the uid on POSIX, a digest of the
  /// owner's SID on Windows.
  std::uint64_t owner_id = 0;
  bool owner_writes = false;  ///< its owner may write it: not read-only
  std::uint32_t owner = 0;    ///< its owner and group, on POSIX
  std::uint32_t group = 0;
  std::uint32_t mode = 0;  ///< its permission bits, on POSIX (07777)
};

/// Whether a and b are the same file.
inline bool SameFile(const FileStatus& a, const FileStatus& b) {
  return a.device == b.device && a.id == b.id;
}

/// Whether `a` and `b` show one file as it was: the same file, of the same
/// size, with the same modification and change times. What a host cannot
/// tell (Glance's identity and change time on Windows) is equal on both
/// sides. A writer that changes a file within one tick of the file
/// system's clock and keeps its size can go unseen; every wait and every
/// check of the list asks this alone.
inline bool SameState(const FileStatus& a, const FileStatus& b) {
  return SameFile(a, b) && a.size == b.size && a.modified == b.modified &&
         a.changed == b.changed;
}

/// The directory a name is relative to when it is not a descriptor's: the
/// current one (AT_FDCWD on POSIX).
constexpr int HERE = -100;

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
  /// Fails with ELOOP when the name is a symbolic link (with kOpenLook,
  /// looks at the link itself instead).
  kOpenNoFollow = 4,
  /// Opens a directory: for syncing it, listing it, and as the `dir` of
  /// the names in it. Fails with ENOTDIR for anything else.
  kOpenDirectory = 8,
  /// Only looks at the file (O_PATH): opens neither it nor, for a FIFO or a
  /// device, what stands behind it, so nothing there can notice. Fstat,
  /// Reopen, Readlink (of a link looked at with kOpenNoFollow) and Close
  /// work on such a descriptor, nothing else; with kOpenDirectory, it is
  /// also the `dir` of the names that Open, Lstat and Readlink find in it.
  kOpenLook = 16,
  /// For Reopen: reading leaves the file's access time as it is, where the
  /// system lets the run ask for that (O_NOATIME: the file's owner, and
  /// root); elsewhere it is read all the same.
  kOpenKeepAccessTime = 32,
};

/// What Host::Lease keeps off the file.
constexpr int LEASE_READ = 1;   ///< writers
constexpr int LEASE_WRITE = 2;  ///< everyone

/// What Host::InodeFlags reports: the file (or the names in a directory)
/// may only grow, or may not change at all (chattr +a, +i on Linux).
constexpr std::uint32_t INODE_APPEND_ONLY = 1;
constexpr std::uint32_t INODE_IMMUTABLE = 2;

/// Host::Lseek's `whence` for the next byte of data, or of a hole, at or
/// after the offset, where the system keeps holes (lseek(2)).
constexpr int SEEK_NEXT_DATA = 3;
constexpr int SEEK_NEXT_HOLE = 4;

/// Where Host::Claim's locks lie in the list, far behind any data (POSIX):
/// a lock there keeps no reader or writer of the list's bytes waiting.
constexpr std::int64_t CLAIM_OFFSET = std::int64_t{1} << 62;

class Host;

/// What Host::LockList found.
struct ListLock {
  enum class State {
    kTaken,     ///< The run holds the lock, which `fd` holds until closed.
    kHeld,      ///< Another holds it.
    kReplaced,  ///< The path names another file than the one open.
    kNone,      ///< No lock can be had (NFS, or a failure): go on without.
    kWhenOpen,  ///< This host locks the list once it is open: call again.
  };
  State state = State::kNone;
  int fd = -1;
};

/// The extended attribute that holds a file's access list: its POSIX ACL,
/// or on Windows its DACL (in a self-relative security descriptor).
extern const char ACCESS_LIST_ATTRIBUTE[];

/// Makes sure that descriptors 0 to 2 are open, on /dev/null for reading
/// where they were closed: else a file the run opens could take descriptor
/// 1, and the messages would land in it. A write to one so opened fails
/// (EBADF), as on the closed descriptor. False if that fails. Windows hands
/// out no such numbers: there it does nothing.
bool OpenStandardDescriptors(Host& host);

/// The length of the directory part of `path`, up to and including its last
/// separator (on Windows also a backslash, and a drive's colon, as in
/// "C:LIST"): 0 for a bare name.
std::size_t DirectoryLength(const char* path);

/// Whether `c` separates the components of a path: a slash, and on
/// Windows also a backslash.
bool IsSeparator(char c);

/// The length of the root that an absolute `path` starts from: "/" on
/// POSIX; on Windows a drive's root ("C:\", or "C:" for that drive's
/// current directory), a share's ("\\server\share\", or "\\?\C:\"
/// alike), or a lone backslash for the current drive's root. 0 for a
/// relative path.
std::size_t RootLength(const char* path);

/// Whether a command-line argument looks like an option: it begins with a
/// `-` (on Windows also a `/` and then a letter or a `?`, with no other
/// separator behind: `/n`, `/?`, `/dryrun`).
bool LooksLikeAnOption(const char* argument);

/// Whether a second name of `file` (a file with more than one link), found
/// in the directory that `dir` is open on (`dir_st` its status), may be
/// trusted: whether every user who may write that directory could have
/// made that link under Linux's rule for hard links
/// (fs.protected_hardlinks), as the file's owner or, for a regular file,
/// as one who may read and write it (a symbolic link's mode says nothing
/// of that); its owner may always write it, whatever its mode, which they
/// may change. Else the link may be someone's way to make a run read a
/// file they may not read. Windows lets no one link a file they may not
/// write: there it is always true.
bool LinkMayBeTrusted(Host& host, int dir, const FileStatus& dir_st,
                      const FileStatus& file);

namespace host_internal {

// How a public method makes its raw call (see host_calls.h).
enum Rule { kRetried, kOnce, kListing, kAsIs };

template <typename T>
bool Failed(T* result) {
  return result == nullptr;
}
template <typename T>
bool Failed(T result) {
  return result == -1;
}

template <Rule R, typename Call>
auto Make(Call call) {
  if constexpr (R == kAsIs) {
    return call();
  } else if constexpr (R == kOnce) {
    const auto result = call();
    return Failed(result) && errno == EINTR ? decltype(result){} : result;
  } else {
    if constexpr (R == kListing) errno = 0;
    auto result = call();
    while (Failed(result) && errno == EINTR) {
      if constexpr (R == kListing) errno = 0;
      result = call();
    }
    return result;
  }
}

}  // namespace host_internal

/// Every system service the run uses: the rows of KORVELAN_HOST_CALLS
/// (host_calls.h), which give each call's contract.
///
/// The run calls the public methods, each made as its row's rule says. The
/// protected Do methods are the raw calls. PosixHost and Win32Host make them
/// for real (posix_host.h, win32_host.h; SystemHost is this system's). A
/// test derives from HostWrapper, which forwards every raw call to another
/// host, overrides the calls it wants to see or fail, and works on real
/// files; everything above the seam then sees what the system would show.
class Host {
 public:
  virtual ~Host() = default;

  /// For Fchown: leaves the owner or the group as it is.
  static constexpr std::uint32_t kKeep = 0xffffffff;

#define KORVELAN_PUBLIC(Name, Result, Parameters, Arguments, Rule) \
  [[nodiscard]] Result Name Parameters {                           \
    return host_internal::Make<host_internal::Rule>(               \
        [&] { return Do##Name Arguments; });                       \
  }
  KORVELAN_HOST_CALLS(KORVELAN_PUBLIC)
#undef KORVELAN_PUBLIC

 protected:
  friend class HostWrapper;

#define KORVELAN_RAW(Name, Result, Parameters, Arguments, Rule) \
  virtual Result Do##Name Parameters = 0;
  KORVELAN_HOST_CALLS(KORVELAN_RAW)
#undef KORVELAN_RAW
};

/// Declares a host's raw calls, in its class.
#define KORVELAN_HOST_OVERRIDE(Name, Result, Parameters, Arguments, Rule) \
  Result Do##Name Parameters override;

/// Forwards every raw call to `target`, unchanged. A test host derives from
/// it and overrides only the calls it changes, calling HostWrapper's own to
/// make the real one.
class HostWrapper : public Host {
 public:
  explicit HostWrapper(Host& target) : target_(target) {}

 protected:
#define KORVELAN_FORWARD(Name, Result, Parameters, Arguments, Rule) \
  Result Do##Name Parameters override { return target_.Do##Name Arguments; }
  KORVELAN_HOST_CALLS(KORVELAN_FORWARD)
#undef KORVELAN_FORWARD

 private:
  Host& target_;
};

}  // namespace korvelan

#endif  // KORVELAN_LINEFILTER_HOST_HOST_H_
