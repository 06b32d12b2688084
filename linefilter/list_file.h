// The list: opened, locked against other runs, checked before it is
// replaced, and let go of.

#ifndef KORVELAN_LINEFILTER_LIST_FILE_H_
#define KORVELAN_LINEFILTER_LIST_FILE_H_

#include "host.h"

namespace korvelan {

/// The list, open and, where it could be, locked. Its own descriptors go
/// first (fd once it is read, keep_fd just before the rename); the lock
/// lasts until the run's copies are renamed or gone.
struct ListFile {
  int fd = -1;  ///< Open for reading, or -1 once closed.
  /// Keeps the list open until just before the rename, for its access:
  /// the descriptor the copy's access is taken from.
  int keep_fd = -1;
  int lock = -1;  ///< Holds the lock (see Host::LockList), or -1 if none.
  FileStatus st;  ///< Its status once locked: identity, size and times.
};

/// Opens the list for reading and locks it against other runs (see
/// Host::LockList). Fails (false, nothing left open) unless `path` names a
/// regular file that can be read, as OpenRegular opens one.
///
/// While another holds the lock, it waits (see Patience), holding the list
/// closed: when meanwhile another run puts a new list at `path`, that one is
/// opened and awaited instead, for as long as runs keep replacing it; once
/// the list has stayed the same for PATIENCE_MS, it goes on without the
/// lock, since anyone who can read the list can hold one. Where a file open
/// for reading cannot be locked (NFS), it goes on without the lock at once;
/// the check before the rename keeps every change all the same.
bool OpenList(Host& host, const char* path, ListFile* list);

/// Whether `path` still names the list as it was when it was locked (the
/// same file, of the same size, with the same modification and change
/// times): the check just before the rename. Whether or not, it closes the
/// list's own descriptors, since no file that is open can be renamed over
/// on Windows, and keeps the lock.
bool ListStillThere(Host& host, const char* path, ListFile* list);

/// Closes what of the list is still open, the lock with it. Close results
/// are not looked at: the list was only read.
void ReleaseList(Host& host, ListFile* list);

}  // namespace korvelan

#endif  // KORVELAN_LINEFILTER_LIST_FILE_H_
