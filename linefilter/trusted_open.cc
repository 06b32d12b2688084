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

// Whether a run may follow `link` to `target`: where the link is the
// run's user's own, or the system's, or its owner's who owns the target
// too, as Linux follows links in sticky directories (fs.protected_symlinks).
// Anyone else's link could make a run, even root's, read what its owner
// may not, and show it in the lines the run removes or copies.
bool MayFollow(const FileStatus& link, const FileStatus& target) {
  return link.owned || link.owned_by_system || link.owner_id == target.owner_id;
}

// Whether the second name of `file`, found in `dir`, may be trusted (see
// LinkMayBeTrusted). The current directory is opened for the question.
bool LinkTrusted(Host& host, int dir, const FileStatus& file) {
  if (file.links <= 1) return true;
  const int held = dir == HERE ? host.Open(HERE, ".", kOpenRead | kOpenDirectory)
                               : dir;
  FileStatus dir_st;
  const bool trusted = held >= 0 && host.Fstat(held, &dir_st) == 0 &&
                       LinkMayBeTrusted(host, held, dir_st, file);
  if (held >= 0 && held != dir) (void)host.Close(held);
  return trusted;
}

// Closes `fd` and fails as `why` says.
int Fail(Host& host, int fd, OpenFailure why, OpenFailure* out) {
  if (fd >= 0) (void)host.Close(fd);
  *out = why;
  return -1;
}

}  // namespace

int OpenRegular(Host& host, int dir, const char* name, FileStatus* st,
                OpenFailure* why, unsigned reopen) {
  *why = OpenFailure::kRefused;
  int look = host.Open(dir, name, kOpenLook | kOpenNoFollow);
  if (look < 0) {
    if (errno == ENOENT) *why = OpenFailure::kMissing;
    return -1;
  }
  FileStatus named;
  if (host.Fstat(look, &named) != 0) {
    return Fail(host, look, OpenFailure::kRefused, why);
  }
  FileStatus target = named;
  const bool link = named.kind == FileStatus::Kind::kLink;
  if (link) {
    const int followed = host.Open(dir, name, kOpenLook);
    const OpenFailure lost =
        followed < 0 && errno == ENOENT ? OpenFailure::kMissing
                                        : OpenFailure::kRefused;
    (void)host.Close(look);
    look = followed;
    if (look < 0 || host.Fstat(look, &target) != 0) {
      return Fail(host, look, lost, why);
    }
    if (!MayFollow(named, target)) {
      return Fail(host, look, OpenFailure::kRefused, why);
    }
    // The file found is the one the judged link leads to: the name still
    // holds that link, unchanged (one replaced or renamed meanwhile has a
    // new change time).
    FileStatus again;
    if (host.Lstat(dir, name, &again) != 0 || !SameState(again, named)) {
      return Fail(host, look, OpenFailure::kMoved, why);
    }
  }
  if (target.kind != FileStatus::Kind::kRegular ||
      !LinkTrusted(host, dir, target)) {
    return Fail(host, look, OpenFailure::kRefused, why);
  }
  int fd = host.Reopen(look, reopen);
  if (fd < 0 && errno == ENOENT) {
    // No /proc: the name again, never through a link it did not judge.
    fd = host.Open(dir, name, link ? kOpenRead : kOpenRead | kOpenNoFollow);
  }
  // A lease another run holds on its new list while it adds what a board
  // appended keeps openers off for a moment (Host::Lease): look again.
  const OpenFailure failed =
      fd < 0 && errno == EWOULDBLOCK ? OpenFailure::kMoved : OpenFailure::kRefused;
  (void)host.Close(look);
  if (fd < 0) {
    *why = failed;
    return -1;
  }
  if (host.Fstat(fd, st) != 0) return Fail(host, fd, OpenFailure::kRefused, why);
  if (st->kind != FileStatus::Kind::kRegular || !SameFile(*st, target)) {
    return Fail(host, fd, OpenFailure::kMoved, why);
  }
  *why = OpenFailure::kNone;
  return fd;
}

int MatchIgnoringCase(Host& host, int dir, const char* name,
                      std::array<char, NAME_SIZE>* first) {
  DIR* const listing = host.Opendir(dir);
  if (listing == nullptr) return -1;
  int matches = 0;
  (*first)[0] = '\0';
  for (;;) {
    const struct dirent* entry = host.Readdir(listing);
    if (entry == nullptr) break;
    if (!EqualIgnoringAsciiCase(entry->d_name, name) ||
        std::strlen(entry->d_name) >= first->size()) {
      continue;
    }
    ++matches;
    if ((*first)[0] == '\0' || std::strcmp(entry->d_name, first->data()) < 0) {
      std::strcpy(first->data(), entry->d_name);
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
