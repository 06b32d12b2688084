// The run's copy of the list, made beside it under a name of its own, and
// the copies that killed runs left behind.

#ifndef KORVELAN_LINEFILTER_LIST_COPY_H_
#define KORVELAN_LINEFILTER_LIST_COPY_H_

#include <cstddef>

#include "copy_location.h"
#include "host/host.h"
#include "list_file.h"

namespace korvelan {

/// Whether `name` is a copy's name, as CopyLocation makes one.
bool IsCopyName(const char* name);

/// The number of a copy's letters, from 0 to COPY_SLOTS - 1: where its run
/// claims the list (Host::Claim). -1 for a name that is no copy's.
constexpr int COPY_SLOTS = 36 * 36 * 36;
int CopySlot(const char* name);

/// Why ListCopy::Create made no copy.
enum class CopyFailure {
  kNone,
  kSystem,      ///< The system said no: ListCopy::error() tells why.
  kAppendOnly,  ///< The directory is append-only (chattr +a).
  kImmutable,   ///< The directory is immutable (chattr +i).
  kNamesTaken,  ///< Every name tried was another file's.
};

/// The run's copy of a list, in the list's directory. From Create until
/// RenameOver or Remove, ListCopy owns the copy's descriptor, its lock
/// (Host::Flock, which tells every other run that the copy is in use) and
/// its name, which no other file has: nothing outside it touches them. Its
/// destructor removes a copy that is still its own.
class ListCopy {
 public:
  /// A copy of `list`, whose directory it is made in: the list must outlive
  /// it, and be open (ListFile::Open) before Create.
  ListCopy(Host& host, const ListFile& list) : host_(host), list_(list) {}
  ~ListCopy() { Remove(); }
  ListCopy(const ListCopy&) = delete;
  ListCopy& operator=(const ListCopy&) = delete;

  /// Creates a new, empty file under a name of its own in the list's
  /// directory (ListFile::dir(), whose path, ListFile::folder(), the copy's
  /// path takes): created by this call (O_CREAT | O_EXCL),
  /// readable and writable by its owner only, with no ACL that a default
  /// one of the directory gave it, and locked. A name that is taken, or
  /// that another run's cleanup took from it before it was locked, gives
  /// way to another. The interrupts are held meanwhile, so that the name is
  /// watched before any handler can run. False if that fails, and then
  /// nothing of the run's is left; false at once, creating nothing, where
  /// the directory keeps the names it holds (append-only or immutable: see
  /// Host::InodeFlags), so that the copy could be neither renamed nor
  /// removed.
  bool Create();
  /// Why Create failed, and the errno of kSystem.
  CopyFailure failure() const { return failure_; }
  int error() const { return error_; }

  /// The descriptor to write the copy through, open until the copy is
  /// renamed or removed; -1 before Create.
  int fd() const { return fd_; }
  /// The copy's name and path, for an interrupt handler (interrupts.h).
  const CopyLocation& watched() const { return name_; }

  /// Gives the complete, flushed copy the access of the list (as its
  /// status and its reader tell it), and syncs it.
  ///
  /// Access never widens on the way: owner and group first (where the
  /// process may set them, as sed -i does), then the list's user.* extended
  /// attributes, then its POSIX ACL (or the removal of any ACL the copy has
  /// inherited from its directory), then its permission bits; without the
  /// group's bits (and so the ACL's group class) when the copy could not be
  /// given the list's group. The sync comes last, so that the copy's owner
  /// and mode are on the disk with its data. 0, or the error of the first
  /// step of that which failed but the owner and group; a list without an
  /// ACL on a file system without ACLs is no failure.
  int Seal();
  /// Syncs what was written to the copy since it was sealed.
  bool Sync();

  /// Gives the copy the name `to` in its directory, in one step, over the
  /// file there, if its own name still holds it: 0, or the error (EXDEV
  /// where its name holds it no more). The caller holds the interrupts.
  /// Once done, the copy is no longer the run's to remove; its descriptor
  /// stays open, for Sync, until Remove. With `keep_old`, where the file
  /// system can, the two swap names instead (Host::Rename): the old list
  /// keeps the copy's name (holds_old()) until DropOld, or until TakeBack
  /// puts it back.
  int RenameOver(const char* to, bool keep_old);
  /// Whether the copy's name holds the old list since RenameOver.
  bool holds_old() const { return holds_old_; }
  /// Removes the old list that the copy's name holds, if it still does.
  /// A failed unlink leaves it as a killed run's copy, for the next run.
  void DropOld();
  /// Renames the old list back over the copy, where `to` still holds the
  /// copy and the copy's name the old list: the old list is the list
  /// again, and the copy has no name. False if that cannot be done.
  bool TakeBack(const char* to);

  /// Keeps everyone else off the copy (Host::Lease, LEASE_WRITE) until
  /// LetOthersIn: once it has the list's name, their opens wait while the
  /// run appends what a board added to the old list meanwhile. False where
  /// no such lease can be had (Windows, another user's file system).
  bool KeepOthersOff();
  /// Ends what KeepOthersOff began, if it did.
  void LetOthersIn();
  /// Whether the last KeepOthersOff failed because another program holds
  /// the copy open: a writer may then reach the new list once it is in
  /// place. (Windows keeps writers off the copy by its sharing instead.)
  bool OpenedByOthers() const { return opened_by_others_; }

  /// Removes the copy if it is still the run's and its name still holds
  /// it, and closes it. A failed unlink leaves a copy that the next run on
  /// the list removes (RemoveLeftovers).
  void Remove();

 private:
  // Puts the path of `folder` and a separator, in the separators it has,
  // at the start of name_.path, and its length in *length: false
  // (ENAMETOOLONG in error()) where a copy's name would not fit behind it.
  bool StartPath(const char* folder, std::size_t* length);
  // Whether the copy's name still holds the file that fd_ writes.
  bool Named();
  // Makes a name of its own for the copy in name_.
  bool PickName();

  Host& host_;
  const ListFile& list_;
  int fd_ = -1;
  int others_off_ = -1;  // KeepOthersOff's lease
  bool holds_old_ = false;
  bool opened_by_others_ = false;
  CopyLocation name_;
  CopyFailure failure_ = CopyFailure::kNone;
  int error_ = 0;
};

/// Removes from the directory `dir` the copies that killed runs left: the
/// files with a copy's name that are regular, have one link, belong to the
/// run's effective user and are locked by no run. Anything else, a copy
/// of another user (such as one that already took a list's owner) above
/// all, is left as it is. Nothing is opened but to look (kOpenLook) until a
/// file is judged such a copy; failures leave a copy where it is.
void RemoveLeftovers(Host& host, int dir);

}  // namespace korvelan

#endif  // KORVELAN_LINEFILTER_LIST_COPY_H_
