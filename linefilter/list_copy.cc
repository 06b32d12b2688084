#include "list_copy.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "host/interrupts.h"

namespace korvelan {
namespace {

// The error of the call that just failed: a host that set none says EIO.
int ErrorOrEio() { return errno != 0 ? errno : EIO; }

// The letters and digits of a copy's name.
constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kLetterCount = sizeof kLetters - 1;
static_assert(kLetterCount * kLetterCount * kLetterCount == COPY_SLOTS);

// Names taken, by other files or by other runs' cleanups, before a run
// gives up: with 36^3 names, only a directory full of them runs out.
constexpr int kCreateAttempts = 100;

// Linux's limits for the names of a file's attributes, and for one value.
constexpr std::size_t kAttributesSize = 64 * 1024;
constexpr char kUserPrefix[] = "user.";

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

// Whether the names in the directory `dir` may change: not where it is
// append-only or immutable (chattr +a, +i), where a copy could be made but
// neither renamed nor removed, and every run would leave one more.
// kNone, or why not.
CopyFailure NamesMayChange(Host& host, int dir) {
  std::uint32_t flags = 0;
  if (host.InodeFlags(dir, &flags) != 0) {
    // A file system without such attributes (tmpfs) keeps names as any.
    return errno == ENOTTY || errno == ENOTSUP ? CopyFailure::kNone
                                               : CopyFailure::kSystem;
  }
  if ((flags & INODE_IMMUTABLE) != 0) return CopyFailure::kImmutable;
  if ((flags & INODE_APPEND_ONLY) != 0) return CopyFailure::kAppendOnly;
  return CopyFailure::kNone;
}

// Removes the file `name` in `dir` if it is a copy that a killed run left
// (see RemoveLeftovers).
void RemoveIfLeftover(Host& host, int dir, const char* name) {
  const int look = host.Open(dir, name, kOpenLook | kOpenNoFollow);
  if (look < 0) return;
  FileStatus judged;
  const bool leftover = host.Fstat(look, &judged) == 0 &&
                        judged.kind == FileStatus::Kind::kRegular &&
                        judged.links == 1 && judged.owned;
  int fd = leftover ? host.Reopen(look, 0) : -1;
  if (leftover && fd < 0 && errno == ENOENT) {
    // No /proc: the name again, never through a link.
    fd = host.Open(dir, name, kOpenRead | kOpenNoFollow);
  }
  (void)host.Close(look);
  if (fd < 0) return;
  // Once locked, it is no live run's, and none can take it meanwhile: a
  // run that created it just now finds it gone and takes another name.
  FileStatus st;
  FileStatus named;
  if (host.Fstat(fd, &st) == 0 && SameFile(st, judged) && host.Flock(fd) == 0 &&
      host.Lstat(dir, name, &named) == 0 && SameFile(named, st)) {
    (void)host.Unlink(dir, name);
  }
  (void)host.Close(fd);
}

}  // namespace

bool IsCopyName(const char* name) {
  if (std::strncmp(name, COPY_PREFIX, sizeof COPY_PREFIX - 1) != 0)
    return false;
  const char* letters = name + sizeof COPY_PREFIX - 1;
  for (std::size_t i = 0; i < COPY_LETTERS; ++i) {
    if (letters[i] == '\0' ||
        std::memchr(kLetters, letters[i], kLetterCount) == nullptr) {
      return false;
    }
  }
  return letters[COPY_LETTERS] == '\0';
}

int CopySlot(const char* name) {
  if (!IsCopyName(name)) return -1;
  int slot = 0;
  for (const char* c = name + sizeof COPY_PREFIX - 1; *c != '\0'; ++c) {
    slot = slot * static_cast<int>(kLetterCount) +
           static_cast<int>(std::strchr(kLetters, *c) - kLetters);
  }
  return slot;
}

bool ListCopy::PickName() {
  std::array<unsigned char, COPY_LETTERS> random;
  if (host_.Random(random.data(), random.size()) != 0) return false;
  std::memcpy(name_.name.data(), COPY_PREFIX, sizeof COPY_PREFIX - 1);
  for (std::size_t i = 0; i < COPY_LETTERS; ++i) {
    name_.name[sizeof COPY_PREFIX - 1 + i] = kLetters[random[i] % kLetterCount];
  }
  name_.name[COPY_NAME_SIZE - 1] = '\0';
  return true;
}

bool ListCopy::StartPath(const char* folder, std::size_t* length) {
  // The folder's path and a separator, in the separators it has.
  *length = std::strlen(folder);
  if (*length + 1 + COPY_NAME_SIZE > name_.path.size()) {
    error_ = ENAMETOOLONG;
    return false;
  }
  std::memcpy(name_.path.data(), folder, *length);
  if (*length > 0 && !IsSeparator(folder[*length - 1])) {
    name_.path[(*length)++] = std::strchr(folder, '\\') != nullptr ? '\\' : '/';
  }
  return true;
}

bool ListCopy::Create() {
  failure_ = CopyFailure::kSystem;
  const int dir = list_.dir();
  std::size_t length = 0;
  if (!StartPath(list_.folder(), &length)) return false;
  failure_ = NamesMayChange(host_, dir);
  error_ = errno;
  if (failure_ != CopyFailure::kNone) return false;
  failure_ = CopyFailure::kSystem;
  name_.dir = dir;
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    if (!PickName()) {
      error_ = errno;
      return false;
    }
    std::memcpy(name_.path.data() + length, name_.name.data(), COPY_NAME_SIZE);
    {
      // Named before any handler can run.
      const InterruptsHeld held;
      fd_ = host_.Open(dir, name_.name.data(),
                       kOpenReadWrite | kOpenCreateNew | kOpenNoFollow);
      if (fd_ < 0) {
        if (errno == EEXIST) continue;
        error_ = errno;
        return false;
      }
      name_.named = 1;
    }
    // Another run's cleanup may have come upon the new file before it was
    // locked: it holds it now, or has removed it, and this run takes
    // another name. Where nothing can be locked, no cleanup removes it.
    if (host_.Flock(fd_) != 0 && errno == EWOULDBLOCK) {
      name_.named = 0;
      (void)host_.Close(fd_);
      fd_ = -1;
      continue;
    }
    if (!Named()) {
      name_.named = 0;
      (void)host_.Close(fd_);
      fd_ = -1;
      continue;
    }
    // No one else's access rides along from the directory: a default ACL
    // there gave the new file named entries.
    if (!DropAcl(host_, fd_)) {
      error_ = errno;
      Remove();
      return false;
    }
    failure_ = CopyFailure::kNone;
    return true;
  }
  failure_ = CopyFailure::kNamesTaken;
  return false;
}

