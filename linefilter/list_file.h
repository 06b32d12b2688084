// The list: its directory, opened once, the list open for reading and
// locked against other runs, and what became of it while it was read.

#ifndef KORVELAN_LINEFILTER_LIST_FILE_H_
#define KORVELAN_LINEFILTER_LIST_FILE_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "host/host.h"
#include "patience.h"
#include "text/digest.h"
#include "trusted_open.h"

namespace korvelan {

/// What became of the list since it was last looked at
/// (ListFile::CompareStatus).
enum class ListState {
  kAsRead,   ///< The name holds the file read, of the size read, unchanged.
  kGrown,    ///< The same file, and what was read of it is as it was (at a
             ///< last look, ListFile::Settle) or is taken to be (at any
             ///< other): it has more bytes at its end: read on, and look
             ///< again.
  kChanged,  ///< Another file at the name, or a shorter one, or what was
             ///< read of it has changed: the list is to be read again.
};

/// How ListFile::Open ended.
enum class ListOpen {
  kOpened,
  kRefused,  ///< No list that may be read: the list's open message.
  /// Another run of korvelan holds the list, and filters it, for longer
  /// than the overall bound: the list is left to it.
  kBeingFiltered,
};

/// Whether the first bytes of a file, `head` (the first HEAD_SIZE or all
/// of them), are those of an archive or a program that sits beside lists
/// on a board, not a list: ZIP, ARJ, RAR, LHA/LZH, 7-Zip, gzip, a DOS or
/// Windows program (MZ) or an ELF one. Where the signature could begin a
/// line of text (MZ, LHA's at byte 2), a NUL among those bytes must back it.
constexpr std::size_t HEAD_SIZE = 64;
bool LooksLikeArchiveOrProgram(std::string_view head);

/// What ListFile::KeepWritersOff found.
enum class Writers {
  kKeptOff,  ///< A lease keeps writers off until EndLease.
  kNoLease,  ///< No lease can be had here (see Host::Lease): go on as before.
  kStaying,  ///< Another program keeps the list open for writing for longer
             ///< than the overall bound.
};

/// The list named by a path, from Open to Release: ListFile owns the
/// descriptor of the list's directory, through which every name beside the
/// list is reached, the one descriptor that reads the list, the lock that
/// keeps other runs off it (see Host::LockList), the run's claim on it
/// (Host::Claim) and the lease that keeps writers off it for the run's
/// last look (Host::Lease). Its destructor releases what is still held.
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
  /// the list (none where there are two or more). kRefused, with nothing
  /// held, unless that names a regular file that can be read, as
  /// OpenRegular opens one.
  ///
  /// The list is locked against other runs. While another holds the lock,
  /// it waits (see Patience), holding the list closed: the patience starts
  /// again each time the list changes (another run putting a new list at
  /// the name), and once the list has stayed the same for PATIENCE_MS, or
  /// after OVERALL_MS in all, it goes on without the lock, since anyone who
  /// can read the list can hold one; but never past a live run of korvelan
  /// that claims the list (see Claim), with the lock or without it: for
  /// such a run it waits for OVERALL_MS in all, and then gives up with
  /// kBeingFiltered. Where a file open for reading cannot be locked (NFS),
  /// it goes on without the lock at once. Settle keeps every change all
  /// the same.
  ListOpen Open(const char* path);
  /// Opens the list as Open does, but takes no lock and waits for none,
  /// and reads it leaving its access time as it is where the system lets
  /// it: to read it, and write nothing.
  bool OpenUnlocked(const char* path);
  /// Lets go of the list and opens it again at the same name in the same
  /// directory, as Open does: after it changed. The wait for the lock
  /// starts its patience again, but not its overall bound: however often
  /// the list changes, a run waits OVERALL_MS for the lock in all.
  ListOpen Reopen();

  /// Claims the list for this run, whose copy is `copy_name` in dir(), until
  /// Release: every other run then waits for this one (see Open). A claim
  /// that cannot be made is no failure: other runs then wait for the lock
  /// alone, as they did.
  void Claim(const char* copy_name);

  /// How this run, which claims the list with its copy `copy_name`, stands
  /// with the other live runs that claim it. A run claims the list only
  /// after it took the lock, or went on without it past what it took for a
  /// reader's lock, in which time another that was stopped before its
  /// claim may have claimed it too; so every run looks for the others'
  /// claims once it made its own, and of two that claim the list at once
  /// one sees the other at least. The one whose copy comes first in the
  /// order of CopySlot goes first.
  enum class Rivals {
    kNone,
    kLater,    ///< Only runs that give way to this one, or finish first.
    kEarlier,  ///< A run that goes first: this one gives way to it.
  };
  Rivals RivalsOf(const char* copy_name);
  /// Waits one step for a live run that holds what this one needs, within
  /// the overall bound of the wait for the lock: false once that is spent.
  bool AwaitRun();

  /// The list's directory, a kOpenDirectory descriptor, for as long as the
  /// ListFile lives once Open succeeded. Where the name given is a symbolic
  /// link that may be followed (see OpenRegular), the list is the file the
  /// link finally names, in its own directory, as `sed -i --follow-symlinks`
  /// takes it: the link stays a link.
  int dir() const { return dir_; }
  /// The list's name in dir(): the path's last component, or the name the
  /// link finally leads to.
  const char* name() const { return name_; }
  /// The descriptor that reads the list, from where the run has read it to.
  int reader() const { return reader_; }
  /// The list's status as it was locked: its identity, owner and access.
  const FileStatus& status() const { return status_; }
  /// Why Open or OpenUnlocked refused the list.
  const OpenTrouble& trouble() const { return trouble_; }
  /// The folder that holds the list, as a user names it: the path's
  /// directory part as given, or for a bare name the current directory's
  /// path ("." where it cannot be had).
  const char* folder() const { return folder_.data(); }

