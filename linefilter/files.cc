#include "files.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "patience.h"
#include "text_stream.h"

namespace korvelan {
namespace {

// Whether a run may follow `link` to `target`: where the link is the
// run's user's own, or the system's, or its owner's who owns the target
// too, as Linux follows links in sticky directories (fs.protected_symlinks).
// Anyone else's link could make a run, even root's, read what its owner
// may not, and show it in the lines the run removes or copies.
bool MayFollow(const FileStatus& link, const FileStatus& target) {
  return link.owned || link.owned_by_system || link.owner_id == target.owner_id;
}

// Whether `a` and `b` are one file, seen twice with no change between:
// a link that was replaced or renamed meanwhile has a new change time.
bool SameAndUnchanged(const FileStatus& a, const FileStatus& b) {
  return SameFile(a, b) && a.changed == b.changed;
}

// How OpenRegular failed.
enum class OpenFailure {
  kNone,
  kMissing,  // there is no file at the path
  kMoved,    // the path took another file between the look and the open
  kRefused,  // not a regular file, or a link not to follow, or a failure
};

// Opens `path` for reading if it is a regular file, following a symbolic
// link at its last component only where MayFollow allows; *why tells why
// it failed. Nothing else is opened, so a FIFO or device can neither hang
// nor be touched.
int OpenRegular(Host& host, const char* path, FileStatus* st,
                OpenFailure* why) {
  *why = OpenFailure::kRefused;
  FileStatus named;
  if (host.Lstat(path, &named) != 0) {
    if (errno == ENOENT) *why = OpenFailure::kMissing;
    return -1;
  }
  FileStatus target = named;
  if (named.kind == FileStatus::Kind::kLink) {
    if (host.Stat(path, &target) != 0) {
      if (errno == ENOENT) *why = OpenFailure::kMissing;
      return -1;
    }
    if (!MayFollow(named, target)) return -1;
  }
  if (target.kind != FileStatus::Kind::kRegular) return -1;
  const int fd = host.Open(path, kOpenRead);
  if (fd < 0) return -1;
  // What was opened is what was judged: the file that the name, or the
  // same link unchanged, still leads to.
  FileStatus again;
  if (host.Fstat(fd, st) != 0 || st->kind != FileStatus::Kind::kRegular) {
    (void)host.Close(fd);
    return -1;
  }
  if (!SameFile(*st, target) ||
      (named.kind == FileStatus::Kind::kLink &&
       (host.Lstat(path, &again) != 0 || !SameAndUnchanged(again, named)))) {
    (void)host.Close(fd);
    *why = OpenFailure::kMoved;
    return -1;
  }
  *why = OpenFailure::kNone;
  return fd;
}

// OpenRegular, tried again, a few times, while the path changes hands
// between its look and its open (another run putting a new list there).
constexpr int kOpenAttempts = 3;
int OpenSettled(Host& host, const char* path, FileStatus* st,
                OpenFailure* why) {
  int fd = -1;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    fd = OpenRegular(host, path, st, why);
    if (*why != OpenFailure::kMoved) break;
  }
  return fd;
}

bool EqualsIgnoringAsciiCase(const char* name, std::string_view wanted) {
  if (std::strlen(name) != wanted.size()) return false;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != wanted[i]) return false;
  }
  return true;
}

// The length of the directory part of `path`, up to and including its
// last separator (on Windows also a drive's colon, as in "C:LIST"): 0 for a
// bare name.
std::size_t DirectoryLength(const char* path) {
  std::size_t length = 0;
  for (std::size_t i = 0; path[i] != '\0'; ++i) {
#if defined(_WIN32)
    if (path[i] == '\\' || path[i] == '/' || (i == 1 && path[i] == ':')) {
      length = i + 1;
    }
#else
    if (path[i] == '/') length = i + 1;
#endif
  }
  return length;
}

// `path`'s directory part followed by `name`, into *joined: a file beside
// the list. False if it does not fit.
bool BesideOf(const char* path, const char* name,
              std::array<char, PATH_SIZE>* joined) {
  const std::size_t length = DirectoryLength(path);
  const std::size_t name_size = std::strlen(name) + 1;
  if (length + name_size > joined->size()) return false;
  std::memcpy(joined->data(), path, length);
  std::memcpy(joined->data() + length, name, name_size);
  return true;
}

// The directory that holds the file at `path`, into *dir: "." for a bare
// name. False if it does not fit.
bool DirectoryOf(const char* path, std::array<char, PATH_SIZE>* dir) {
  return BesideOf(path, DirectoryLength(path) == 0 ? "." : "", dir);
}

// Whether `dir` is the current directory, where the temporary file lies.
bool IsCurrentDirectory(Host& host, const char* dir) {
  FileStatus here;
  FileStatus there;
  return std::strcmp(dir, ".") == 0 ||
         (host.Stat(".", &here) == 0 && host.Stat(dir, &there) == 0 &&
          SameFile(here, there));
}

