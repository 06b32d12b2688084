// The list: its directory, opened once, the list open for reading and
// locked against other runs, and what became of it while it was read.

#ifndef KORVELAN_LINEFILTER_LIST_FILE_H_
#define KORVELAN_LINEFILTER_LIST_FILE_H_

#include <array>
#include <cstdint>
#include <optional>

#include "digest.h"
#include "host.h"
#include "patience.h"
#include "trusted_open.h"

namespace korvelan {

/// What became of the list since it was last looked at (ListFile::Look).
enum class ListState {
  kAsRead,   ///< The name holds the file read, of the size read, unchanged.
  kGrown,    ///< The same file, and what was read of it is as it was; it
             ///< may have more bytes at its end: read on, and look again.
  kChanged,  ///< Another file at the name, or a shorter one, or what was
             ///< read of it has changed: the list is to be read again.
};

/// The list named by a path, from Open to Release: ListFile owns the
/// descriptor of the list's directory, through which every name beside the
/// list is reached, the one descriptor that reads the list, and the lock
/// that keeps other runs off it (see Host::LockList). Its destructor
/// releases what is still held.
class ListFile {
 public:
  explicit ListFile(Host& host) : host_(host) {}
  ~ListFile();
  ListFile(const ListFile&) = delete;
  ListFile& operator=(const ListFile&) = delete;

  /// Opens the directory part of `path` (the current directory for a bare
  /// name), which is trusted as it stands and kept open for the whole run,
  /// and then the list, its last component, in it. DOS names do not tell
  /// letter case apart: where no file has that name, the one file in the
  /// directory whose name equals it when ASCII letter case is ignored is
  /// the list (none where there are two or more). False, with nothing
  /// held, unless that names a regular file that can be read, as
  /// OpenRegular opens one.
  ///
  /// The list is locked against other runs. While another holds the lock,
  /// it waits (see Patience), holding the list closed: the patience starts
  /// again each time the list changes (another run putting a new list at
  /// the name), and once the list has stayed the same for PATIENCE_MS, or
  /// after OVERALL_MS in all, it goes on without the lock, since anyone who
  /// can read the list can hold one. Where a file open for reading cannot
  /// be locked (NFS), it goes on without the lock at once. Look keeps
  /// every change all the same.
  bool Open(const char* path);
  /// Opens the list as Open does, but takes no lock and waits for none,
  /// and reads it leaving its access time as it is where the system lets
  /// it: to read it, and write nothing.
  bool OpenUnlocked(const char* path);
  /// Lets go of the list and opens it again at the same name in the same
  /// directory, as Open does: after it changed. The wait for the lock
  /// starts its patience again, but not its overall bound: however often
  /// the list changes, a run waits OVERALL_MS for the lock in all.
  bool Reopen();

  /// The list's directory, a kOpenDirectory descriptor, for as long as the
  /// ListFile lives once Open succeeded.
  int dir() const { return dir_; }
  /// The list's name in dir(): the path's last component.
  const char* name() const { return name_; }
  /// The descriptor that reads the list, from its start; -1 once closed.
  int reader() const { return reader_; }
  /// The list's status as it was locked: its identity, owner and access.
  const FileStatus& status() const { return status_; }

  /// Compares the list with what the run has read of it: `digest`, of the
  /// list's first bytes as they were read. Where the list's status shows
  /// any change since it was opened or last looked at, those bytes are
  /// read again (Pread) and their digest compared, so that a list that
  /// only grew at its end (kGrown) tells from one rewritten (kChanged).
  /// Once the reader is closed, only the name's status can be compared:
  /// any change is kChanged. A read that fails is kChanged too: a list
  /// that cannot be read again is read again from the start.
  ListState Look(const Digest& digest);

  /// Closes the reader: on Windows no file that is open can be renamed
  /// over. The lock and the directory stay held.
  void CloseReader();
  /// Closes what of the list is still open but the directory: the reader
  /// and the lock. Close results are not looked at: the list was only read.
  void Release();

 private:
  // Opens the directory part of `path` into dir_ and finds the list's name
  // in it.
  bool OpenDirectory(const char* path);
  // Opens and locks the list at name_ in dir_, waiting for the lock.
  bool OpenLocked();
  // Waits one step for another's lock on the list, whose status was *seen
  // when last looked at: false once the wait is over.
  bool AwaitHolder(FileStatus* seen);

  Host& host_;
  // The wait for the lock, from the first Open on.
  std::optional<Patience> lock_wait_;
  int dir_ = -1;
  int reader_ = -1;
  int lock_ = -1;
  const char* name_ = "";  // name_buffer_'s, once opened
  // The list's name, as given or as found in any case: the ListFile does
  // not rely on the caller's path staying alive.
  std::array<char, PATH_SIZE> name_buffer_{};
  FileStatus status_;
  // The list's status when what was read of it was last known to be as it
  // was: at the open, and at each Look that read it again.
  FileStatus seen_;
};

}  // namespace korvelan

#endif  // KORVELAN_LINEFILTER_LIST_FILE_H_
