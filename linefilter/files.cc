#include "files.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "text_stream.h"

namespace korvelan {
namespace {

// The list can move while a run waits for its lock, when the run before
// puts a new list at its path; then the new one is tried, a few times.
constexpr int kOpenAttempts = 3;


// Opens `path` for reading if it is a regular file; *missing tells whether
// a failure was for want of a file at `path`. The open never blocks, so a
// FIFO or device cannot hang it.
int OpenRegular(Host& host, const char* path, FileStatus* st,
                bool* missing = nullptr) {
  const int fd = host.Open(path, kOpenRead);
  if (missing != nullptr) *missing = fd < 0 && errno == ENOENT;
  if (fd < 0) return -1;
  if (host.Fstat(fd, st) != 0 || st->kind != FileStatus::Kind::kRegular) {
    (void)host.Close(fd);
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
bool DirectoryOf(const char* path, std::array<char, PATH_SIZE>* dir) {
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
  const int fd = host.Open(dir, kOpenRead | kOpenDirectory);
  if (fd < 0) return;
  (void)host.Fsync(fd);
  (void)host.Close(fd);
}

// Copies the whole of `from` (from its start) to the end of `to`.
bool CopyFile(Host& host, int from, int to) {
  if (host.Lseek(from, 0, SEEK_SET) != 0) return false;
  std::array<char, BLOCK_SIZE> in;
  std::array<char, BLOCK_SIZE> out_block;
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
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    FileStatus opened;
    const int fd = OpenRegular(host, path, &opened);
    if (fd < 0) return false;
    // Another run on this list, from any directory, goes first. NFS cannot
    // lock a file open for reading: then the check before the rename has
    // to do alone.
    FileStatus now = opened;
    if (host.Flock(fd, LockMode::kWait) == 0 &&
        (host.Stat(path, &now) != 0 || !SameFile(now, opened))) {
      // The run before put a new list at the path while this one waited.
      (void)host.Close(fd);
      continue;
    }
    list->lock_fd = host.Dup(fd);
    if (list->lock_fd < 0) {
      (void)host.Close(fd);
      return false;
    }
    list->fd = fd;
    list->st = now;
    return true;
  }
  return false;
}

void ReleaseList(Host& host, ListFile* list) {
  if (list->fd >= 0) (void)host.Close(list->fd);
  if (list->lock_fd >= 0) (void)host.Close(list->lock_fd);
  list->fd = -1;
  list->lock_fd = -1;
}

int OpenTargetFile(Host& host, FileStatus* st) {
  bool missing = false;
  const int fd = OpenRegular(host, TARGET_FILE_NAME, st, &missing);
  if (!missing) return fd;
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
  return OpenRegular(host, best.data(), st);
}

ReplaceStatus ReplaceList(Host& host, const char* list_path,
                          const ListFile& list, const FileStatus& target_file,
                          TempFile* temp, TempFile* staged) {
  std::array<char, PATH_SIZE> dir;
  if (!DirectoryOf(list_path, &dir)) return KeepCopy(host, *temp);
  if (temp->device == list.st.device) {
    if (!SealTemp(host, list.lock_fd, list.st, temp)) {
      return ReplaceStatus::kWriteError;
    }
    if (!ListUnchanged(host, list_path, list.st)) {
      return ReplaceStatus::kListChanged;
    }
    switch (RenameTemp(host, temp, list_path)) {
      case RenameResult::kDone:
        SyncDirectory(host, dir.data());
        return ReplaceStatus::kReplaced;
      case RenameResult::kFailed:
        return ReplaceStatus::kNotReplaced;
      case RenameResult::kOtherFileSystem:
        break;  // one file system at two mount points
    }
  }
  // The list lies on another file system: a rename works only from a copy
  // beside it. The first copy, never sealed, keeps its private mode.
  std::array<char, PATH_SIZE> beside;
  const std::size_t dir_length = std::strlen(dir.data());
  if (dir_length + 1 + sizeof TEMP_NAME > beside.size()) {
    return KeepCopy(host, *temp);
  }
  std::memcpy(beside.data(), dir.data(), dir_length);
  beside[dir_length] = '/';
  std::memcpy(beside.data() + dir_length + 1, TEMP_NAME, sizeof TEMP_NAME);
  const int source = temp->fd >= 0 ? temp->fd : temp->lock_fd;
  if (!ClaimTemp(host, beside.data(), list.st, target_file, staged) ||
      !CopyFile(host, source, staged->fd) ||
      !SealTemp(host, list.lock_fd, list.st, staged)) {
    return KeepCopy(host, *temp);
  }
  if (!ListUnchanged(host, list_path, list.st)) {
    return ReplaceStatus::kListChanged;
  }
  if (RenameTemp(host, staged, list_path) != RenameResult::kDone) {
    return KeepCopy(host, *temp);
  }
  SyncDirectory(host, dir.data());
  return ReplaceStatus::kReplaced;
}

}  // namespace korvelan
