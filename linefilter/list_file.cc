#include "list_file.h"

#include <cerrno>
#include <cstring>

#include "list_copy.h"
#include "text/text_stream.h"

namespace korvelan {
namespace {

// Closes *fd if it is open.
void CloseIfOpen(Host& host, int* fd) {
  if (*fd >= 0) (void)host.Close(*fd);
  *fd = -1;
}

// Whether the first `digest.size()` bytes of the file `fd` reads are still
// those that `digest` was taken of.
bool StillRead(Host& host, int fd, const Digest& digest) {
  // Static, as every block of the run: the stack may be small.
  static std::array<char, BLOCK_SIZE> block;
  Digest again;
  while (again.size() < digest.size()) {
    const std::int64_t left = digest.size() - again.size();
    const std::size_t want = left < static_cast<std::int64_t>(block.size())
                                 ? static_cast<std::size_t>(left)
                                 : block.size();
    const ssize_t n = host.Pread(fd, block.data(), want, again.size());
    if (n <= 0) return false;  // shorter, or unreadable
    again.Add(block.data(), static_cast<std::size_t>(n));
  }
  return again == digest;
}

}  // namespace

bool LooksLikeArchiveOrProgram(std::string_view head) {
  const auto starts = [&](std::size_t at, std::string_view signature) {
    return head.size() >= at + signature.size() &&
           head.compare(at, signature.size(), signature) == 0;
  };
  // LHA's method, "-lh5-" and the like, at byte 2.
  const bool lha = head.size() >= 7 && starts(2, "-l") &&
                   (head[4] == 'h' || head[4] == 'z') && head[6] == '-';
  const bool nul = head.find('\0') != std::string_view::npos;
  // A ZIP's first entry, or the end of an empty one, or a split one's mark.
  const bool zip = starts(0, "PK\x03\x04") || starts(0, "PK\x05\x06") ||
                   starts(0, "PK\x07\x08");
  return zip || starts(0, "\x60\xea") || starts(0, "Rar!\x1a\x07") ||
         starts(0, "7z\xbc\xaf\x27\x1c") || starts(0, "\x1f\x8b") ||
         starts(0,
                "\x7f"
                "ELF") ||
         ((starts(0, "MZ") || starts(0, "ZM") || lha) && nul);
}

bool ListFile::IsArchiveOrProgram() {
  std::array<char, HEAD_SIZE> head;
  std::size_t got = 0;
  while (got < head.size()) {
    const ssize_t n =
        host_.Pread(reader_, head.data() + got, head.size() - got, got);
    if (n <= 0) break;  // a read that fails is the run's to tell
    got += static_cast<std::size_t>(n);
  }
  return LooksLikeArchiveOrProgram(std::string_view(head.data(), got));
}

ListFile::~ListFile() {
  Release();
  CloseIfOpen(host_, &dir_);
  CloseIfOpen(host_, &given_dir_);
}

ListOpen ListFile::Open(const char* path) {
  if (!OpenDirectory(path)) return ListOpen::kRefused;
  const ListOpen opened = OpenLocked();
  if (opened != ListOpen::kOpened) CloseIfOpen(host_, &dir_);
  return opened;
}

bool ListFile::OpenUnlocked(const char* path) {
  if (!OpenDirectory(path)) return false;
  reader_ = OpenSettled(host_, dir_, name_, &status_, &trouble_.why,
                        kOpenKeepAccessTime);
  if (reader_ >= 0) {
    verified_ = status_;
    return true;
  }
  trouble_.error = errno;
  CloseIfOpen(host_, &dir_);
  return false;
}

void ListFile::NoteWhyNoName(const char* path) {
  // A folder's name with its separator, as tab completion gives it; the
  // status only picks the reason, as the system would give it.
  FileStatus st;
  if (host_.Stat(HERE, path, &st) != 0) {
    trouble_.error = errno;
  } else if (st.kind == FileStatus::Kind::kDirectory) {
    trouble_.why = OpenFailure::kFolder;
  } else {
    trouble_.error = ENOTDIR;
  }
}

bool ListFile::OpenDirectory(const char* path) {
  trouble_ = OpenTrouble{};
  trouble_.why = OpenFailure::kRefused;
  const std::size_t length = DirectoryLength(path);
  const char* const given = path + length;
  const std::size_t name_length = std::strlen(given);
  if (name_length == 0 && path[0] != '\0') {
    NoteWhyNoName(path);
    return false;
  }
  if (name_length == 0 || name_length >= name_buffer_.size() ||
      length >= folder_.size()) {
    trouble_.error = name_length == 0 ? ENOENT : ENAMETOOLONG;
    return false;
  }
  std::memcpy(name_buffer_.data(), given, name_length + 1);
  name_ = name_buffer_.data();
  std::array<char, PATH_SIZE> dir_path;
  if (length == 0) {
    std::memcpy(dir_path.data(), ".", 2);
    if (host_.CurrentDirectory(folder_.data(), folder_.size()) != 0) {
      std::memcpy(folder_.data(), ".", 2);
    }
  } else {
    std::memcpy(dir_path.data(), path, length);
    dir_path[length] = '\0';
    // The folder as named, without the separator at its end but a root's.
    std::size_t shown = length;
    while (shown > 1 && IsSeparator(path[shown - 1]) &&
           shown > RootLength(path)) {
      --shown;
    }
    std::memcpy(folder_.data(), path, shown);
    folder_[shown] = '\0';
  }
  dir_ = host_.Open(HERE, dir_path.data(), kOpenRead | kOpenDirectory);
  if (dir_ < 0) {
    trouble_.error = errno;
    trouble_.why =
        errno == ENOENT ? OpenFailure::kMissing : OpenFailure::kRefused;
    return false;
  }
  FileStatus named;
  if (host_.Lstat(dir_, name_, &named) != 0 && errno == ENOENT) {
    trouble_.matches = MatchIgnoringCase(host_, dir_, name_, &trouble_.first,
                                         &trouble_.second);
    if (trouble_.matches == 1) {
      std::memcpy(name_buffer_.data(), trouble_.first.data(),
                  trouble_.first.size());
    }
  }
  return true;
}

ListOpen ListFile::Reopen() {
  Release();
  // A link is followed anew: it may lead elsewhere by now.
  if (given_dir_ >= 0) {
    CloseIfOpen(host_, &dir_);
    dir_ = given_dir_;
    given_dir_ = -1;
    std::memcpy(name_buffer_.data(), given_name_.data(), given_name_.size());
    folder_ = given_folder_;
  }
  lock_wait_->Restart();
  return OpenLocked();
}

void ListFile::FollowTo(OpenedAt* at) {
  if (at->dir < 0) return;
  FileStatus followed;
  FileStatus here;
  const bool same = host_.Fstat(at->dir, &followed) == 0 &&
                    host_.Fstat(dir_, &here) == 0 && SameFile(followed, here) &&
                    std::strcmp(at->name.data(), name_) == 0;
  if (same) {
    CloseIfOpen(host_, &at->dir);
    return;
  }
  if (given_dir_ < 0) {
    if (std::strlen(name_) >= given_name_.size()) {
      CloseIfOpen(host_, &at->dir);
      return;
    }
    given_dir_ = dir_;
    std::memcpy(given_name_.data(), name_, std::strlen(name_) + 1);
    given_folder_ = folder_;
  } else {
    CloseIfOpen(host_, &dir_);
  }
  dir_ = at->dir;
  at->dir = -1;
  std::memcpy(name_buffer_.data(), at->name.data(), at->name.size());
  // Its path, for the messages and (on Windows) the copy's interrupt.
  if (host_.PathOf(dir_, folder_.data(), folder_.size()) != 0) {
    folder_ = given_folder_;
  }
}

ListFile::Try ListFile::OpenOnce(bool unlocked, Patience& patience,
                                 ListLock* lock, int* fd) {
  // Where the host locks by name, before the list is opened.
  if (!unlocked) *lock = host_.LockList(dir_, name_, -1);
  if (lock->state == ListLock::State::kHeld) return Try::kOpened;
  OpenFailure why = OpenFailure::kNone;
  OpenedAt at;
  *fd = OpenRegular(host_, dir_, name_, &status_, &why, 0, &at);
  if (*fd < 0) {
    trouble_.why = why;
    trouble_.error = errno;
    CloseIfOpen(host_, &lock->fd);
    // The name took another file just as it was opened: look again in a
    // moment, within the patience, so that no one can keep the run busy
    // for good.
    if (why != OpenFailure::kMoved) return Try::kRefused;
    if (patience.Wait()) return Try::kAgain;
    // Another run's lease on the new list it completes with what a board
    // appended (Host::Lease) is a live run's hold: waited for as long as
    // the overall bound lets it, even where that run was stopped.
    if (trouble_.error != EWOULDBLOCK) return Try::kRefused;
    return patience.WaitOverall() ? Try::kAgain : Try::kBeingFiltered;
  }
  FollowTo(&at);
  // Where the host locks the open list.
  if (lock->state == ListLock::State::kWhenOpen) {
    *lock = host_.LockList(dir_, name_, *fd);
  }
  return Try::kOpened;
}

ListOpen ListFile::Keep(int fd, int lock_fd) {
  reader_ = fd;
  lock_ = lock_fd;
  // The list as it is now: it may have been written while it was locked.
  if (host_.Fstat(reader_, &status_) != 0) {
    trouble_.why = OpenFailure::kRefused;
    trouble_.error = errno;
    Release();
    return ListOpen::kRefused;
  }
  verified_ = status_;
  return ListOpen::kOpened;
}

ListOpen ListFile::OpenLocked() {
  if (!lock_wait_) lock_wait_.emplace(host_);
  Patience& patience = *lock_wait_;
  FileStatus seen;
  if (host_.Glance(dir_, name_, &seen) != 0) seen = FileStatus{};
  // Set once the run has waited out its patience: it goes on without.
  bool unlocked = false;
  for (;;) {
    ListLock lock;
    int fd = -1;
    const Try tried = OpenOnce(unlocked, patience, &lock, &fd);
    if (tried == Try::kAgain) continue;
    if (tried == Try::kRefused) return ListOpen::kRefused;
    if (tried == Try::kBeingFiltered) return ListOpen::kBeingFiltered;
    switch (lock.state) {
      case ListLock::State::kHeld:
        // A reader's lock is waited for within the patience, a live run's
        // for as long as the overall bound lets it.
        if (!AwaitHolder(&seen)) {
          if (!ClaimedByAnother(fd)) {
            unlocked = true;
          } else if (patience.OverallSpent()) {
            CloseIfOpen(host_, &fd);
            return ListOpen::kBeingFiltered;
          } else {
            patience.Restart();
          }
        }
        CloseIfOpen(host_, &fd);
        continue;
      case ListLock::State::kReplaced:
        // The run before put a new list at the name: its turn is over. A
        // name that keeps changing hands is not waited for without end.
        CloseIfOpen(host_, &fd);
        patience.Restart();
        unlocked = patience.OverallSpent();
        continue;
      case ListLock::State::kTaken:
      case ListLock::State::kNone:
      case ListLock::State::kWhenOpen:
        break;
    }
    // A run that went on without the lock (a reader held it) may be
    // filtering the list: its turn comes first, lock or no lock.
    if (ClaimedByAnother(fd)) {
      CloseIfOpen(host_, &lock.fd);
      CloseIfOpen(host_, &fd);
      if (!AwaitRun()) return ListOpen::kBeingFiltered;
      continue;
    }
    return Keep(fd, lock.fd);
  }
}

bool ListFile::AwaitHolder(FileStatus* seen) {
  // A list that the holder replaced or changed is another turn: the
  // patience counts from it.
  FileStatus now;
  if (host_.Glance(dir_, name_, &now) == 0 && !SameState(now, *seen)) {
    lock_wait_->Restart();
    *seen = now;
  }
  return lock_wait_->Wait();
}

bool ListFile::AwaitRun() { return lock_wait_->WaitOverall(); }

int ListFile::FirstOtherClaim(int fd, int own_slot) {
  // Every live run holds its copy beside the list, which only one who may
  // write the list's folder can make, and claims the list for it. A claim
  // that cannot be asked about was not made either.
  DIR* const listing = host_.Opendir(dir_);
  if (listing == nullptr) return -1;
  int first = -1;
  for (;;) {
    const struct dirent* entry = host_.Readdir(listing);
    if (entry == nullptr) break;
    const int slot = CopySlot(entry->d_name);
    // Windows tells no process's claim from another's.
    if (slot < 0 || slot == own_slot || (first >= 0 && slot >= first)) {
      continue;
    }
    FileStatus copy;
    if (host_.Lstat(dir_, entry->d_name, &copy) == 0 &&
        copy.kind == FileStatus::Kind::kRegular &&
        host_.Claimed(dir_, name_, fd, slot) == 1) {
      first = slot;
    }
  }
  (void)host_.Closedir(listing);
  return first;
}

ListFile::Rivals ListFile::RivalsOf(const char* copy_name) {
  const int own = CopySlot(copy_name);
  const int first = FirstOtherClaim(reader_, own);
  if (first < 0) return Rivals::kNone;
  return first < own ? Rivals::kEarlier : Rivals::kLater;
}

void ListFile::Claim(const char* copy_name) {
  CloseIfOpen(host_, &claim_);
  claim_ = host_.Claim(dir_, name_, reader_, CopySlot(copy_name));
}

bool ListFile::NamesWhatWasRead(std::int64_t read, FileStatus* now) {
  FileStatus named;
  return host_.Stat(dir_, name_, &named) == 0 &&
         host_.Fstat(reader_, now) == 0 && SameFile(*now, named) &&
         now->size >= read;
}

ListState ListFile::CompareStatus(const Digest& digest) {
  FileStatus now;
  if (!NamesWhatWasRead(digest.size(), &now)) return ListState::kChanged;
  return now.size == digest.size() ? ListState::kAsRead : ListState::kGrown;
}

ListState ListFile::Settle(const Digest& digest) {
  FileStatus now;
  if (!NamesWhatWasRead(digest.size(), &now)) return ListState::kChanged;
  if (!SameState(now, verified_)) {
    // Touched since: the bytes read must be as they were. `now` is the
    // status from before they are read again, so that a change meanwhile
    // shows at the next look.
    if (!StillRead(host_, reader_, digest)) return ListState::kChanged;
    verified_ = now;
  }
  return now.size == digest.size() ? ListState::kAsRead : ListState::kGrown;
}

Writers ListFile::KeepWritersOff() {
  if (lease_ >= 0) return Writers::kKeptOff;
  // Another program that holds the list open for writing is waited for,
  // as a run is: it may be appending an upload.
  Patience writers(host_);
  for (;;) {
    lease_ = host_.Lease(reader_, LEASE_READ);
    if (lease_ >= 0) return Writers::kKeptOff;
    if (errno != EAGAIN) return Writers::kNoLease;
    if (!writers.WaitOverall()) return Writers::kStaying;
  }
}

bool ListFile::WriterWaiting() {
  return lease_ >= 0 && host_.LeaseIntact(lease_) != 1;
}

Writers ListFile::LetWritersThrough() {
  if (lease_ < 0) return Writers::kNoLease;
  // The descriptor stays: the next lease is taken from it, and on Linux it
  // reads what the writers appended, even once a new list has the name.
  (void)host_.EndLease(lease_);
  const int ended = lease_;
  lease_ = -1;
  Patience writers(host_);
  Writers outcome = Writers::kKeptOff;
  for (;;) {
    lease_ = host_.Lease(ended, LEASE_READ);
    if (lease_ >= 0) break;
    if (errno != EAGAIN) {
      outcome = Writers::kNoLease;
      break;
    }
    if (!writers.WaitOverall()) {
      outcome = Writers::kStaying;
      break;
    }
  }
  (void)host_.Close(ended);
  return outcome;
}

void ListFile::EndLease() {
  if (lease_ < 0) return;
  (void)host_.EndLease(lease_);
  CloseIfOpen(host_, &lease_);
}

bool ListFile::WrittenSinceSettled() {
  FileStatus now;
  return host_.Fstat(reader_, &now) != 0 || !SameState(now, verified_);
}

bool ListFile::Holds(std::int64_t size) {
  FileStatus now;
  return host_.Fstat(reader_, &now) == 0 && now.size >= size;
}

bool ListFile::StillAsRead(const Digest& digest) {
  FileStatus now;
  if (host_.Fstat(reader_, &now) != 0) return false;
  if (SameState(now, verified_)) return true;
  return now.size >= digest.size() && StillRead(host_, reader_, digest);
}

void ListFile::Release() {
  EndLease();
  CloseIfOpen(host_, &reader_);
  CloseIfOpen(host_, &claim_);
  CloseIfOpen(host_, &lock_);
}

}  // namespace korvelan
