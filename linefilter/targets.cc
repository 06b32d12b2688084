#include "targets.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "trusted_open.h"

namespace korvelan {

void TargetTable::Add(std::string_view target) {
  assert(count_ < MAX_TARGETS);
  assert(!target.empty() && target.size() < TARGET_SIZE);
  std::memcpy(slots_[count_].data(), target.data(), target.size());
  // The length is stored because a target may contain NUL, so the slot's bytes cannot show where
  // it ends.
  lengths_[count_] = static_cast<std::uint8_t>(target.size());
  longest_ = std::max(longest_, target.size());
  ++count_;
}

std::size_t TargetTable::shortest() const {
  // TARGET_SIZE is above every stored length, so the first target always replaces it.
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
    // The prefix can only shrink: for "abcd", "abxy" and "b" it goes 4, 2, 0. A lone target is its
    // own prefix.
    std::size_t k = 0;
    while (k < common && k < lengths_[i] && slots_[i][k] == slots_[0][k]) ++k;
    common = k;
  }
  return common;
}

namespace {

// Whether `text` is spaces and tabs alone.
bool OnlySpaces(std::string_view text) {
  return text.find_first_not_of(" \t") == std::string_view::npos;
}

// Reads on to the end of the line a piece without its line break began.
ReadStatus SkipRestOfLine(TextReader& target_file) {
  std::array<char, TARGET_SIZE> rest;
  for (;;) {
    std::size_t length = 0;
    const ReadStatus status = target_file.ReadPiece(rest, &length);
    if (status != ReadStatus::kData || rest[length - 1] == LF) return status;
  }
}

}  // namespace

LoadStatus LoadTargets(TextReader& target_file, TargetTable* table,
                       TargetWatcher* watcher) {
  assert(table->count() == 0);
  LoadStatus first_refusal = LoadStatus::kLoaded;
  std::array<char, TARGET_SIZE> piece;
  for (int line = 1;; ++line) {
    std::size_t length = 0;
    const ReadStatus status = target_file.ReadPiece(piece, &length);
    if (status == ReadStatus::kEnd) break;
    if (status == ReadStatus::kError) return LoadStatus::kError;
    bool too_long = false;
    if (piece[length - 1] == LF) {
      --length;
    } else if (length == TARGET_SIZE - 1) {
      // A full piece: the line fits only if its bare line break or the end
      // of the text comes next.
      std::array<char, TARGET_SIZE> next;
      std::size_t next_length = 0;
      const ReadStatus after = target_file.ReadPiece(next, &next_length);
      if (after == ReadStatus::kError) return LoadStatus::kError;
      too_long =
          after == ReadStatus::kData && (next_length != 1 || next[0] != LF);
      if (too_long && next[next_length - 1] != LF &&
          SkipRestOfLine(target_file) == ReadStatus::kError) {
        return LoadStatus::kError;
      }
    }
    const std::string_view text(piece.data(), length);
    if (length == 0) continue;
    if (table->count() == MAX_TARGETS) {
      if (watcher != nullptr) watcher->Ignored(line);
      break;
    }
    const LoadStatus verdict = too_long           ? LoadStatus::kTooLong
                               : OnlySpaces(text) ? LoadStatus::kBlank
                                                  : LoadStatus::kLoaded;
    if (watcher != nullptr) watcher->Target(line, text, verdict);
    if (verdict == LoadStatus::kLoaded) {
      table->Add(text);
      // Once the table is full, nothing more is read, unless a watcher
      // is to hear of what follows.
      if (table->count() == MAX_TARGETS && watcher == nullptr) break;
      continue;
    }
    if (watcher == nullptr) return verdict;
    if (first_refusal == LoadStatus::kLoaded) first_refusal = verdict;
  }
  return first_refusal;
}

