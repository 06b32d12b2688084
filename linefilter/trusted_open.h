// Opening a file by its name as a run may: a regular file, through a
// chain of symbolic links only one that each link's owner may lead a run
// to, and with a second name only where its maker could have made that
// link.

#ifndef KORVELAN_LINEFILTER_TRUSTED_OPEN_H_
#define KORVELAN_LINEFILTER_TRUSTED_OPEN_H_

#include <array>
#include <cstddef>

#include "host/host.h"

namespace korvelan {

/// Why OpenRegular failed.
enum class OpenFailure {
  kNone,
  kMissing,     ///< There is no file at the name.
  kMoved,       ///< The name took another file between the look and the
                ///< open, or a lease keeps openers off it for a moment.
  kFolder,      ///< It is a directory.
  kNotRegular,  ///< A FIFO, a device, a socket: no regular file.
  kLink,        ///< A symbolic link on the way that may not lead there.
  kSecondName,  ///< A second name that someone may have made to read it.
  kRefused,     ///< The system said no: errno tells why.
};

/// Bytes of a name in a directory, its terminator included.
constexpr std::size_t NAME_SIZE = 256;

/// Most symbolic links that one open follows, as Linux's ELOOP bound.
constexpr int MAX_LINKS = 40;

/// Where the file that OpenRegular opened has its name, at the end of any
/// chain of links: the directory that holds that name, and the name there.
struct OpenedAt {
  int dir = -1;  ///< a kOpenDirectory descriptor, which the caller closes
  std::array<char, NAME_SIZE> name{};
};

/// Why a file could not be opened, for the line under the message that
/// says so.
struct OpenTrouble {
  OpenFailure why = OpenFailure::kNone;
  int error = 0;  ///< errno, for kRefused and kMissing
  /// For kMissing: how many names match it in another letter case, and
  /// the first two of them in byte order (two or more: none is taken).
  int matches = 0;
  std::array<char, NAME_SIZE> first{};
  std::array<char, NAME_SIZE> second{};
};

/// Opens `name` in the directory `dir` (HERE, or a kOpenDirectory
/// descriptor) for reading if it is a regular file, and fills *st; else -1,
/// and *why says why (and errno, for kRefused and kMissing). `name` may hold a
/// directory part, which is trusted as it stands: the system follows it.
///
/// From there it walks to the file itself, one component at a time, each
/// looked at (kOpenLook | kOpenNoFollow) in the directory that holds it: a
/// symbolic link's target (read by Readlink; an absolute one from the root
/// directory) takes the link's place, for MAX_LINKS links at most and
/// within PATH_SIZE bytes. Every link met, at the name or on the way, must
/// belong to the run's user, or to the system, or to the owner of the file
/// the whole chain names, as Linux follows links in sticky directories
/// (fs.protected_symlinks). A file with a second name is read only where
/// LinkMayBeTrusted (host.h) says that the directory that holds the name
/// found last lets no one but its owner, or those who may read and write
/// the file, make one (fs.protected_hardlinks).
///
/// Only looks until it has judged what it found, and then opens for
/// reading that very file (Host::Reopen), so that a FIFO, a device or a
/// socket put at the name meanwhile is never opened, whenever the name is
/// swapped. Where the system cannot reopen (no /proc), it opens the last
/// name again in the directory that holds it, following no link, and
/// checks that it found the file it judged. A name that held a link, and
/// holds another once the file is found, is kMoved.
/// `reopen` is what Host::Reopen takes: 0, or kOpenKeepAccessTime. Where
/// `at` is given, it is told where the file's name lies once the file is
/// open, and owns that directory; where the directory cannot be opened to
/// read, nothing is opened.
int OpenRegular(Host& host, int dir, const char* name, FileStatus* st,
                OpenFailure* why, unsigned reopen = 0, OpenedAt* at = nullptr);

/// How many names in the directory `dir` equal `name` when ASCII letter
/// case is ignored (as DOS names do), `name` itself among them; the first
/// of them in byte order goes to *first, and the second, if `second` is
/// given, to *second. -1 if `dir` cannot be listed.
int MatchIgnoringCase(Host& host, int dir, const char* name,
                      std::array<char, NAME_SIZE>* first,
                      std::array<char, NAME_SIZE>* second = nullptr);

/// OpenRegular, tried again every POLL_MS while the name changes hands
/// between its look and its open (another run putting a new list there),
/// for PATIENCE_MS at most (see Patience).
int OpenSettled(Host& host, int dir, const char* name, FileStatus* st,
                OpenFailure* why, unsigned reopen = 0);

}  // namespace korvelan

#endif  // KORVELAN_LINEFILTER_TRUSTED_OPEN_H_