bool ListCopy::Named() {
  FileStatus own;
  FileStatus named;
  return host_.Fstat(fd_, &own) == 0 &&
         host_.Lstat(name_.dir, name_.name.data(), &named) == 0 &&
         SameFile(own, named);
}

int ListCopy::Seal() {
  const FileStatus& list = list_.status();
  // Owner and group only where the process may set them, as sed -i does.
  if (host_.Fchown(fd_, list.owner, list.group) != 0) {
    (void)host_.Fchown(fd_, Host::kKeep, list.group);
  }
  // A group the copy could not be given gets none of the list's group's
  // access: it is the runner's own group, which had none. The mode's
  // group bits are the ACL's mask where it has one, so this clears the
  // whole group class.
  FileStatus given;
  if (host_.Fstat(fd_, &given) != 0) return ErrorOrEio();
  const std::uint32_t mode =
      given.group == list.group ? list.mode : list.mode & ~std::uint32_t{070};
  // The attributes go before the mode, which may take away the owner's
  // right to write them; the mode comes last, since setting an ACL or an
  // owner clears the set-id bits.
  static std::array<char, kAttributesSize> value;  // the stack may be small
  if (!CopyUserAttributes(host_, list_.reader(), fd_, value) ||
      !CopyAcl(host_, list_.reader(), fd_, value) ||
      host_.Fchmod(fd_, mode) != 0 || host_.Fsync(fd_) != 0) {
    return ErrorOrEio();
  }
  return 0;
}

bool ListCopy::Sync() { return host_.Fsync(fd_) == 0; }

int ListCopy::RenameOver(const char* to, bool keep_old) {
  // Only the run's own copy is renamed: its name must still hold it.
  if (!name_.named || !Named()) return EXDEV;
  // Kept under the copy's name, the old list can still be put back, if a
  // writer let in after the rename turns out to have edited it.
  const int done = host_.Rename(name_.dir, name_.name.data(), to, keep_old);
  if (done < 0) return ErrorOrEio();
  name_.named = 0;
  holds_old_ = done == 1;
  return 0;
}

void ListCopy::DropOld() {
  if (!holds_old_) return;
  holds_old_ = false;
  FileStatus old_list;
  FileStatus named;
  // Someone who may write the folder may have put a file of theirs there.
  if (host_.Fstat(list_.reader(), &old_list) == 0 &&
      host_.Lstat(name_.dir, name_.name.data(), &named) == 0 &&
      SameFile(old_list, named)) {
    (void)host_.Unlink(name_.dir, name_.name.data());
  }
}

bool ListCopy::TakeBack(const char* to) {
  if (!holds_old_) return false;
  FileStatus old_list;
  FileStatus named;
  FileStatus copy;
  FileStatus at_to;
  // The old list over the copy, as long as both are where they were put.
  if (host_.Fstat(list_.reader(), &old_list) != 0 ||
      host_.Lstat(name_.dir, name_.name.data(), &named) != 0 ||
      !SameFile(old_list, named) || host_.Fstat(fd_, &copy) != 0 ||
      host_.Lstat(name_.dir, to, &at_to) != 0 || !SameFile(copy, at_to) ||
      host_.Rename(name_.dir, name_.name.data(), to, false) < 0) {
    return false;
  }
  holds_old_ = false;
  return true;
}

bool ListCopy::KeepOthersOff() {
  if (others_off_ < 0) {
    others_off_ = host_.Lease(fd_, LEASE_WRITE);
    opened_by_others_ = others_off_ < 0 && errno == EAGAIN;
  }
  return others_off_ >= 0;
}

void ListCopy::LetOthersIn() {
  if (others_off_ < 0) return;
  (void)host_.EndLease(others_off_);
  (void)host_.Close(others_off_);
  others_off_ = -1;
}

void ListCopy::Remove() {
  LetOthersIn();
  DropOld();
  {
    // Unlinked before it is closed: while the lock is held, no other run's
    // cleanup takes it; but someone who may write the directory can have
    // put a file of theirs at the name, which is not the run's to remove.
    const InterruptsHeld held;
    if (name_.named && Named()) {
      (void)host_.Unlink(name_.dir, name_.name.data());
    }
    name_.named = 0;
  }
  if (fd_ >= 0) (void)host_.Close(fd_);
  fd_ = -1;
}

void RemoveLeftovers(Host& host, int dir) {
  DIR* const listing = host.Opendir(dir);
  if (listing == nullptr) return;
  for (;;) {
    const struct dirent* entry = host.Readdir(listing);
    if (entry == nullptr) break;
    if (!IsCopyName(entry->d_name)) continue;
    std::array<char, COPY_NAME_SIZE> name;
    std::memcpy(name.data(), entry->d_name, name.size());
    RemoveIfLeftover(host, dir, name.data());
  }
  (void)host.Closedir(listing);
}

}  // namespace korvelan
