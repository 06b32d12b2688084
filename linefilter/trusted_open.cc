#include "trusted_open.h"

#include <cstring>

#include "patience.h"

namespace korvelan {
namespace {

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualIgnoringAsciiCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (Lower(*a) != Lower(*b)) return false;
  }
  return *a == *b;
}

// Closes `fd` and fails as `why` says, errno as it was.
int Fail(Host& host, int fd, OpenFailure why, OpenFailure* out) {
  const int error = errno;
  if (fd >= 0) (void)host.Close(fd);
  errno = error;
  *out = why;
  return -1;
}

// How a look that failed with `error` fails the open.
OpenFailure LookFailure(int error) {
  return error == ENOENT ? OpenFailure::kMissing : OpenFailure::kRefused;
}

// The owner that every link of a chain met so far belongs to, where it is
// neither the run's user's nor the system's: the file the chain ends at
// must be theirs, as Linux follows links in sticky directories
// (fs.protected_symlinks). Anyone else's link could make a run, even
// root's, read what its owner may not, and show it in the lines the run
// removes or copies.
class LinkJudge {
 public:
  // False for a link of a second such owner: no file is both's.
  bool Meet(const FileStatus& link) {
    if (link.owned || link.owned_by_system) return true;
    if (bound_ && owner_ != link.owner_id) return false;
    bound_ = true;
    owner_ = link.owner_id;
    return true;
  }
  bool Allows(const FileStatus& file) const {
    return !bound_ || file.owner_id == owner_;
  }

 private:
  bool bound_ = false;
  std::uint64_t owner_ = 0;
};

// The path still to walk, kept at the end of a fixed buffer, so that a
// link's target takes the link's place in front of what follows it. What
// is left after a component starts with a separator, if anything is.
class PendingPath {
 public:
  // False (errno ENAMETOOLONG) where `path` does not fit.
  bool Reset(const char* path) {
    const std::size_t length = std::strlen(path);
    if (length > kEnd) {
      errno = ENAMETOOLONG;
      return false;
    }
    start_ = kEnd - length;
    std::memcpy(buffer_.data() + start_, path, length + 1);
    return true;
  }
  // Takes the next component into *name: false where only separators are
  // left, or (errno ENAMETOOLONG) where it is no name.
  bool Next(std::array<char, NAME_SIZE>* name) {
    while (start_ < kEnd && IsSeparator(buffer_[start_])) ++start_;
    std::size_t end = start_;
    while (end < kEnd && !IsSeparator(buffer_[end])) ++end;
    const std::size_t length = end - start_;
    if (length == 0 || length >= name->size()) {
      errno = length == 0 ? ENOENT : ENAMETOOLONG;
      return false;
    }
    std::memcpy(name->data(), buffer_.data() + start_, length);
    (*name)[length] = '\0';
    start_ = end;
    return true;
  }
  // Whether a separator follows the component taken last.
  bool Slashed() const { return start_ < kEnd; }
  // Whether nothing but separators follows it.
  bool Last() const {
    for (std::size_t i = start_; i < kEnd; ++i) {
      if (!IsSeparator(buffer_[i])) return false;
    }
    return true;
  }
  // Puts the target of the link that `link` looks at in front of the
  // rest; false, errno set, where it is empty or does not fit.
  bool Prepend(Host& host, int link) {
    const ssize_t n = host.Readlink(link, "", buffer_.data(), start_);
    if (n < 0) return false;
    const auto length = static_cast<std::size_t>(n);
    // A target that fills the room may have been cut short.
    if (length == 0 || length >= start_ ||
        std::memchr(buffer_.data(), '\0', length) != nullptr) {
      errno = length == 0 ? ENOENT : ENAMETOOLONG;
      return false;
    }
    start_ -= length;
    std::memmove(buffer_.data() + start_, buffer_.data(), length);
    return true;
  }
  // Takes the root that the rest starts from into *root, if it is
  // absolute (*absolute); false (errno ENAMETOOLONG) where it is too long.
  bool TakeRoot(std::array<char, NAME_SIZE>* root, bool* absolute) {
    const std::size_t length = RootLength(buffer_.data() + start_);
    *absolute = length > 0;
    if (length >= root->size()) {
      errno = ENAMETOOLONG;
      return false;
    }
    std::memcpy(root->data(), buffer_.data() + start_, length);
    (*root)[length] = '\0';
    start_ += length;
    return true;
  }

