#include "list_file.h"

#include <cstring>

#include "text_stream.h"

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

ListFile::~ListFile() {
  Release();
  CloseIfOpen(host_, &dir_);
}

bool ListFile::Open(const char* path) {
  if (!OpenDirectory(path)) return false;
  if (OpenLocked()) return true;
  CloseIfOpen(host_, &dir_);
  return false;
}

bool ListFile::OpenUnlocked(const char* path) {
  if (!OpenDirectory(path)) return false;
  OpenFailure why;
  reader_ =
      OpenSettled(host_, dir_, name_, &status_, &why, kOpenKeepAccessTime);
  if (reader_ >= 0) {
    seen_ = status_;
    return true;
  }
  CloseIfOpen(host_, &dir_);
  return false;
}

bool ListFile::OpenDirectory(const char* path) {
  const std::size_t length = DirectoryLength(path);
  const char* const given = path + length;
  const std::size_t name_length = std::strlen(given);
  if (name_length == 0 || name_length >= name_buffer_.size()) return false;
  std::memcpy(name_buffer_.data(), given, name_length + 1);
  name_ = name_buffer_.data();
  std::array<char, PATH_SIZE> dir_path;
  if (length == 0) {
    std::memcpy(dir_path.data(), ".", 2);
  } else {
    if (length >= dir_path.size()) return false;
    std::memcpy(dir_path.data(), path, length);
    dir_path[length] = '\0';
  }
  dir_ = host_.Open(HERE, dir_path.data(), kOpenRead | kOpenDirectory);
  if (dir_ < 0) return false;
  FileStatus named;
  std::array<char, NAME_SIZE> found;
  if (host_.Lstat(dir_, name_, &named) != 0 && errno == ENOENT &&
      MatchIgnoringCase(host_, dir_, name_, &found) == 1) {
    std::memcpy(name_buffer_.data(), found.data(), found.size());
  }
  return true;
}

bool ListFile::Reopen() {
  Release();
  lock_wait_->Restart();
  return OpenLocked();
}

bool ListFile::OpenLocked() {
  if (!lock_wait_) lock_wait_.emplace(host_);
  Patience& patience = *lock_wait_;
  FileStatus seen;
  if (host_.Glance(dir_, name_, &seen) != 0) seen = FileStatus{};
  // Set once the run has waited out its patience: it goes on without.
  bool unlocked = false;
  for (;;) {
    // Where the host locks by name, before the list is opened.
    ListLock lock;
    if (!unlocked) lock = host_.LockList(dir_, name_, -1);
    OpenFailure why = OpenFailure::kNone;
    int fd = -1;
    if (lock.state != ListLock::State::kHeld) {
      fd = OpenRegular(host_, dir_, name_, &status_, &why);
      if (fd < 0) {
        CloseIfOpen(host_, &lock.fd);
        // The name took another file just as it was opened: look again in
        // a moment, within the patience, so that no one can keep the run
        // busy for good.
        if (why == OpenFailure::kMoved && patience.Wait()) continue;
        return false;
      }
      // Where the host locks the open list.
      if (lock.state == ListLock::State::kWhenOpen) {
        lock = host_.LockList(dir_, name_, fd);
      }
    }
    switch (lock.state) {
      case ListLock::State::kHeld:
        CloseIfOpen(host_, &fd);
        unlocked = !AwaitHolder(&seen);
        continue;
      case ListLock::State::kReplaced:
        // The run before put a new list at the name: its turn is over. A
        // name that keeps changing hands is not waited for without end.
        CloseIfOpen(host_, &fd);
        patience.Restart();
        unlocked = patience.Over();
        continue;
      case ListLock::State::kTaken:
      case ListLock::State::kNone:
      case ListLock::State::kWhenOpen:
        break;
    }
    reader_ = fd;
    lock_ = lock.fd;
    // The list as it is now: it may have been written while it was locked.
    if (host_.Fstat(reader_, &status_) != 0) {
      Release();
      return false;
    }
    seen_ = status_;
    return true;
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

ListState ListFile::Look(const Digest& digest) {
  FileStatus now;
  FileStatus named;
  if (host_.Stat(dir_, name_, &named) != 0) return ListState::kChanged;
  if (reader_ < 0) {
    return SameState(named, seen_) && named.size == digest.size()
               ? ListState::kAsRead
               : ListState::kChanged;
  }
  if (host_.Fstat(reader_, &now) != 0 || !SameFile(now, named) ||
      now.size < digest.size()) {
    return ListState::kChanged;
  }
  if (SameState(now, seen_)) {
    return now.size == digest.size() ? ListState::kAsRead : ListState::kGrown;
  }
  // Touched since: the bytes read must be as they were. `now` is the status
  // from before they are read again, so that a change meanwhile shows at
  // the next look.
  if (!StillRead(host_, reader_, digest)) return ListState::kChanged;
  seen_ = now;
  return ListState::kGrown;
}

void ListFile::CloseReader() { CloseIfOpen(host_, &reader_); }

void ListFile::Release() {
  CloseIfOpen(host_, &reader_);
  CloseIfOpen(host_, &lock_);
}

}  // namespace korvelan