int OpenTargetFile(Host& host, FileStatus* st,
                   std::array<char, NAME_SIZE>* name, OpenTrouble* trouble) {
  *trouble = OpenTrouble{};
  std::memcpy(name->data(), TARGET_FILE_NAME, sizeof TARGET_FILE_NAME);
  int fd = OpenSettled(host, HERE, TARGET_FILE_NAME, st, &trouble->why);
  trouble->error = errno;
  if (trouble->why != OpenFailure::kMissing) return fd;
  // Files from a DOS machine carry capital names.
  trouble->matches =
      MatchIgnoringCase(host, HERE, TARGET_FILE_NAME, &trouble->first);
  if (trouble->matches <= 0) return -1;
  *name = trouble->first;
  fd = OpenSettled(host, HERE, name->data(), st, &trouble->why);
  trouble->error = errno;
  return fd;
}

ByteOrderMark SkipByteOrderMark(Host& host, int fd) {
  // Notepad writes one; no target begins with those bytes.
  constexpr char kUtf8Mark[] = "\xef\xbb\xbf";
  constexpr std::size_t kMarkSize = sizeof kUtf8Mark - 1;
  std::array<char, kMarkSize> start;
  std::size_t got = 0;
  while (got < kMarkSize) {
    const ssize_t n = host.Pread(fd, start.data() + got, kMarkSize - got, got);
    if (n < 0) return ByteOrderMark::kUnreadable;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got >= 2 && ((start[0] == '\xff' && start[1] == '\xfe') ||
                   (start[0] == '\xfe' && start[1] == '\xff'))) {
    return ByteOrderMark::kUtf16;
  }
  if (got < kMarkSize || std::memcmp(start.data(), kUtf8Mark, kMarkSize) != 0) {
    return ByteOrderMark::kText;
  }
  return host.Lseek(fd, kMarkSize, SEEK_SET) == kMarkSize
             ? ByteOrderMark::kText
             : ByteOrderMark::kUnreadable;
}

namespace {

// Loads the targets of the target file, open on `fd`, and says what stops
// a run, but for its being the list.
TargetFileStatus LoadOpen(Host& host, int fd, std::span<char> block,
                          TargetTable* table, TargetWatcher* watcher,
                          TargetFile* file) {
  switch (SkipByteOrderMark(host, fd)) {
    case ByteOrderMark::kText:
      break;
    case ByteOrderMark::kUtf16:
      file->utf16 = true;
      return TargetFileStatus::kUtf16;
    case ByteOrderMark::kUnreadable:
      file->error = errno != 0 ? errno : EIO;
      return TargetFileStatus::kReadError;
  }
  TextReader text(host, fd, block);
  switch (LoadTargets(text, table, watcher)) {
    case LoadStatus::kLoaded:
      return TargetFileStatus::kLoaded;
    case LoadStatus::kTooLong:
      return TargetFileStatus::kTooLong;
    case LoadStatus::kBlank:
      return TargetFileStatus::kBlank;
    case LoadStatus::kError:
      break;
  }
  file->error = errno != 0 ? errno : EIO;
  return TargetFileStatus::kReadError;
}

}  // namespace

TargetFileStatus LoadTargetFile(Host& host, const FileStatus& list,
                                std::span<char> block, TargetTable* table,
                                TargetWatcher* watcher, TargetFile* file) {
  *file = TargetFile{};
  FileStatus st;
  const int fd = OpenTargetFile(host, &st, &file->name, &file->trouble);
  if (fd < 0) return TargetFileStatus::kNotOpened;
  if (watcher != nullptr) watcher->Opened(file->name.data());
  // A slip of tab completion would empty the target file. Its lines are
  // read all the same, for one who shows them; a run refuses it first.
  file->is_the_list = SameFile(st, list);
  TargetFileStatus status = LoadOpen(host, fd, block, table, watcher, file);
  if (host.Close(fd) != 0 && status != TargetFileStatus::kReadError) {
    file->error = errno != 0 ? errno : EIO;
    status = TargetFileStatus::kReadError;
  }
  return file->is_the_list ? TargetFileStatus::kIsTheList : status;
}

}  // namespace korvelan