// Makes a rename in `dir` durable. The rename itself is done by then, and a
// crash that loses it leaves the old list whole, so a failure changes
// nothing for the caller.
void SyncDirectory(Host& host, const char* dir) {
  const int fd = host.Open(dir, kOpenRead | kOpenDirectory);
  if (fd < 0) return;
  (void)host.Fsync(fd);
  (void)host.Close(fd);
}

// Copies the whole of `from` (from its start) to the end of `to`.
bool CopyFile(Host& host, int from, int to) {
  if (host.Lseek(from, 0, SEEK_SET) != 0) return false;
  // Static, as every block of the run: the stack may be small.
  static std::array<char, BLOCK_SIZE> in;
  static std::array<char, BLOCK_SIZE> out_block;
  TextWriter out(host, to, out_block, Buffering::kFull);
  out.StartWritebackEvery(WRITEBACK_SIZE);
  for (;;) {
    const ssize_t n = host.Read(from, in.data(), in.size());
    if (n < 0) return false;
    if (n == 0) return out.Flush();
    if (!out.WriteRaw(std::string_view(in.data(), n))) return false;
  }
}

// Whether `path` still names the list as it was when it was locked: the
// same file, of the same size, with the same modification and change times.
bool ListUnchanged(Host& host, const char* path, const FileStatus& was) {
  FileStatus now;
  return host.Stat(path, &now) == 0 && SameFile(now, was) &&
         now.size == was.size && now.modified == was.modified &&
         now.changed == was.changed;
}

// Closes the list's descriptors, but not its named lock.
void LetGoOfList(Host& host, ListFile* list) {
  if (list->fd >= 0) (void)host.Close(list->fd);
  if (list->keep_fd >= 0) (void)host.Close(list->keep_fd);
  list->fd = -1;
  list->keep_fd = -1;
}

// The last step: checks that the list has not changed since it was locked
// (nothing if it has) and renames `copy` over it. Windows renames over no
// file that is open, whatever its share mode, so there the list's own
// descriptors go first, and the lock with them; the check just before
// still holds.
std::optional<RenameResult> RenameOverList(Host& host, const char* list_path,
                                           ListFile* list, TempFile* copy) {
  if (!ListUnchanged(host, list_path, list->st)) return std::nullopt;
#if defined(_WIN32)
  // A read-only file is not Windows' to replace (MoveFileEx refuses it,
  // though Wine does not).
  if (!list->st.owner_writes) return RenameResult::kFailed;
  LetGoOfList(host, list);
#endif
  return RenameTemp(host, copy, list_path);
}

// The temporary file is left for the user, as the message will say: it
// must be complete on the disk. One that was sealed is synced already.
ReplaceStatus KeepCopy(Host& host, const TempFile& temp) {
  if (temp.fd >= 0 && host.Fsync(temp.fd) != 0) {
    return ReplaceStatus::kWriteError;
  }
  return ReplaceStatus::kNotReplaced;
}

}  // namespace

bool OpenList(Host& host, const char* path, ListFile* list) {
  Patience patience(host);
#if defined(_WIN32)
  // Another run on this list, from any directory, goes first; it is
  // awaited before the list is opened, so the one that renames is not kept
  // from it. Any program can hold a mutex of that name, so the wait is
  // bounded, and restarts only when the list is replaced meanwhile; a lock
  // that cannot be had leaves the check before the rename to do alone.
  // A waiting run only glances at the list: one that held it open would
  // keep the run that holds the lock from renaming over it. What it sees
  // cannot tell a new list from a changed one, so either restarts the wait.
  FileStatus seen;
  bool have_seen = host.Glance(path, &seen) == 0;
  for (;;) {
    list->name_lock = host.LockName(path, LockMode::kTry);
    if (list->name_lock >= 0 || errno != EWOULDBLOCK) break;
    FileStatus now;
    if (host.Glance(path, &now) == 0 && !(have_seen && now.size == seen.size &&
                                          now.modified == seen.modified)) {
      seen = now;
      have_seen = true;
      patience.Restart();
    }
    if (!patience.Wait()) break;
  }
  FileStatus opened;
  OpenFailure why;
  const int fd = OpenSettled(host, path, &opened, &why);
  if (fd >= 0) {
    list->keep_fd = host.Dup(fd);
    if (list->keep_fd >= 0) {
      list->fd = fd;
      list->st = opened;
      return true;
    }
    (void)host.Close(fd);
  }
  ReleaseList(host, list);
  return false;
#else
  for (;;) {
    FileStatus opened;
    OpenFailure why;
    const int fd = OpenRegular(host, path, &opened, &why);
    // The path took another file just as it was opened: look again in a
    // moment, within the patience, so that no one can keep the run busy.
    if (why == OpenFailure::kMoved) {
      if (!patience.Wait()) return false;
      continue;
    }
    if (fd < 0) return false;
    // Another run on this list, from any directory, goes first. Anyone who
    // can read the list can lock it too, so the wait is bounded, and
    // restarts only when another run replaces the list meanwhile. NFS
    // cannot lock a file open for reading: then, as after the wait, the
    // check before the rename has to do alone.
    FileStatus now;
    bool replaced = false;
    for (;;) {
      const bool held =
          host.Flock(fd, LockMode::kTry) != 0 && errno == EWOULDBLOCK;
      if (host.Stat(path, &now) != 0) {
        (void)host.Close(fd);
        return false;
      }
      replaced = !SameFile(now, opened);
      if (replaced || !held || !patience.Wait()) break;
    }
    if (replaced) {
      // The run before put a new list at the path: its turn is over.
      (void)host.Close(fd);
      patience.Restart();
      continue;
    }
    list->keep_fd = host.Dup(fd);
    if (list->keep_fd < 0) {
      (void)host.Close(fd);
      return false;
    }
    list->fd = fd;
    list->st = now;
    return true;
  }
#endif
}

