#include "list_file.h"

#include "patience.h"
#include "trusted_open.h"

namespace korvelan {
namespace {

// Closes *fd if it is open.
void CloseIfOpen(Host& host, int* fd) {
  if (*fd >= 0) (void)host.Close(*fd);
  *fd = -1;
}

// What a waiting run sees of the list, to tell whether another run has
// replaced it meanwhile.
class Watch {
 public:
  explicit Watch(Host& host, const char* path) : host_(host), path_(path) {
    seen_ok_ = host_.Glance(path_, &seen_) == 0;
  }
  // Whether the list has moved on since the last look. A glance that shows
  // the file's identity (POSIX) tells a new list from a list written in
  // place, which is no other run's doing; one that does not (Windows) tells
  // only that size or time changed.
  bool MovedOn() {
    FileStatus now;
    if (host_.Glance(path_, &now) != 0) return false;
    const bool moved =
        !seen_ok_ || (now.id != 0 ? !SameFile(now, seen_)
                                  : now.size != seen_.size ||
                                        now.modified != seen_.modified);
    seen_ = now;
    seen_ok_ = true;
    return moved;
  }

 private:
  Host& host_;
  const char* path_;
  FileStatus seen_;
  bool seen_ok_;
};

}  // namespace

bool OpenList(Host& host, const char* path, ListFile* list) {
  Patience patience(host);
  Watch watch(host, path);
  // Set once the run has waited out its patience: it goes on without.
  bool unlocked = false;
  for (;;) {
    // Where the host locks by name, before the list is opened.
    ListLock lock;
    if (!unlocked) lock = host.LockList(path, -1);
    FileStatus opened;
    OpenFailure why = OpenFailure::kNone;
    int fd = -1;
    if (lock.state != ListLock::State::kHeld) {
      fd = OpenRegular(host, path, &opened, &why);
      if (fd < 0) {
        CloseIfOpen(host, &lock.fd);
        // The path took another file just as it was opened: look again in
        // a moment, within the patience, so that no one can keep the run
        // busy for good.
        if (why == OpenFailure::kMoved && patience.Wait()) continue;
        return false;
      }
      // Where the host locks the open list.
      if (lock.state == ListLock::State::kWhenOpen) {
        lock = host.LockList(path, fd);
      }
    }
    switch (lock.state) {
      case ListLock::State::kHeld:
        CloseIfOpen(host, &fd);
        if (watch.MovedOn()) patience.Restart();
        unlocked = !patience.Wait();
        continue;
      case ListLock::State::kReplaced:
        // The run before put a new list at the path: its turn is over.
        CloseIfOpen(host, &fd);
        patience.Restart();
        continue;
      case ListLock::State::kTaken:
      case ListLock::State::kNone:
      case ListLock::State::kWhenOpen:
        break;
    }
    list->fd = fd;
    list->lock = lock.fd;
    list->keep_fd = host.Dup(fd);
    // The list as it is now: it may have been written while it was locked.
    if (list->keep_fd < 0 || host.Fstat(fd, &list->st) != 0) {
      ReleaseList(host, list);
      return false;
    }
    return true;
  }
}

bool ListStillThere(Host& host, const char* path, ListFile* list) {
  FileStatus now;
  const bool same = host.Stat(path, &now) == 0 && SameFile(now, list->st) &&
                    now.size == list->st.size &&
                    now.modified == list->st.modified &&
                    now.changed == list->st.changed;
  CloseIfOpen(host, &list->fd);
  CloseIfOpen(host, &list->keep_fd);
  return same;
}

void ReleaseList(Host& host, ListFile* list) {
  CloseIfOpen(host, &list->fd);
  CloseIfOpen(host, &list->keep_fd);
  CloseIfOpen(host, &list->lock);
}

}  // namespace korvelan
