#include "targets.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>

#include "trusted_open.h"

namespace korvelan {
namespace {

bool EqualsIgnoringAsciiCase(const char* name, std::string_view wanted) {
  if (std::strlen(name) != wanted.size()) return false;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != wanted[i]) return false;
  }
  return true;
}

}  // namespace

void TargetTable::Add(std::string_view target) {
  assert(count_ < MAX_TARGETS);
  assert(!target.empty() && target.size() < TARGET_SIZE);
  std::memcpy(slots_[count_].data(), target.data(), target.size());
  lengths_[count_] = static_cast<std::uint8_t>(target.size());
  longest_ = std::max(longest_, target.size());
  ++count_;
}

std::size_t TargetTable::shortest() const {
  std::size_t shortest = count_ > 0 ? TARGET_SIZE : 0;
  for (std::size_t i = 0; i < count_; ++i) {
    shortest = std::min<std::size_t>(shortest, lengths_[i]);
  }
  return shortest;
}

std::size_t TargetTable::common_prefix() const {
  if (count_ == 0) return 0;
  std::size_t common = lengths_[0];
  for (std::size_t i = 1; i < count_; ++i) {
    std::size_t k = 0;
    while (k < common && k < lengths_[i] && slots_[i][k] == slots_[0][k]) ++k;
    common = k;
  }
  return common;
}

LoadStatus LoadTargets(TextReader& target_file, TargetTable* table) {
  assert(table->count() == 0);
  std::array<char, TARGET_SIZE> piece;
  while (table->count() < MAX_TARGETS) {
    std::size_t length = 0;
    const ReadStatus status = target_file.ReadPiece(piece, &length);
    if (status == ReadStatus::kEnd) break;
    if (status == ReadStatus::kError) return LoadStatus::kError;
    if (piece[length - 1] == LF) {
      --length;
    } else if (length == TARGET_SIZE - 1) {
      // A full piece: the line fits only if its bare line break or the end
      // of the text comes next.
      std::array<char, TARGET_SIZE> next;
      std::size_t next_length = 0;
      const ReadStatus after = target_file.ReadPiece(next, &next_length);
      if (after == ReadStatus::kError) return LoadStatus::kError;
      if (after == ReadStatus::kData && (next_length != 1 || next[0] != LF)) {
        return LoadStatus::kTooLong;
      }
    }
    if (length > 0) table->Add(std::string_view(piece.data(), length));
  }
  return LoadStatus::kLoaded;
}

int OpenTargetFile(Host& host, FileStatus* st) {
  OpenFailure why;
  const int fd = OpenSettled(host, HERE, TARGET_FILE_NAME, st, &why);
  if (why != OpenFailure::kMissing) return fd;
  // Files from a DOS machine carry capital names.
  DIR* dir = host.Opendir(HERE);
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
  return OpenSettled(host, HERE, best.data(), st, &why);
}

bool SkipByteOrderMark(Host& host, int fd) {
  // Notepad writes one; no target begins with those bytes.
  constexpr char kMark[] = "\xef\xbb\xbf";
  constexpr std::size_t kMarkSize = sizeof kMark - 1;
  std::array<char, kMarkSize> start;
  std::size_t got = 0;
  while (got < kMarkSize) {
    const ssize_t n = host.Pread(fd, start.data() + got, kMarkSize - got, got);
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < kMarkSize || std::memcmp(start.data(), kMark, kMarkSize) != 0) {
    return true;
  }
  return host.Lseek(fd, kMarkSize, SEEK_SET) == kMarkSize;
}

}  // namespace korvelan