 private:
  static constexpr std::size_t kEnd = PATH_SIZE - 1;  // the terminator's
  std::array<char, PATH_SIZE> buffer_;
  std::size_t start_ = kEnd;
};

// The walk from a name to the file it finally names, through any chain of
// symbolic links, one component at a time, each looked at in the
// directory that holds it: no link is followed that was not judged, and
// the directories on the way are held, so none can be swapped under it.
// N.B. measured: a link to a file six folders down opens in 21 us, against
// 5 us where the kernel followed it (a bare name in 4 us, against 3), in a
// run of about 2 ms; opening each folder once more, as a directory, and
// climbing to the root are not worth saving.
class Chain {
 public:
  Chain(Host& host, int dir) : host_(host), start_(dir), dir_(dir) {}
  ~Chain() {
    if (dir_owned_) (void)host_.Close(dir_);
    if (start_owned_) (void)host_.Close(start_);
  }
  Chain(const Chain&) = delete;
  Chain& operator=(const Chain&) = delete;

  // Walks `name` to the file it names, which *look then looks at (*file
  // its status), unless it fails.
  OpenFailure Walk(const char* name, int* look, FileStatus* file);
  // Whether every link met may lead to `file`.
  bool Allows(const FileStatus& file) const { return judge_.Allows(file); }
  // Whether the name given still holds the link it held (if it held one):
  // else another run may have put a new file at it meanwhile.
  bool NameStands() {
    FileStatus again;
    return named_.kind != FileStatus::Kind::kLink ||
           (host_.Lstat(start_, given_, &again) == 0 &&
            SameState(again, named_));
  }
  // After Walk: the directory that holds the file's name, and that name.
  int dir() const { return dir_; }
  const char* name() const { return name_.data(); }

 private:
  // Opens the directory part of the name given, `length` bytes of it.
  OpenFailure OpenDirectoryPart(const char* name, std::size_t length);
  // Puts the target of the link that `link` (its status `st`) looks at in
  // its place, and closes `link`.
  OpenFailure Follow(int link, const FileStatus& st);
  // Goes up from the directory the walk is in to the root of its tree,
  // where ".." is the directory itself: the root that "/" names, or on
  // Windows the root of that directory's drive, as a target such as
  // "\x" means. Not by that name: an emulator may map it to another
  // (qemu-user's -L maps "/" to the target system's libraries).
  OpenFailure Climb();
  // Goes on into the directory that `look` (its status `st`) looks at,
  // named name_, and closes `look`.
  OpenFailure Descend(int look, const FileStatus& st);
  // Makes `next`, a directory opened, the one the walk is in.
  void Enter(int next) {
    if (dir_owned_) (void)host_.Close(dir_);
    dir_ = next;
    dir_owned_ = true;
  }

  Host& host_;
  int start_;  // the directory of the name given, owned if opened here
  bool start_owned_ = false;
  const char* given_ = "";  // the name given's last component
  FileStatus named_;        // what that held at the first look
  int dir_;                 // the directory the walk is in
  bool dir_owned_ = false;  // opened by the walk, not start_
  PendingPath path_;
  std::array<char, NAME_SIZE> name_{};  // the component looked at last
  LinkJudge judge_;
  int links_ = 0;
};

OpenFailure Chain::Walk(const char* name, int* look, FileStatus* file) {
  const std::size_t length = DirectoryLength(name);
  given_ = name + length;
  if (length > 0) {
    const OpenFailure opened = OpenDirectoryPart(name, length);
    if (opened != OpenFailure::kNone) return opened;
  }
  if (!path_.Reset(given_)) return OpenFailure::kRefused;
  for (bool first = true;; first = false) {
    if (!path_.Next(&name_)) return OpenFailure::kRefused;
    const int got = host_.Open(dir_, name_.data(), kOpenLook | kOpenNoFollow);
    if (got < 0) return LookFailure(errno);
    FileStatus st;
    if (host_.Fstat(got, &st) != 0) {
      (void)host_.Close(got);
      return OpenFailure::kRefused;
    }
    if (first) named_ = st;
    if (st.kind == FileStatus::Kind::kLink) {
      const OpenFailure followed = Follow(got, st);
      if (followed != OpenFailure::kNone) return followed;
      continue;
    }
    if (path_.Last() && !path_.Slashed()) {
      *look = got;
      *file = st;
      return OpenFailure::kNone;
    }
    const OpenFailure entered = Descend(got, st);
    if (entered != OpenFailure::kNone) return entered;
  }
}

