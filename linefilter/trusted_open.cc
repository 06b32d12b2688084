#include "trusted_open.h"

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

// A path that keeps changing hands is looked at this often.
constexpr int kOpenAttempts = 3;

}  // namespace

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

int OpenSettled(Host& host, const char* path, FileStatus* st,
                OpenFailure* why) {
  int fd = -1;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    fd = OpenRegular(host, path, st, why);
    if (*why != OpenFailure::kMoved) break;
  }
  return fd;
}

}  // namespace korvelan
