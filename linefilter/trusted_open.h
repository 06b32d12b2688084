// Opening a file by its name as a run may: a regular file, and through a
// symbolic link only one that the link's owner may lead a run to.

#ifndef KORVELAN_LINEFILTER_TRUSTED_OPEN_H_
#define KORVELAN_LINEFILTER_TRUSTED_OPEN_H_

#include "host.h"

namespace korvelan {

/// Why OpenRegular failed.
enum class OpenFailure {
  kNone,
  kMissing,  ///< There is no file at the path.
  kMoved,    ///< The path took another file between the look and the open.
  kRefused,  ///< Not a regular file, a link not to follow, or a failure.
};

/// Opens `path` for reading if it is a regular file, and fills *st; else -1,
/// and *why says why. A symbolic link at the path's last component is
/// followed only where it belongs to the run's user, or to the system, or
/// to the owner of the file it names, as Linux follows links in sticky
/// directories (fs.protected_symlinks); the directory part of the path is
/// trusted as it stands. The file opened is the one judged, by the link
/// judged. Nothing else is opened, so a FIFO or device can neither hang nor
/// be touched.
int OpenRegular(Host& host, const char* path, FileStatus* st, OpenFailure* why);

/// OpenRegular, tried again a few times while the path changes hands
/// between its look and its open (another run putting a new list there).
int OpenSettled(Host& host, const char* path, FileStatus* st, OpenFailure* why);

}  // namespace korvelan

#endif  // KORVELAN_LINEFILTER_TRUSTED_OPEN_H_