OpenFailure Chain::OpenDirectoryPart(const char* name, std::size_t length) {
  std::array<char, PATH_SIZE> part;
  if (length >= part.size()) return OpenFailure::kRefused;
  std::memcpy(part.data(), name, length);
  part[length] = '\0';
  const int opened =
      host_.Open(start_, part.data(), kOpenLook | kOpenDirectory);
  if (opened < 0) return LookFailure(errno);
  start_ = opened;
  start_owned_ = true;
  dir_ = opened;
  return OpenFailure::kNone;
}

OpenFailure Chain::Follow(int link, const FileStatus& st) {
  if (++links_ > MAX_LINKS || !judge_.Meet(st)) {
    (void)host_.Close(link);
    errno = ELOOP;
    return links_ > MAX_LINKS ? OpenFailure::kRefused : OpenFailure::kLink;
  }
  // A link with a second name is judged where that name is, as a file is:
  // another user may have linked root's link to a file only root reads.
  FileStatus dir_st;
  if (st.links > 1 && (host_.Fstat(dir_, &dir_st) != 0 ||
                       !LinkMayBeTrusted(host_, dir_, dir_st, st))) {
    (void)host_.Close(link);
    return OpenFailure::kSecondName;
  }
  const bool read = path_.Prepend(host_, link);
  const int error = errno;
  (void)host_.Close(link);
  errno = error;
  bool absolute = false;
  if (!read || !path_.TakeRoot(&name_, &absolute)) return OpenFailure::kRefused;
  if (!absolute) return OpenFailure::kNone;  // from the link's directory
  if (name_[1] == '\0') return Climb();      // a lone separator
  const int root = host_.Open(HERE, name_.data(), kOpenLook | kOpenDirectory);
  if (root < 0) return LookFailure(errno);
  Enter(root);
  return OpenFailure::kNone;
}

OpenFailure Chain::Climb() {
  // A folder of a path takes two bytes of it at least: so many steps.
  FileStatus here;
  if (host_.Stat(dir_, ".", &here) != 0) return OpenFailure::kRefused;
  for (std::size_t step = 0; step < PATH_SIZE / 2; ++step) {
    const int up = host_.Open(dir_, "..", kOpenLook | kOpenDirectory);
    if (up < 0) return LookFailure(errno);
    FileStatus above;
    const bool looked = host_.Fstat(up, &above) == 0;
    Enter(up);
    if (!looked) return OpenFailure::kRefused;
    if (SameFile(above, here)) return OpenFailure::kNone;
    here = above;
  }
  return OpenFailure::kRefused;
}

OpenFailure Chain::Descend(int look, const FileStatus& st) {
  // A directory as the last component, or what is none on the way.
  if (st.kind != FileStatus::Kind::kDirectory || path_.Last()) {
    (void)host_.Close(look);
    if (st.kind == FileStatus::Kind::kDirectory) return OpenFailure::kFolder;
    errno = ENOTDIR;
    return OpenFailure::kRefused;
  }
  const int next = host_.Open(dir_, name_.data(),
                              kOpenLook | kOpenDirectory | kOpenNoFollow);
  const int error = errno;
  (void)host_.Close(look);
  if (next < 0) {
    // Gone, or another file than a directory by now.
    return error == ENOENT || error == ENOTDIR || error == ELOOP
               ? OpenFailure::kMoved
               : OpenFailure::kRefused;
  }
  FileStatus entered;
  const bool same = host_.Fstat(next, &entered) == 0 &&
                    entered.kind == FileStatus::Kind::kDirectory &&
                    SameFile(entered, st);
  Enter(next);
  return same ? OpenFailure::kNone : OpenFailure::kMoved;
}

// Opens the directory `dir` that holds the file's name, to read, into
// *held, where the file has a second name (whose judgement needs it) or
// the caller `wants` it; else *held is -1. kNone, or why the file may not
// be opened (nothing held then).
OpenFailure HoldNamesDirectory(Host& host, int dir, const FileStatus& file,
                               bool wants, int* held) {
  *held = -1;
  if (file.links <= 1 && !wants) return OpenFailure::kNone;
  const int opened = host.Open(dir, ".", kOpenRead | kOpenDirectory);
  FileStatus dir_st;
  if (opened < 0 || (file.links > 1 && host.Fstat(opened, &dir_st) != 0)) {
    if (opened >= 0) (void)host.Close(opened);
    return OpenFailure::kRefused;
  }
  if (file.links > 1 && !LinkMayBeTrusted(host, opened, dir_st, file)) {
    (void)host.Close(opened);
    return OpenFailure::kSecondName;
  }
  *held = opened;
  return OpenFailure::kNone;
}

}  // namespace

