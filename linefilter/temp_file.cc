#include "temp_file.h"

#include <cstring>

#include "interrupts.h"
#include "patience.h"

namespace korvelan {
namespace {

// A name can change hands between our open and our lock, when another run
// renames or removes the file; then the file now at the name is tried, a
// few times at once and then in steps of the patience.
constexpr int kClaimAttempts = 3;

// Linux's limits for the names of a file's attributes, and for one value.
constexpr std::size_t kAttributesSize = 64 * 1024;
constexpr char kUserPrefix[] = "user.";

// A file opened at the temporary file's name.
struct Opened {
  int fd = -1;
  bool created = false;  // made by this open, or moved here: the run's own
  bool locked = false;   // moved here: the run holds its lock already
  bool gone = false;     // the name vanished between two opens
  bool cannot = false;   // the copy cannot move here: nothing changed
  bool astray = false;   // the copy's name no longer holds it: not moved
};

// Opens the file at `path`: a new one it creates (or, with `from`, the copy
// that `from` names, which it moves there, and whose descriptor it takes
// over), or else the one already there (only for reading: the run never
// writes a file it did not create). Never through a symbolic link, and
// never blocking on a FIFO or device.
Opened OpenAtName(Host& host, const char* path, TempFile* from) {
  Opened opened;
  if (from == nullptr) {
    opened.fd =
        host.Open(path, kOpenReadWrite | kOpenCreateNew | kOpenNoFollow);
    opened.created = opened.fd >= 0;
  } else {
    // Only the run's own copy moves: its name must still hold it.
    FileStatus own;
    FileStatus named;
    if (host.Fstat(from->fd, &own) != 0 ||
        host.Lstat(from->path.data(), &named) != 0 || !SameFile(own, named)) {
      opened.astray = true;
      return opened;
    }
    if (host.RenameNew(from->path.data(), path) == 0) {
      from->named = 0;
      opened.fd = from->fd;
      from->fd = -1;
      opened.created = true;
      opened.locked = true;
      return opened;
    }
    if (errno != EEXIST) {
      opened.cannot = true;
      return opened;
    }
  }
  if (!opened.created && errno == EEXIST) {
    opened.fd = host.Open(path, kOpenRead | kOpenNoFollow);
    opened.gone = opened.fd < 0 && errno == ENOENT;
  }
  return opened;
}

// Undoes a move to `path` that did not bring the copy there: puts back
// whatever now lies at `path` where it came from (the run's copy, if
// `ours`), and hands the copy's descriptor `fd` back to `from`. A file of
// someone else's that cannot go back must not stay in the list's directory,
// where only those who may change the list may put one.
void MoveBack(Host& host, const char* path, int fd, bool ours, TempFile* from) {
  from->fd = fd;
  if (host.RenameNew(path, from->path.data()) == 0) {
    if (ours) from->named = 1;
  } else if (!ours) {
    (void)host.Unlink(path);
  }
}

// What the file that `opened` holds is to the run.
enum class Verdict {
  kOwn,      // created by this run, locked, at the name: the run's file
  kStale,    // a stale temporary file of this user's, locked: to replace
  kMoved,    // the name no longer holds this file: try again
  kForeign,  // not the run's to use; the name holds it
  kUnknown,  // it could not be locked or checked
  kBusy,     // a temporary file of this user's that another run holds
};

// Locks the file, then checks that the name still holds it: once locked,
// no other run renames or removes it.
Verdict VerifyAtName(Host& host, const Opened& opened, const char* path,
                     const FileStatus& list, const FileStatus& target_file,
                     FileStatus* st) {
  // A lock taken twice on one open file fails on Windows.
  if (!opened.locked && host.Flock(opened.fd) != 0) {
    const bool held = errno == EWOULDBLOCK;
    // Another run came upon the new file before it was locked, and will
    // take it for a stale one and replace it: try again.
    if (opened.created) return held ? Verdict::kMoved : Verdict::kUnknown;
    // Another run's, if it is this user's regular file: worth waiting for.
    return held && host.Fstat(opened.fd, st) == 0 &&
                   st->kind == FileStatus::Kind::kRegular && st->owned &&
                   !SameFile(*st, list) && !SameFile(*st, target_file)
               ? Verdict::kBusy
               : Verdict::kForeign;
  }
  FileStatus named;
  if (host.Fstat(opened.fd, st) != 0) return Verdict::kUnknown;
  if (host.Lstat(path, &named) != 0 || !SameFile(named, *st)) {
    return Verdict::kMoved;
  }
  // A file with a second link, or another user's, may be read or written
  // by someone else; a stale copy from a killed run has neither.
  const bool ours = st->kind == FileStatus::Kind::kRegular &&
                    st->links == 1 && st->owned && !SameFile(*st, list) &&
                    !SameFile(*st, target_file);
  if (!ours) return Verdict::kForeign;
  if (opened.created) return Verdict::kOwn;
  // Whatever its mode: the run never writes it, it replaces it.
  return Verdict::kStale;
}

// Removes the access ACL of `fd`, if it has one.
bool DropAcl(Host& host, int fd) {
  return host.Fremovexattr(fd, ACCESS_LIST_ATTRIBUTE) == 0 ||
         errno == ENODATA || errno == ENOTSUP;
}

// Copies the `user.` attributes of `from` to `to`, which has none.
bool CopyUserAttributes(Host& host, int from, int to,
                        std::array<char, kAttributesSize>& value) {
  static std::array<char, kAttributesSize> names;  // the stack may be small
  const ssize_t listed = host.Flistxattr(from, names.data(), names.size());
  if (listed < 0) return errno == ENOTSUP;
  const char* const end = names.data() + listed;
  for (const char* name = names.data(); name < end;
       name += std::strlen(name) + 1) {
    if (std::strncmp(name, kUserPrefix, sizeof kUserPrefix - 1) != 0) continue;
    const ssize_t size = host.Fgetxattr(from, name, value.data(), value.size());
    if (size < 0 || host.Fsetxattr(to, name, value.data(), size) != 0) {
      return false;
    }
  }
  return true;
}

// Gives `to` the POSIX ACL of `from`, or none if `from` has none.
bool CopyAcl(Host& host, int from, int to,
             std::array<char, kAttributesSize>& value) {
  const ssize_t size =
      host.Fgetxattr(from, ACCESS_LIST_ATTRIBUTE, value.data(), value.size());
  if (size >= 0) {
    return host.Fsetxattr(to, ACCESS_LIST_ATTRIBUTE, value.data(), size) == 0;
  }
  if (errno != ENODATA && errno != ENOTSUP) return false;
  // A default ACL of the copy's directory gave it named entries, which the
  // list's mode would bring to life as the ACL's mask.
  return DropAcl(host, to);
}

// How ClaimName ended.
enum class Claim {
  kClaimed,
  kRefused,  // the name holds what is not the run's, or it failed
  kCannot,   // the copy cannot move there: nothing changed
  kAstray,   // the copy has a name the run did not give it: not moved
};

// ClaimTemp's work; with `from`, MoveTemp's, which moves the copy that
// `from` names to the name instead of creating a file there.
Claim ClaimName(Host& host, const char* path, const FileStatus& list,
                const FileStatus& target_file, TempFile* from, TempFile* temp) {
  const std::size_t length = std::strlen(path);
  if (length >= temp->path.size()) return Claim::kRefused;
  Patience patience(host);
  // The file another run holds at the name, as last seen: while it grows,
  // or another takes its place, the wait goes on.
  FileStatus awaited;
  bool awaiting = false;
  bool busy = false;
  // Tries since the last wait, of names that changed hands meanwhile.
  int quick = 0;
  for (;;) {
    if (busy || quick >= kClaimAttempts) {
      if (!patience.Wait()) return Claim::kRefused;
      quick = 0;
    }
    busy = false;
    ++quick;
    FileStatus st;
    {
      // The interrupts are held while the name may hold a file of the
      // run's that `temp` does not name yet; never while it waits.
      const InterruptsHeld held;
      const Opened opened = OpenAtName(host, path, from);
      if (opened.cannot) return Claim::kCannot;
      if (opened.astray) return Claim::kAstray;
      if (opened.gone) continue;
      if (opened.fd < 0) return Claim::kRefused;
      const Verdict verdict =
          VerifyAtName(host, opened, path, list, target_file, &st);
      if (from != nullptr && opened.created && verdict != Verdict::kOwn) {
        // Moved, but what lies at the name now is not the run's copy
        // alone: another file took the copy's name just before the move,
        // or the copy has a second name.
        const bool moved_ours = verdict != Verdict::kMoved;
        MoveBack(host, path, opened.fd, moved_ours, from);
        return verdict == Verdict::kForeign || !moved_ours ? Claim::kAstray
                                                           : Claim::kRefused;
      }
      switch (verdict) {
        case Verdict::kOwn:
          // No one else's access rides along from the directory: a default
          // ACL there gave the new file named entries.
          if (from == nullptr && !DropAcl(host, opened.fd)) {
            (void)host.Unlink(path);
            (void)host.Close(opened.fd);
            return Claim::kRefused;
          }
          std::memcpy(temp->path.data(), path, length + 1);
          temp->fd = opened.fd;
          temp->device = st.device;
          temp->named = 1;
          return Claim::kClaimed;
        case Verdict::kStale: {
          // Locked, so no other run is using it: it goes, and a new file
          // takes its name, which no one else can have open.
          const bool removed = host.Unlink(path) == 0;
          (void)host.Close(opened.fd);
          if (!removed) return Claim::kRefused;
          continue;
        }
        case Verdict::kMoved:
          (void)host.Close(opened.fd);
          continue;
        case Verdict::kForeign:
          // What this run created, holds locked and found at the name (with
          // a second link, say) is its own to remove.
          if (opened.created) (void)host.Unlink(path);
          (void)host.Close(opened.fd);
          return Claim::kRefused;
        case Verdict::kUnknown:
          (void)host.Close(opened.fd);
          return Claim::kRefused;
        case Verdict::kBusy:
          (void)host.Close(opened.fd);
          busy = true;
          break;
      }
    }
    if (!awaiting || !SameFile(st, awaited) || st.size != awaited.size ||
        st.modified != awaited.modified) {
      patience.Restart();
    }
    awaited = st;
    awaiting = true;
  }
}

}  // namespace

bool ClaimTemp(Host& host, const char* path, const FileStatus& list,
               const FileStatus& target_file, TempFile* temp) {
  return ClaimName(host, path, list, target_file, nullptr, temp) ==
         Claim::kClaimed;
}

MoveResult MoveTemp(Host& host, TempFile* temp, const char* path,
                    const FileStatus& list, const FileStatus& target_file,
                    TempFile* moved) {
  switch (ClaimName(host, path, list, target_file, temp, moved)) {
    case Claim::kClaimed:
      return MoveResult::kMoved;
    case Claim::kCannot:
      return MoveResult::kCannot;
    case Claim::kAstray:
      return MoveResult::kAstray;
    case Claim::kRefused:
      break;
  }
  return MoveResult::kRefused;
}

bool SealTemp(Host& host, int list_fd, const FileStatus& list,
              TempFile* temp) {
  // Owner and group only where the process may set them, as sed -i does.
  if (host.Fchown(temp->fd, list.owner, list.group) != 0) {
    (void)host.Fchown(temp->fd, Host::kKeep, list.group);
  }
  // A group the copy could not be given gets none of the list's group's
  // access: it is the runner's own group, which had none. The mode's
  // group bits are the ACL's mask where it has one, so this clears the
  // whole group class.
  FileStatus given;
  if (host.Fstat(temp->fd, &given) != 0) return false;
  const std::uint32_t mode =
      given.group == list.group ? list.mode : list.mode & ~std::uint32_t{070};
  // The attributes go before the mode, which may take away the owner's
  // right to write them; the mode comes last, since setting an ACL or an
  // owner clears the set-id bits.
  static std::array<char, kAttributesSize> value;  // the stack may be small
  if (!CopyUserAttributes(host, list_fd, temp->fd, value) ||
      !CopyAcl(host, list_fd, temp->fd, value) ||
      host.Fchmod(temp->fd, mode) != 0 || host.Fsync(temp->fd) != 0) {
    return false;
  }
  temp->lock_fd = host.Dup(temp->fd);
  if (temp->lock_fd < 0) return false;
  const int fd = temp->fd;
  temp->fd = -1;
  return host.Close(fd) == 0;
}

RenameResult RenameTemp(Host& host, TempFile* temp, const char* to) {
  const InterruptsHeld held;
  // Only the run's own copy is renamed: the name must still hold it.
  FileStatus own;
  FileStatus named;
  if (host.Fstat(temp->reader(), &own) != 0 ||
      host.Lstat(temp->path.data(), &named) != 0 || !SameFile(own, named)) {
    return RenameResult::kFailed;
  }
  if (host.Rename(temp->path.data(), to) == 0) {
    temp->named = 0;
    return RenameResult::kDone;
  }
  return errno == EXDEV ? RenameResult::kOtherFileSystem
                        : RenameResult::kFailed;
}

void RemoveTemp(Host& host, TempFile* temp) {
  {
    // Unlinked before it is closed: while the lock is held, no other run
    // takes the name; but someone who may write the directory can have put
    // a file of theirs there, which is not the run's to remove.
    const InterruptsHeld held;
    FileStatus own;
    FileStatus named;
    if (temp->named && host.Fstat(temp->reader(), &own) == 0 &&
        host.Lstat(temp->path.data(), &named) == 0 && SameFile(own, named)) {
      (void)host.Unlink(temp->path.data());
    }
    temp->named = 0;
  }
  KeepTemp(host, temp);
}

void KeepTemp(Host& host, TempFile* temp) {
  temp->named = 0;
  if (temp->fd >= 0) (void)host.Close(temp->fd);
  if (temp->lock_fd >= 0) (void)host.Close(temp->lock_fd);
  temp->fd = -1;
  temp->lock_fd = -1;
}

}  // namespace korvelan
