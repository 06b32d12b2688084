// The Win32 calls behind the seam.

#ifndef KORVELAN_LINEFILTER_HOST_WIN32_HOST_H_
#define KORVELAN_LINEFILTER_HOST_WIN32_HOST_H_

#include <array>
#include <cstdint>

#include "host/host.h"

namespace korvelan {

/// The real calls, made with the Win32 API's wide-character functions on
/// paths given in UTF-8, each of them one or a few Win32 calls.
///
/// Descriptors are numbers for handles in a fixed table: 0, 1 and 2 are
/// the process's standard handles, which Close leaves open. Every file is
/// opened with all share modes, so that, as on POSIX, another process may
/// read, write, rename or remove it meanwhile; but no one else may write a
/// new file (kOpenCreateNew, the run's copy). What differs from POSIX is
/// in each call's row (host_calls.h); besides:
/// - Fstat's `mode` is the file's attributes.
/// - LockList's and Claim's descriptors are named mutexes' handles, in the
///   Global namespace, which every session shares.
/// - Lease's descriptor is a handle on the file that shares no writing;
///   Rename lets go of it, since Windows renames over no file that is open,
///   and, where a hard link can keep the old file, takes it up again there
///   as a lease no longer intact.
/// - A directory opened with kOpenDirectory is held without sharing its
///   deletion, so that no one renames or removes it while the run holds
///   it, and the names in it are reached by its full path as it was
///   opened, which therefore stays its path.
/// - Opendir lists by FindFirstFileW; its DIR is the host's own, one at a
///   time.
/// - Fgetxattr and Fsetxattr know one attribute, ACCESS_LIST_ATTRIBUTE:
///   the file's DACL, in a self-relative security descriptor. A file has
///   no other attributes.
class Win32Host final : public Host {
 public:
  Win32Host();
  ~Win32Host() override;
  Win32Host(const Win32Host&) = delete;
  Win32Host& operator=(const Win32Host&) = delete;

 protected:
  KORVELAN_HOST_CALLS(KORVELAN_HOST_OVERRIDE)

 private:
  static constexpr int kMaxFiles = 32;
  // The handle of descriptor fd, or nullptr (errno EBADF) if there is none.
  void* HandleOf(int fd);
  // A free descriptor for `handle`, or -1 (and the handle is closed).
  int Adopt(void* handle);
  // Fills *st from an open handle.
  int StatusOf(void* handle, FileStatus* st);
  int StatusAt(int dir, const char* path, bool follow, FileStatus* st);
  // Keeps the full path of the directory that `fd` opened at `path`, by
  // which the names in it are reached: fd, or -1 (and fd is closed).
  int RememberDirectory(int fd, const wchar_t* path);
  // The wide path of `path` in `dir` (HERE, or a directory descriptor):
  // false, errno set, if it cannot be made.
  bool PathIn(int dir, const char* path, std::array<wchar_t, PATH_SIZE>* wide);
  // The name of the lock on `name` in `dir`, or of a claim on it with the
  // copy `slot` (see ListLockName): false, errno set, if it cannot be made.
  static constexpr std::size_t kLockNameSize = 96;  // LOCK_NAME_SIZE
  bool NamedLock(int dir, const char* name, int slot,
                 std::array<wchar_t, kLockNameSize>* lock_name);
  // A descriptor for the mutex `name`, made if it is not there, that any
  // user may wait for: -1, errno EACCES, for one made to shut this one out.
  int CreateNamedMutex(const wchar_t* name);
  struct FileId;  // a file's identity (win32_host.cc)
  // The identity of the file `handle` is open on: false if it cannot be
  // had.
  static bool IdentityOfHandle(void* handle, FileId* id);
  // For a rename over `file`: the run's own descriptors on it let go of
  // it (LetGo::fds says which, and at says where each read), the lease
  // last; HoldAgain has them hold it again at `path`, each where it read,
  // if it is still the file they held.
  struct LetGo {
    std::array<bool, kMaxFiles> fds;
    std::array<std::int64_t, kMaxFiles> at;
  };
  void LetGoOf(const FileId& file, LetGo* let_go);
  void HoldAgain(const wchar_t* path, const FileId& file, const LetGo& let_go);
  // Gives the file at `to` a second name, kept_, beside the copy `from`
  // (named as it is, with another last letter), so that it outlives a
  // rename over it: false where none can be made.
  bool KeepOld(const wchar_t* from, const wchar_t* to);
  // Removes the name kept_, if it can; it is empty once it is gone.
  void RemoveKept();

  std::array<void*, kMaxFiles> handles_{};    // [3, kMaxFiles): owned
  std::array<bool, kMaxFiles> mutex_{};       // the handle is LockList's
  std::array<bool, kMaxFiles> lease_{};       // the handle is Lease's
  std::array<bool, kMaxFiles> lease_lost_{};  // let go, and not had again
  std::array<wchar_t, PATH_SIZE> kept_{};     // KeepOld's name, if any
  // The full paths of the directories open, by descriptor.
  static constexpr int kMaxDirectories = 4;
  std::array<int, kMaxDirectories> directory_fds_{-1, -1, -1, -1};
  std::array<std::array<wchar_t, PATH_SIZE>, kMaxDirectories> directories_{};
  // Opendir's listing: the search, and the entry Readdir gives.
  void* search_ = nullptr;
  bool search_started_ = false;
  struct dirent entry_ {};
  // The SIDs whose files are the process's own: its user's and its token's
  // default owner's, in buffers of the largest size a SID has.
  static constexpr std::size_t kSidSize = 68;
  std::array<unsigned char, kSidSize> user_sid_{};
  std::array<unsigned char, kSidSize> owner_sid_{};
  // The DACL of a new file, in SDDL: this user's alone.
  std::array<wchar_t, 128> private_dacl_{};
};

/// The host the program runs on.
using SystemHost = Win32Host;

}  // namespace korvelan

#endif  // KORVELAN_LINEFILTER_HOST_WIN32_HOST_H_
