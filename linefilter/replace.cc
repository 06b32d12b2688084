#include "replace.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "text_stream.h"

namespace korvelan {
namespace {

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
  const std::size_t length = DirectoryLength(path);
  if (length == 0) {
    std::memcpy(dir->data(), ".", 2);
    return true;
  }
  if (length >= dir->size()) return false;
  std::memcpy(dir->data(), path, length);
  (*dir)[length] = '\0';
  return true;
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

// Copies the whole of `from` to the end of `to`.
bool CopyFile(Host& host, int from, int to) {
  FileStatus st;
  if (host.Fstat(from, &st) != 0) return false;
  // Static, as every block of the run: the stack may be small.
  static std::array<char, BLOCK_SIZE> block;
  TextWriter out(host, to, block, Buffering::kFull);
  out.StartWritebackEvery(WRITEBACK_SIZE);
  return out.Append(from, st.size) && out.Flush();
}

// How the last step went.
enum class Renamed { kDone, kFailed, kListChanged };

// The last step: checks that the list has not changed since it was locked
// (nothing if it has), and renames `copy` over it.
Renamed RenameOverList(Host& host, const char* list_path, ListFile* list,
                       TempFile* copy) {
  if (!ListStillThere(host, list_path, list)) return Renamed::kListChanged;
  return RenameTemp(host, copy, list_path) == RenameResult::kDone
             ? Renamed::kDone
             : Renamed::kFailed;
}

// The temporary file is left for the user, as the message will say: it
// must be complete on the disk. One that was sealed is synced already.
ReplaceStatus KeepCopy(Host& host, const TempFile& temp) {
  if (temp.fd >= 0 && host.Fsync(temp.fd) != 0) {
    return ReplaceStatus::kWriteError;
  }
  return ReplaceStatus::kNotReplaced;
}

// Replaces the list by the copy in its own directory, `staged`, sealed;
// `moved` tells whether it is the copy itself or a second one, made from
// `temp`, which then stays named.
ReplaceStatus ReplaceFromBeside(Host& host, const char* list_path,
                                const char* dir, ListFile* list, TempFile* temp,
                                TempFile* staged, bool moved) {
  if (!SealTemp(host, list->keep_fd, list->st, staged)) {
    RemoveTemp(host, staged);
    return moved ? ReplaceStatus::kWriteError : KeepCopy(host, *temp);
  }
  switch (RenameOverList(host, list_path, list, staged)) {
    case Renamed::kDone:
      KeepTemp(host, staged);  // the list now
      SyncDirectory(host, dir);
      return ReplaceStatus::kReplaced;
    case Renamed::kListChanged:
      RemoveTemp(host, staged);
      return ReplaceStatus::kListChanged;
    case Renamed::kFailed:
      break;
  }
  if (!moved) {
    RemoveTemp(host, staged);
    return KeepCopy(host, *temp);
  }
  // The copy, complete and synced, has no other name to stay at.
  KeepTemp(host, staged);
  return ReplaceStatus::kNotReplaced;
}

}  // namespace

ReplaceStatus ReplaceList(Host& host, const char* list_path, ListFile* list,
                          const FileStatus& target_file, TempFile* temp,
                          TempFile* staged) {
  std::array<char, PATH_SIZE> dir;
  if (!DirectoryOf(list_path, &dir)) return KeepCopy(host, *temp);
  if (IsCurrentDirectory(host, dir.data())) {
    if (!SealTemp(host, list->keep_fd, list->st, temp)) {
      return ReplaceStatus::kWriteError;
    }
    switch (RenameOverList(host, list_path, list, temp)) {
      case Renamed::kDone:
        SyncDirectory(host, dir.data());
        return ReplaceStatus::kReplaced;
      case Renamed::kListChanged:
        return ReplaceStatus::kListChanged;
      case Renamed::kFailed:
        return ReplaceStatus::kNotReplaced;
    }
  }
  // The list lies elsewhere: the copy takes the list's access only in the
  // list's directory, where only those who may change the list can move it;
  // until then it stays private. On the list's file system the copy itself
  // moves there; else a second copy is made there.
  std::array<char, PATH_SIZE> beside;
  if (!BesideOf(list_path, TEMP_NAME, &beside)) return KeepCopy(host, *temp);
  if (temp->device == list->st.device) {
    switch (
        MoveTemp(host, temp, beside.data(), list->st, target_file, staged)) {
      case MoveResult::kMoved:
        return ReplaceFromBeside(host, list_path, dir.data(), list, temp,
                                 staged, true);
      case MoveResult::kRefused:
        return KeepCopy(host, *temp);
      case MoveResult::kAstray:
        // Someone swapped the copy's name: its descriptor still reads it.
      case MoveResult::kCannot:
        break;  // one file system at two mount points, or no such call
    }
  }
  if (!ClaimTemp(host, beside.data(), list->st, target_file, staged)) {
    return KeepCopy(host, *temp);
  }
  if (!CopyFile(host, temp->fd, staged->fd)) {
    RemoveTemp(host, staged);
    return KeepCopy(host, *temp);
  }
  return ReplaceFromBeside(host, list_path, dir.data(), list, temp, staged,
                           false);
}

}  // namespace korvelan
