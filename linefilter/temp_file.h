// The run's temporary files: claiming one safely, giving it the list's
// access, naming it, and removing it, also when the run is interrupted.

#ifndef KORVELAN_LINEFILTER_TEMP_FILE_H_
#define KORVELAN_LINEFILTER_TEMP_FILE_H_

#include <array>
#include <csignal>
#include <cstdint>

#include "host.h"

namespace korvelan {

/// The temporary file, in the current directory (and, when the list lies on
/// another file system, in the list's directory).
inline constexpr char TEMP_NAME[] = "strip$$$.$$$";

/// A temporary file of the run: a copy of the list, made by the run.
///
/// From ClaimTemp (or MoveTemp) until it is renamed or removed, `path`
/// names this file, and the run holds an exclusive lock on it (Host::Flock),
/// so no other run uses the name meanwhile. The lock lives on the open file,
/// first through `fd` and, once SealTemp has closed `fd`, through `lock_fd`;
/// it ends when both are closed. Whoever claims a TempFile removes it, keeps
/// it, or sees it renamed.
struct TempFile {
  std::array<char, PATH_SIZE> path{};  ///< Zero-terminated.
  int fd = -1;       ///< Open for reading and writing, or -1 once sealed.
  int lock_fd = -1;  ///< Holds the lock once fd is closed, or -1.
  std::uint64_t device = 0;  ///< The file system it lies on.
  /// Nonzero while `path` names this file and it is the run's to remove.
  /// An interrupt handler reads it.
  volatile std::sig_atomic_t named = 0;

  /// The descriptor that reads the copy (and whose status is the copy's):
  /// the writing one, and once the copy is sealed, the lock's.
  int reader() const { return fd >= 0 ? fd : lock_fd; }
};

/// Creates a new, empty file at `path` (created by this call, readable and
/// writable by its owner only, with no ACL that a default one of its
/// directory gave it) and locks it, with interrupts held off so that the
/// file is named in `temp` before any handler can run.
///
/// A file already at `path` is removed only when it is a stale temporary
/// file of this user's: a regular file, not a symbolic link, with exactly
/// one link, owned by the effective user, not the list or the target file,
/// and not locked by another run; whatever its mode, since it is replaced,
/// never written. A regular file of this user's that another run holds
/// locked is waited for (see Patience: for as long as it grows, or another
/// run's takes its place), and then claimed; if it stays the same and
/// locked for PATIENCE_MS, the claim fails. Anything else there fails the
/// claim (false) at once, and nothing is touched, opened for writing aside.
///
/// On failure nothing is left open, and nothing is left at `path` but what
/// was there before, with one exception: when a file it has just created
/// cannot be locked or checked (its flock, fstat or lstat fails), the claim
/// cannot tell that the name is still its own, and so leaves that empty
/// file for the next run to take.
bool ClaimTemp(Host& host, const char* path, const FileStatus& list,
               const FileStatus& target_file, TempFile* temp);

/// How MoveTemp ended.
enum class MoveResult {
  kMoved,    ///< `moved` names the copy, and nothing else does.
  kCannot,   ///< The copy cannot move there (another file system, or a
             ///< system that cannot rename without replacing): nothing
             ///< changed.
  kRefused,  ///< The name holds what is not the run's, or a call failed:
             ///< the copy stays in `temp`.
  kAstray,   ///< Someone gave the copy another name, or put another file at
             ///< its name: the copy did not move and stays private where it
             ///< is, and `temp` no longer names it (but still holds it).
};

/// Moves the complete, flushed temporary file to `path`, on its file
/// system, never over a file: it renames the copy there once its name is
/// claimed as ClaimTemp claims one (a stale file there replaced, another
/// run's awaited), and `moved` then holds its descriptor and lock, which
/// `temp` gives up. Only the run's own copy moves: just before, its name
/// must still hold it, and just after, `path` must hold it with no other
/// name; else the move is undone. So what reaches `path` is the run's copy,
/// whatever someone who may write the current directory does meanwhile,
/// and `path` is its only name.
MoveResult MoveTemp(Host& host, TempFile* temp, const char* path,
                    const FileStatus& list, const FileStatus& target_file,
                    TempFile* moved);

/// Gives the complete, flushed temporary file the access of the list that
/// `list_fd` is open on (`list` its status), syncs it, and closes its
/// writing descriptor, checking that close, while `lock_fd` keeps the lock.
///
/// Access never widens on the way: owner and group first (where the
/// process may set them, as sed -i does), then the list's user.* extended
/// attributes, then its POSIX ACL (or the removal of any ACL the copy has
/// inherited from its directory), then its permission bits; without the
/// group's bits (and so the ACL's group class) when the copy could not be
/// given the list's group. False if any
/// of that fails but the owner and group; a list without an ACL on a file
/// system without ACLs is no failure.
bool SealTemp(Host& host, int list_fd, const FileStatus& list,
              TempFile* temp);

/// How RenameTemp ended.
enum class RenameResult {
  kDone,             ///< `to` names the temporary file now.
  kOtherFileSystem,  ///< `to` lies on another file system: nothing changed.
  kFailed,           ///< Nothing changed.
};

/// Gives the temporary file the name `to`, in one step, with interrupts
/// held off, if its name still holds it (else kFailed). Once done, the
/// file is no longer the run's to remove.
RenameResult RenameTemp(Host& host, TempFile* temp, const char* to);

/// Removes the temporary file if it is still the run's and its name still
/// holds it, and closes it. A failed unlink (or fstat or lstat) leaves a
/// stale file, which the next run replaces.
void RemoveTemp(Host& host, TempFile* temp);
/// Closes the temporary file and keeps it where it is.
void KeepTemp(Host& host, TempFile* temp);

}  // namespace korvelan

#endif  // KORVELAN_LINEFILTER_TEMP_FILE_H_