void ReleaseList(Host& host, ListFile* list) {
  LetGoOfList(host, list);
  if (list->name_lock >= 0) (void)host.Close(list->name_lock);
  list->name_lock = -1;
}

int OpenTargetFile(Host& host, FileStatus* st) {
  OpenFailure why;
  const int fd = OpenSettled(host, TARGET_FILE_NAME, st, &why);
  if (why != OpenFailure::kMissing) return fd;
  // Files from a DOS machine carry capital names.
  DIR* dir = host.Opendir(".");
  if (dir == nullptr) return -1;
  std::array<char, sizeof TARGET_FILE_NAME> best{};
  for (;;) {
    const struct dirent* entry = host.Readdir(dir);
    if (entry == nullptr) break;
    if (EqualsIgnoringAsciiCase(entry->d_name, TARGET_FILE_NAME) &&
        (best[0] == '\0' || std::strcmp(entry->d_name, best.data()) < 0)) {
      std::memcpy(best.data(), entry->d_name, best.size());
    }
  }
  const bool listed = errno == 0;
  if (host.Closedir(dir) != 0 || !listed || best[0] == '\0') return -1;
  return OpenSettled(host, best.data(), st, &why);
}

ReplaceStatus ReplaceList(Host& host, const char* list_path,
                          ListFile* list, const FileStatus& target_file,
                          TempFile* temp, TempFile* staged) {
  std::array<char, PATH_SIZE> dir;
  if (!DirectoryOf(list_path, &dir)) return KeepCopy(host, *temp);
  if (IsCurrentDirectory(host, dir.data())) {
    if (!SealTemp(host, list->keep_fd, list->st, temp)) {
      return ReplaceStatus::kWriteError;
    }
    const std::optional<RenameResult> renamed =
        RenameOverList(host, list_path, list, temp);
    if (!renamed) return ReplaceStatus::kListChanged;
    if (*renamed != RenameResult::kDone) return ReplaceStatus::kNotReplaced;
    SyncDirectory(host, dir.data());
    return ReplaceStatus::kReplaced;
  }
  // The list lies elsewhere: the copy takes the list's access only in the
  // list's directory, where only those who may change the list can move it;
  // until then it stays private. On the list's file system the copy itself
  // moves there, by its descriptor; else a second copy is staged there.
  std::array<char, PATH_SIZE> beside;
  if (!BesideOf(list_path, TEMP_NAME, &beside)) return KeepCopy(host, *temp);
  bool moved = false;
  if (temp->device == list->st.device) {
    switch (
        MoveTemp(host, temp, beside.data(), list->st, target_file, staged)) {
      case MoveResult::kMoved:
        moved = true;
        break;
      case MoveResult::kRefused:
        return KeepCopy(host, *temp);
      case MoveResult::kAstray:
        // Someone swapped the copy's name: its descriptor still reads it.
      case MoveResult::kCannot:
        break;  // one file system at two mount points, or no such call
    }
  }
  if (!moved) {
    if (!ClaimTemp(host, beside.data(), list->st, target_file, staged) ||
        !CopyFile(host, temp->fd, staged->fd) ||
        !SealTemp(host, list->keep_fd, list->st, staged)) {
      RemoveTemp(host, staged);
      return KeepCopy(host, *temp);
    }
  } else if (!SealTemp(host, list->keep_fd, list->st, staged)) {
    return ReplaceStatus::kWriteError;
  }
  const std::optional<RenameResult> renamed =
      RenameOverList(host, list_path, list, staged);
  if (!renamed) return ReplaceStatus::kListChanged;
  if (*renamed != RenameResult::kDone) {
    if (!moved) {
      RemoveTemp(host, staged);
      return KeepCopy(host, *temp);
    }
    // The copy, complete and synced, has no other name to stay at.
    KeepTemp(host, staged);
    return ReplaceStatus::kNotReplaced;
  }
  SyncDirectory(host, dir.data());
  return ReplaceStatus::kReplaced;
}

}  // namespace korvelan
