// Opening a file by its name as a run may: a regular file, through a
// symbolic link only one that the link's owner may lead a run to, and with
// a second name only where its maker could have made that link.

#ifndef KORVELAN_LINEFILTER_TRUSTED_OPEN_H_
#define KORVELAN_LINEFILTER_TRUSTED_OPEN_H_

#include <array>
#include <cstddef>

#include "host.h"

namespace korvelan {

/// Why OpenRegular failed.
enum class OpenFailure {
  kNone,
  kMissing,  ///< There is no file at the name.
  kMoved,    ///< The name took another file between the look and the
             ///< open, or a lease keeps openers off it for a moment.
  kRefused,  ///< Not a regular file, a link not to follow, or a failure.
};

/// Opens `name` in the directory `dir` (HERE, or a kOpenDirectory
/// descriptor) for reading if it is a regular file, and fills *st; else -1,
/// and *why says why.
///
/// A symbolic link at the name is followed only where it belongs to the
/// run's user, or to the system, or to the owner of the file it names, as
/// Linux follows links in sticky directories (fs.protected_symlinks). A
/// file with a second name is read only where LinkMayBeTrusted (host.h)
/// says that the name's directory lets no one but its owner, or those who
/// may read and write it, make one (fs.protected_hardlinks). `name` may
/// hold a directory part, which is trusted as it stands.
///
/// Only looks (kOpenLook) until it has judged what it found, and then opens
/// for reading that very file (Host::Reopen), so that a FIFO, a device or a
/// socket put at the name meanwhile is never opened, whenever the name is
/// swapped. Where the system cannot reopen (no /proc), it opens the name
/// again, never through a link it did not judge, and checks that it found
/// the file it judged.
/// `reopen` is what Host::Reopen takes: 0, or kOpenKeepAccessTime.
int OpenRegular(Host& host, int dir, const char* name, FileStatus* st,
                OpenFailure* why, unsigned reopen = 0);

/// Bytes of a name in a directory, its terminator included.
constexpr std::size_t NAME_SIZE = 256;

/// How many names in the directory `dir` equal `name` when ASCII letter
/// case is ignored (as DOS names do), `name` itself among them; the first
/// of them in byte order goes to *first. -1 if `dir` cannot be listed.
int MatchIgnoringCase(Host& host, int dir, const char* name,
                      std::array<char, NAME_SIZE>* first);

/// OpenRegular, tried again every POLL_MS while the name changes hands
/// between its look and its open (another run putting a new list there),
/// for PATIENCE_MS at most (see Patience).
int OpenSettled(Host& host, int dir, const char* name, FileStatus* st,
                OpenFailure* why, unsigned reopen = 0);

}  // namespace korvelan

#endif  // KORVELAN_LINEFILTER_TRUSTED_OPEN_H_
