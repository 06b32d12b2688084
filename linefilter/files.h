// The run's files: the list, the target file, the temporary file, and
// putting the filtered copy in the list's place.

#ifndef KORVELAN_LINEFILTER_FILES_H_
#define KORVELAN_LINEFILTER_FILES_H_

#include <limits.h>
#include <sys/stat.h>

#include <array>
#include <csignal>

#include "host.h"

namespace korvelan {

/// The target file, looked up in the current directory.
inline constexpr char CONFIG_NAME[] = "korvelan.cfg";
/// The temporary file, in the current directory (and, when the list lies on
/// another file system, in the list's directory).
inline constexpr char TEMP_NAME[] = "strip$$$.$$$";

/// Opens the list for reading. Fails (returns -1) unless `path` names a
/// regular file that can be read; never blocks, even on a FIFO or device.
/// On success fills *st with the list's status (mode, owner, identity).
int OpenList(Host& host, const char* path, struct stat* st);

/// Opens the target file for reading: CONFIG_NAME if it exists, else the
/// first name in the current directory, in byte order, that equals it when
/// ASCII letter case is ignored. It must be a regular file. Returns -1 on
/// failure; on success fills *st.
int OpenConfig(Host& host, struct stat* st);

/// A temporary file of the run.
///
/// From ClaimTemp until it is renamed or removed, `path` names this file and
/// the run holds an exclusive flock(2) on it, so no other run uses the name
/// meanwhile. The lock lives on the open file, first through `fd` and, once
/// SealTemp has closed `fd`, through `lock_fd`; it ends when both are closed.
struct TempFile {
  std::array<char, PATH_MAX> path{};  ///< Zero-terminated.
  int fd = -1;                        ///< Open for reading and writing, or -1.
  int lock_fd = -1;    ///< Holds the lock once fd is closed, or -1.
  bool named = false;  ///< `path` still names this file, which is ours.
};

/// Opens `path` as the run's temporary file, empty and readable by its owner
/// only, and locks it. Creates it, or overwrites an existing regular file of
/// that name. Fails (false, nothing truncated, nothing left open) when the
/// name is a symbolic link or anything but a regular file, when it is the
/// same file as the list or the target file, when it cannot be opened for
/// writing, or when another run holds it.
bool ClaimTemp(Host& host, const char* path, const struct stat& list,
               const struct stat& config, TempFile* temp);

/// How ReplaceList ended.
enum class ReplaceStatus {
  kReplaced,     ///< The list's path holds the filtered copy.
  kWriteError,   ///< The temporary file could not be completed; the list is
                 ///< untouched and the temporary file must be removed.
  kNotReplaced,  ///< The list is untouched; the complete, synced filtered
                 ///< copy stays in `temp`.
};

/// Puts the complete, flushed temporary file in the list's place: gives it
/// the list's owner, group and permission bits, syncs it, closes `fd`
/// (keeping the lock), renames it to `list_path` in one step and syncs the
/// list's directory. When the list lies on another file system, copies it
/// into a second temporary file in the list's directory, claimed as by
/// ClaimTemp into `second`, and renames that one; `temp` then stays named
/// for the caller to remove. The list is never deleted first, so its path
/// holds the old list or the new one at every moment.
ReplaceStatus ReplaceList(Host& host, const char* list_path,
                          const struct stat& list, const struct stat& config,
                          TempFile* temp, TempFile* second);

/// Makes RemoveWatchedTemps look after these two temporary files (either may
/// be nullptr) until the next call; WatchTemps(nullptr, nullptr) ends it.
void WatchTemps(TempFile* temp, TempFile* staged);
/// Unlinks each watched temporary file whose run still names it. Only
/// async-signal-safe calls: for the handler of an interrupting signal.
void RemoveWatchedTemps();

/// Removes the temporary file if `path` still names it, and closes it.
void RemoveTemp(Host& host, TempFile* temp);
/// Closes the temporary file and leaves it where it is.
void ReleaseTemp(Host& host, TempFile* temp);

}  // namespace korvelan

#endif  // KORVELAN_LINEFILTER_FILES_H_