int OpenRegular(Host& host, int dir, const char* name, FileStatus* st,
                OpenFailure* why, unsigned reopen, OpenedAt* at) {
  Chain chain(host, dir);
  int look = -1;
  FileStatus file;
  *why = chain.Walk(name, &look, &file);
  if (*why != OpenFailure::kNone) return -1;
  if (file.kind == FileStatus::Kind::kDirectory) {
    return Fail(host, look, OpenFailure::kFolder, why);
  }
  if (file.kind != FileStatus::Kind::kRegular) {
    return Fail(host, look, OpenFailure::kNotRegular, why);
  }
  if (!chain.Allows(file)) return Fail(host, look, OpenFailure::kLink, why);
  if (!chain.NameStands()) return Fail(host, look, OpenFailure::kMoved, why);
  int held = -1;
  const OpenFailure judged =
      HoldNamesDirectory(host, chain.dir(), file, at != nullptr, &held);
  if (judged != OpenFailure::kNone) return Fail(host, look, judged, why);
  int fd = host.Reopen(look, reopen);
  if (fd < 0 && errno == ENOENT) {
    // No /proc: the last name again, in the directory the walk found it in.
    fd = host.Open(chain.dir(), chain.name(), kOpenRead | kOpenNoFollow);
  }
  // A lease another run holds on its new list while it adds what a board
  // appended keeps openers off for a moment (Host::Lease): look again.
  const OpenFailure failed = fd < 0 && errno == EWOULDBLOCK
                                 ? OpenFailure::kMoved
                                 : OpenFailure::kRefused;
  const int error = errno;
  (void)host.Close(look);
  errno = error;
  OpenFailure failure = failed;
  if (fd >= 0) {
    failure = OpenFailure::kRefused;
    if (host.Fstat(fd, st) == 0) {
      failure = st->kind == FileStatus::Kind::kRegular && SameFile(*st, file)
                    ? OpenFailure::kNone
                    : OpenFailure::kMoved;
    }
  }
  if (failure != OpenFailure::kNone) {
    if (held >= 0) (void)host.Close(held);
    return Fail(host, fd, failure, why);
  }
  if (at != nullptr) {
    at->dir = held;
    std::memcpy(at->name.data(), chain.name(), std::strlen(chain.name()) + 1);
  } else if (held >= 0) {
    (void)host.Close(held);
  }
  *why = OpenFailure::kNone;
  return fd;
}

int MatchIgnoringCase(Host& host, int dir, const char* name,
                      std::array<char, NAME_SIZE>* first,
                      std::array<char, NAME_SIZE>* second) {
  DIR* const listing = host.Opendir(dir);
  if (listing == nullptr) return -1;
  int matches = 0;
  std::array<char, NAME_SIZE> unused;
  if (second == nullptr) second = &unused;
  (*first)[0] = '\0';
  (*second)[0] = '\0';
  for (;;) {
    const struct dirent* entry = host.Readdir(listing);
    if (entry == nullptr) break;
    if (!EqualIgnoringAsciiCase(entry->d_name, name) ||
        std::strlen(entry->d_name) >= first->size()) {
      continue;
    }
    ++matches;
    // The two first in byte order.
    if ((*first)[0] == '\0' || std::strcmp(entry->d_name, first->data()) < 0) {
      *second = *first;
      std::strcpy(first->data(), entry->d_name);
    } else if ((*second)[0] == '\0' ||
               std::strcmp(entry->d_name, second->data()) < 0) {
      std::strcpy(second->data(), entry->d_name);
    }
  }
  const bool listed = errno == 0;
  if (host.Closedir(listing) != 0 || !listed) return -1;
  return matches;
}

int OpenSettled(Host& host, int dir, const char* name, FileStatus* st,
                OpenFailure* why, unsigned reopen) {
  // Another run putting a new file at the name is done in a moment; a name
  // that keeps changing hands is given up within the patience.
  Patience patience(host);
  for (;;) {
    const int fd = OpenRegular(host, dir, name, st, why, reopen);
    if (*why != OpenFailure::kMoved || !patience.Wait()) return fd;
  }
}

}  // namespace korvelan
