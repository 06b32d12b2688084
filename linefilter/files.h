// The run's files: the list, the target file, and putting the filtered
// copy in the list's place.

#ifndef KORVELAN_LINEFILTER_FILES_H_
#define KORVELAN_LINEFILTER_FILES_H_

#include "host.h"
#include "temp_file.h"

namespace korvelan {

/// The target file, looked up in the current directory.
inline constexpr char TARGET_FILE_NAME[] = "korvelan.cfg";

/// The list, open and locked.
struct ListFile {
  int fd = -1;       ///< Open for reading, or -1 once closed.
  /// A duplicate that keeps the list open until the rename, for its access
  /// and on POSIX for its flock(2); Windows lets go of it just before.
  int keep_fd = -1;
  /// On Windows, the lock (Host::LockName), held past the rename; -1 on
  /// POSIX, where keep_fd holds it.
  int name_lock = -1;
  FileStatus st;  ///< Its status once locked: identity, size and times.
};

/// Opens the list for reading and locks it against other runs: an
/// exclusive flock(2) on POSIX, which the list's open file holds; on
/// Windows a named lock (Host::LockName), taken before the list is opened,
/// since Windows renames over no open file. Fails (false, nothing left
/// open) unless `path` names a regular file that can be read; never blocks
/// on opening, even a FIFO or device.
///
/// While another holds the lock, it waits (see Patience): when meanwhile
/// another run puts a new list at `path`, that one is opened and awaited
/// instead, for as long as runs keep replacing it; once the list has stayed
/// the same for PATIENCE_MS, it goes on without the lock, since anyone who
/// can read the list can hold one. On a file system that cannot lock a file
/// open for reading (NFS), the list is opened without the lock at once.
/// `path` may name it through a symbolic link.
bool OpenList(Host& host, const char* path, ListFile* list);
/// Closes what of the list is still open (the lock with it). Close results
/// are not looked at: the list was only read.
void ReleaseList(Host& host, ListFile* list);

/// Opens the target file for reading: TARGET_FILE_NAME if it exists, else
/// the first name in the current directory, in byte order, that equals it
/// when ASCII letter case is ignored. It must be a regular file. Returns -1
/// on failure; on success fills *st.
int OpenTargetFile(Host& host, FileStatus* st);

/// How ReplaceList ended.
enum class ReplaceStatus {
  kReplaced,     ///< The list's path holds the filtered copy.
  kWriteError,   ///< The temporary file could not be completed; the list is
                 ///< untouched and the temporary file must be removed.
  kNotReplaced,  ///< The list is untouched; the complete, synced filtered
                 ///< copy stays in `temp`.
  kListChanged,  ///< The list's path no longer names the list as it was
                 ///< when it was locked (another file, or another size or
                 ///< time): it is untouched, and the copy is stale.
};

/// Puts the complete, flushed temporary file in the list's place. It gives
/// the copy the list's access (SealTemp), syncs it, checks that the list
/// has not changed since it was locked, renames the copy to `list_path` in
/// one step and syncs the list's directory.
///
/// When the list lies in another directory than the current one, the copy
/// takes the list's access only once it lies in the list's directory, so
/// that no one who may write the current directory can reach it, or put
/// another file in its place: on the list's file system the copy itself
/// moves there (MoveTemp) into `staged`; else, or where it cannot, a second
/// copy is claimed there into `staged`, and `temp` stays named, never
/// sealed. The list is never deleted first, so its path holds the old list
/// or the new one at every moment. `list->fd` must be closed already, and
/// `list->keep_fd` still open; on Windows, which renames over no open file,
/// keep_fd is closed just before the rename, and the named lock kept.
///
/// kNotReplaced keeps the copy whole: in `temp`, or, when it had moved, in
/// `staged`, beside the list (named no more, so that nothing removes it).
ReplaceStatus ReplaceList(Host& host, const char* list_path,
                          ListFile* list, const FileStatus& target_file,
                          TempFile* temp, TempFile* staged);

}  // namespace korvelan

#endif  // KORVELAN_LINEFILTER_FILES_H_
