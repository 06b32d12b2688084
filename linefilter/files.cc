#include "files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

#include "text_stream.h"

namespace korvelan {
namespace {

// The temporary files an interrupting signal must remove.
TempFile* volatile g_watched[2] = {nullptr, nullptr};

// A name can move between our open and our lock when another run renames or
// removes it; then the new file at the name is tried, a few times at most.
constexpr int kClaimAttempts = 3;

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens `path` for reading if it is a regular file. O_NONBLOCK keeps a FIFO
// or device from hanging the open; it changes nothing for a regular file.
int OpenRegular(Host& host, const char* path, struct stat* st) {
  const int fd =
      host.Open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (host.Fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    host.Close(fd);
    errno = EINVAL;
    return -1;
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

// The directory part of `path` ("." for a bare name), for syncing the
// directory that holds the list and for staging a copy beside it. False if
// it does not fit.
bool DirectoryOf(const char* path, std::array<char, PATH_MAX>* dir) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    std::memcpy(dir->data(), ".", 2);
    return true;
  }
  std::size_t length = slash - path;
  if (length == 0) length = 1;  // "/name": the root
  if (length >= dir->size()) return false;
  std::memcpy(dir->data(), path, length);
  (*dir)[length] = '\0';
  return true;
}

// Makes a rename in `dir` durable. The rename itself is done by then, and a
// crash that loses it leaves the old list whole, so a failure changes
// nothing for the caller.
void SyncDirectory(Host& host, const char* dir) {
  const int fd = host.Open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return;
  host.Fsync(fd);
  host.Close(fd);
}

// Makes the flushed temporary file the list's equal in owner, group and
// permission bits, syncs it and closes its writing descriptor, checking that
// close, while a duplicate keeps the lock.
bool SealTemp(Host& host, const struct stat& list, TempFile* temp) {
  // Owner and group only where the process may set them, as sed -i does.
  // The mode comes after them, since a change of owner clears set-id bits.
  if (host.Fchown(temp->fd, list.st_uid, list.st_gid) != 0) {
    host.Fchown(temp->fd, static_cast<uid_t>(-1), list.st_gid);
  }
  if (host.Fchmod(temp->fd, list.st_mode & 07777) != 0 ||
      host.Fsync(temp->fd) != 0) {
    return false;
  }
  temp->lock_fd = host.Dup(temp->fd);
  if (temp->lock_fd < 0) return false;
  const int fd = temp->fd;
  temp->fd = -1;
  return host.Close(fd) == 0;
}

// Gives the temporary file the list's name. `named` is cleared first: once
// the rename may have happened, the name is no longer ours to remove.
bool RenameTemp(Host& host, TempFile* temp, const char* list_path) {
  temp->named = 0;
  if (host.Rename(temp->path.data(), list_path) == 0) return true;
  const int error = errno;
  temp->named = 1;
  errno = error;
  return false;
}

// Copies the whole of `from` (from its start) to the end of `to`.
bool CopyFile(Host& host, int from, int to) {
  if (host.Lseek(from, 0, SEEK_SET) != 0) return false;
  std::array<char, BLOCK_SIZE> in;
  std::array<char, BLOCK_SIZE> out_block;
  TextWriter out(host, to, out_block, false);
  out.StartWritebackEvery(WRITEBACK_SIZE);
  for (;;) {
    const ssize_t n = host.Read(from, in.data(), in.size());
    if (n < 0) return false;
    if (n == 0) return out.Flush();
    if (!out.WriteRaw(std::string_view(in.data(), n))) return false;
  }
}

}  // namespace

int OpenList(Host& host, const char* path, struct stat* st) {
  return OpenRegular(host, path, st);
}

int OpenConfig(Host& host, struct stat* st) {
  const int fd = OpenRegular(host, CONFIG_NAME, st);
  if (fd >= 0 || errno != ENOENT) return fd;
  // Files from a DOS machine carry capital names.
  DIR* dir = host.Opendir(".");
  if (dir == nullptr) return -1;
  std::array<char, sizeof CONFIG_NAME> best{};
  for (;;) {
    const struct dirent* entry = host.Readdir(dir);
    if (entry == nullptr) break;
    if (EqualsIgnoringAsciiCase(entry->d_name, CONFIG_NAME) &&
        (best[0] == '\0' || std::strcmp(entry->d_name, best.data()) < 0)) {
      std::memcpy(best.data(), entry->d_name, best.size());
    }
  }
  const bool listed = errno == 0;
  if (host.Closedir(dir) != 0 || !listed || best[0] == '\0') return -1;
  return OpenRegular(host, best.data(), st);
}

bool ClaimTemp(Host& host, const char* path, const struct stat& list,
               const struct stat& config, TempFile* temp) {
  const std::size_t length = std::strlen(path);
  if (length >= temp->path.size()) return false;
  constexpr int kFlags =
      O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
    // Created here, or an existing one (a stale copy) opened. No O_TRUNC:
    // nothing may be cut before the file is known to be ours.
    bool created = true;
    int fd = host.Open(path, kFlags | O_CREAT | O_EXCL, 0600);
    if (fd < 0 && errno == EEXIST) {
      created = false;
      fd = host.Open(path, kFlags, 0);
      if (fd < 0 && errno == ENOENT) continue;  // removed meanwhile
    }
    if (fd < 0) return false;
    if (host.Flock(fd, LOCK_EX | LOCK_NB) != 0) {
      // Another run's, or not known to be ours: left alone.
      host.Close(fd);
      return false;
    }
    // Locked: no other run renames or truncates it now. A run that held the
    // lock before may have renamed this file into its list meanwhile; then
    // the name is no longer this file, which is not ours to truncate.
    struct stat st;
    struct stat named;
    const bool regular = host.Fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const bool at_name =
        regular && host.Lstat(path, &named) == 0 && SameFile(named, st);
    if (regular && at_name && !SameFile(st, list) && !SameFile(st, config) &&
        host.Fchmod(fd, 0600) == 0 && host.Ftruncate(fd, 0) == 0) {
      std::memcpy(temp->path.data(), path, length + 1);
      temp->fd = fd;
      temp->named = 1;
      return true;
    }
    // What this run created, holds locked and found at the name is its own
    // to remove. Unverified, the name is left alone: the next run takes the
    // empty file.
    if (created && at_name) host.Unlink(path);
    host.Close(fd);
    if (regular && !at_name) continue;  // try the file now at the name
    return false;
  }
  return false;
}