  /// Whether the list, by its first bytes, is an archive or a program
  /// (LooksLikeArchiveOrProgram): a slip of tab completion, say.
  bool IsArchiveOrProgram();

  /// Compares the list with what the run has read of it, the first
  /// `digest.size()` bytes, by its status alone: a list that grew at its end
  /// is taken to be as it was read, since re-reading it at every look
  /// would cost the whole list each time a board appends a line; Settle
  /// tells before the run trusts it.
  ListState CompareStatus(const Digest& digest);
  /// CompareStatus for the last time before the run trusts what it read: where
  /// the list's status shows any change since what was read of it was last
  /// known to be as it was, those bytes are read again (Pread) and their
  /// digest compared, so that a list that only grew at its end (kGrown)
  /// tells from one rewritten (kChanged). Under a lease (KeepWritersOff)
  /// nobody writes the list meanwhile, so this is the last word; without
  /// one a writer's change may follow it. A read that fails is kChanged:
  /// a list that cannot be read again is read again from the start.
  ListState Settle(const Digest& digest);

  /// Takes a lease that keeps writers off the list (Host::Lease) until
  /// EndLease; while another program holds the list open for writing, it
  /// waits, a POLL_MS step at a time, for OVERALL_MS at most.
  Writers KeepWritersOff();
  /// Whether a writer waits for the lease to end (or the system took the
  /// lease back): it reaches the list as it is once the lease ends.
  bool WriterWaiting();
  /// Lets the writers that wait for the lease in, waits until none holds
  /// the list open for writing any more (for OVERALL_MS at most), and
  /// takes the lease again: kKeptOff, or kStaying with no lease held. On
  /// Linux, where this is called after the rename too, the reader then
  /// reads what they appended to the old list.
  Writers LetWritersThrough();
  /// Ends the lease, if one is held.
  void EndLease();
  /// Whether the list was written since the last Settle that found it as
  /// it was read (or since it was opened).
  bool WrittenSinceSettled();
  /// Whether the file the reader reads, whatever name it has now, holds
  /// at least `size` bytes.
  bool Holds(std::int64_t size);
  /// Whether the file the reader reads, whatever name it has now, still
  /// holds the bytes read, `digest`: by its status where it was not
  /// written since Settle, else by reading them again. False if it cannot
  /// be told.
  bool StillAsRead(const Digest& digest);
  /// Whether a lease keeps writers off (KeepWritersOff).
  bool Leased() const { return lease_ >= 0; }

  /// Closes what of the list is still open but the directory: the reader,
  /// the lease, the claim and the lock. Close results are not looked at:
  /// the list was only read.
  void Release();

 private:
  // Opens the directory part of `path` into dir_ and finds the list's name
  // in it.
  bool OpenDirectory(const char* path);
  // Notes in trouble_ why `path`, which ends in a separator, names no list.
  void NoteWhyNoName(const char* path);
  // Whether the name still names the file that reader() reads, and it holds
  // `read` bytes at least; *now its status.
  bool NamesWhatWasRead(std::int64_t read, FileStatus* now);
  // Where the file opened lies at the end of a chain of links (`at`, whose
  // directory it takes): the list is that file, in that directory, from
  // now on; the name given, a link, stays as it is.
  void FollowTo(OpenedAt* at);
  // Opens and locks the list at name_ in dir_, waiting for the lock.
  ListOpen OpenLocked();
  // One try of OpenLocked's: *lock the list's lock as the host took it
  // (unless `unlocked`: the run goes on without), and unless another holds
  // it, *fd the list, opened. kAgain: the name took another file as it was
  // opened, and the run has waited a step of `patience`; kRefused (the
  // trouble noted): it cannot be opened; kBeingFiltered: another run keeps
  // it from being opened (its lease) for longer than the overall bound.
  enum class Try { kOpened, kAgain, kRefused, kBeingFiltered };
  Try OpenOnce(bool unlocked, Patience& patience, ListLock* lock, int* fd);
  // Keeps `fd` as the list and `lock_fd` as its lock, with its status now.
  ListOpen Keep(int fd, int lock_fd);
  // Waits one step for another's lock on the list, whose status was *seen
  // when last looked at: false once the wait is over.
  bool AwaitHolder(FileStatus* seen);
  // The lowest slot (CopySlot) of another live run's claim on the list,
  // which `fd` reads, but this run's own `slot`; -1 if none.
  int FirstOtherClaim(int fd, int own_slot = -1);
  bool ClaimedByAnother(int fd) { return FirstOtherClaim(fd) >= 0; }

  Host& host_;
  // The wait for the lock, from the first Open on.
  std::optional<Patience> lock_wait_;
  int dir_ = -1;
  // Where a link was followed: the directory and name given, and their
  // folder, for the next open.
  int given_dir_ = -1;
  std::array<char, NAME_SIZE> given_name_{};
  std::array<char, PATH_SIZE> given_folder_{};
  int reader_ = -1;
  int lock_ = -1;
  int claim_ = -1;
  int lease_ = -1;
  const char* name_ = "";  // name_buffer_'s, once opened
  // The list's name, as given or as found in any case: the ListFile does
  // not rely on the caller's path staying alive.
  std::array<char, PATH_SIZE> name_buffer_{};
  FileStatus status_;
  OpenTrouble trouble_;
  std::array<char, PATH_SIZE> folder_{};
  // The list's status when what was read of it was last known to be as it
  // was: at the open, and at each Settle that read it again.
  FileStatus verified_;
};

}  // namespace korvelan

#endif  // KORVELAN_LINEFILTER_LIST_FILE_H_