ReplaceStatus ReplaceList(Host& host, const char* list_path,
                          const struct stat& list, const struct stat& config,
                          TempFile* temp, TempFile* second) {
  if (!SealTemp(host, list, temp)) return ReplaceStatus::kWriteError;
  std::array<char, PATH_MAX> dir;
  const bool has_dir = DirectoryOf(list_path, &dir);
  if (RenameTemp(host, temp, list_path)) {
    if (has_dir) SyncDirectory(host, dir.data());
    return ReplaceStatus::kReplaced;
  }
  if (errno != EXDEV || !has_dir) return ReplaceStatus::kNotReplaced;
  // The list lies on another file system: a rename works only from a copy
  // beside it.
  std::array<char, PATH_MAX> staged;
  const std::size_t dir_length = std::strlen(dir.data());
  if (dir_length + 1 + sizeof TEMP_NAME > staged.size()) {
    return ReplaceStatus::kNotReplaced;
  }
  std::memcpy(staged.data(), dir.data(), dir_length);
  staged[dir_length] = '/';
  std::memcpy(staged.data() + dir_length + 1, TEMP_NAME, sizeof TEMP_NAME);
  if (!ClaimTemp(host, staged.data(), list, config, second) ||
      !CopyFile(host, temp->lock_fd, second->fd) ||
      !SealTemp(host, list, second) || !RenameTemp(host, second, list_path)) {
    return ReplaceStatus::kNotReplaced;
  }
  SyncDirectory(host, dir.data());
  return ReplaceStatus::kReplaced;
}

void WatchTemps(TempFile* temp, TempFile* staged) {
  g_watched[0] = temp;
  g_watched[1] = staged;
}

void RemoveWatchedTemps() {
  for (TempFile* temp : g_watched) {
    if (temp != nullptr && temp->named) ::unlink(temp->path.data());
  }
}

void RemoveTemp(Host& host, TempFile* temp) {
  // Unlinked before it is closed: while the lock is held, the name is ours.
  // A failed unlink leaves a stale file, which the next run overwrites.
  const bool named = temp->named;
  temp->named = 0;
  if (named) host.Unlink(temp->path.data());
  ReleaseTemp(host, temp);
}

void ReleaseTemp(Host& host, TempFile* temp) {
  if (temp->fd >= 0) host.Close(temp->fd);
  if (temp->lock_fd >= 0) host.Close(temp->lock_fd);
  temp->fd = -1;
  temp->lock_fd = -1;
}

}  // namespace korvelan
