#include "text/text_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace korvelan {

bool TextReader::Fill() {
  if (state_ != State::kText) return false;
  const ssize_t n = host_.Read(fd_, block_.data(), block_.size());
  if (n < 0) {
    state_ = State::kError;
    return false;
  }
  if (n == 0) {
    state_ = State::kEnd;
    return false;
  }
  const std::size_t end = TextEnd(block_.data(), static_cast<std::size_t>(n));
  if (end < static_cast<std::size_t>(n)) state_ = State::kEnd;
  pos_ = 0;
  text_end_ = DropCrs(block_.data(), end);
  return true;
}

ReadStatus TextReader::ReadPiece(std::span<char> piece, std::size_t* length) {
  assert(piece.size() >= 2);
  const std::size_t capacity = piece.size() - 1;
  std::size_t taken = 0;
  while (taken < capacity) {
    if (pos_ == text_end_ && !Fill()) break;
    const std::size_t want = std::min(capacity - taken, text_end_ - pos_);
    const char* from = block_.data() + pos_;
    const void* lf = std::memchr(from, LF, want);
    const std::size_t n = lf ? static_cast<const char*>(lf) - from + 1 : want;
    std::memcpy(piece.data() + taken, from, n);
    pos_ += n;
    taken += n;
    if (lf) break;
  }
  if (state_ == State::kError) return ReadStatus::kError;
  if (taken == 0) return ReadStatus::kEnd;
  *length = taken;
  return ReadStatus::kData;
}

bool TextWriter::Fail() {
  if (!failed_) error_ = errno != 0 ? errno : EIO;
  failed_ = true;
  pos_ = 0;
  return false;
}

namespace {

bool IsNulBlock(const char* block) {
  return block[0] == '\0' && std::memcmp(block, block + 1, HOLE_SIZE - 1) == 0;
}

// The first stretch of bytes[0, size), which lie at `offset` in the file:
// the whole aligned blocks of NULs it starts with (*hole), else the bytes
// up to the first of them. A block's first byte that is not NUL tells at
// once. N.B. measured (callgrind, a 20 MB CR LF list): 69 K instructions
// more a run, 0.07 % of KRVL86's and 0.16 % of KRVL286's.
std::size_t FirstStretch(std::int64_t offset, const char* bytes,
                         std::size_t size, bool* hole) {
  // Up to the first border of a block in the file.
  std::size_t at = (HOLE_SIZE - WithinBlock(offset, HOLE_SIZE)) % HOLE_SIZE;
  if (at == 0) {
    while (at + HOLE_SIZE <= size && IsNulBlock(bytes + at)) at += HOLE_SIZE;
    *hole = at > 0;
    if (*hole) return at;
  }
  for (; at + HOLE_SIZE <= size; at += HOLE_SIZE) {
    if (IsNulBlock(bytes + at)) return at;
  }
  return size;
}

}  // namespace

bool TextWriter::SeekOut() {
  if (at_ == offset_) return true;
  if (host_.Lseek(fd_, offset_, SEEK_SET) != offset_) return Fail();
  at_ = offset_;
  return true;
}

// N.B. measured (strace): a root run on a board user's 100 MB list, with
// 71 GB free, asks once.
bool TextWriter::Spend(std::int64_t bytes) {
  if (!spare_reserve_) return true;
  if (spent_ + bytes > free_ / 2) {
    std::int64_t free = 0;
    if (host_.FreeSpace(fd_, &free) != 0) {
      // No reserve kept (Windows): nothing to spare.
      if (errno != ENOTSUP) return false;
      spare_reserve_ = false;
      return true;
    }
    free_ = free;
    spent_ = 0;
    if (bytes > free_) {
      errno = ENOSPC;
      return false;
    }
  }
  spent_ += bytes;
  return true;
}

bool TextWriter::WriteOut(const char* bytes, std::size_t size) {
  if (!Spend(static_cast<std::int64_t>(size))) return Fail();
  if (!SeekOut()) return false;
  while (size > 0) {
    const ssize_t n = for_a_person_ ? host_.WriteText(fd_, bytes, size)
                                    : host_.Write(fd_, bytes, size);
    if (n <= 0) return Fail();  // 0 for a non-empty write: no progress
    bytes += n;
    size -= static_cast<std::size_t>(n);
    offset_ += n;
    at_ = offset_;
    end_ = offset_;
  }
  return true;
}

std::int64_t TextWriter::CopyIn(int from, std::int64_t offset,
                                std::int64_t size) {
  assert(pos_ == 0);
  if (failed_) return -1;
  if (!Spend(size)) {
    (void)Fail();
    return -1;
  }
  if (!SeekOut()) return -1;
  const std::int64_t n = host_.CopyRange(from, offset, fd_, size);
  // What the kernel did not copy took no room.
  spent_ -= size - std::max<std::int64_t>(n, 0);
  if (n > 0) {
    offset_ += n;
    at_ = offset_;
    end_ = offset_;
  }
  return n;
}

bool TextWriter::Drain() {
  for (std::size_t done = 0; done < pos_;) {
    bool hole = false;
    const std::size_t n =
        keep_holes_
            ? FirstStretch(offset_, buffer_.data() + done, pos_ - done, &hole)
            : pos_ - done;
    if (hole) {
      offset_ += static_cast<std::int64_t>(n);
    } else if (!WriteOut(buffer_.data() + done, n)) {
      return false;
    }
    done += n;
  }
  pos_ = 0;
  if (writeback_every_ > 0 && offset_ - written_back_ >= writeback_every_) {
    // A hint: the fsync before the rename decides, so a failure is no fault.
    (void)host_.StartWriteback(fd_, written_back_, offset_ - written_back_);
    written_back_ = offset_;
  }
  return true;
}

// N.B. This copy of the kept bytes into the buffer is 1.6 to 1.8 % of a
// run's CPU samples on a 100 MB realistic CR LF list (perf, both builds);
// writing the kept stretches straight from the read block (writev) would
// save at most that, and write pieces that are not whole pages (see
// Translate). Not taken.
bool TextWriter::Put(const char* bytes, std::size_t size) {
  while (size > 0) {
    if (failed_) return false;
    if (pos_ == Limit() && !Drain()) return false;
    const std::size_t n = std::min(size, Limit() - pos_);
    std::memcpy(buffer_.data() + pos_, bytes, n);
    pos_ += n;
    bytes += n;
    size -= n;
  }
  return !failed_;
}

namespace {

// Below this much room in the buffer, the bytes go one LF at a time, so
// that a block is filled to its last byte before it goes out.
constexpr std::size_t kBulkRoom = 256;

}  // namespace

bool TextWriter::Translate(std::string_view text) {
  const char* in = text.data();
  const char* const end = in + text.size();
  while (in != end) {
    // Each write ends on a multiple of the buffer's size in the file, also
    // after a copy's held-back bytes went out in a length of their own:
    // else the page cache builds each write of small pieces, which cost a
    // run of 200 MB 40 ms more of system time (5 times the folios).
    if (failed_ || (pos_ == Limit() && !Drain())) return false;
    const std::size_t room = Limit() - pos_;
    if (room >= kBulkRoom) {
      // Every byte may become two.
      const std::size_t take = std::min<std::size_t>(end - in, room / 2);
      pos_ += CopyAddingCrs(in, take, buffer_.data() + pos_);
      in += take;
      continue;
    }
    // Copy up to the next LF, or as much as fits; the LF goes as CR LF.
    const std::size_t take = std::min<std::size_t>(end - in, Limit() - pos_);
    const void* lf = std::memchr(in, LF, take);
    const std::size_t plain = lf ? static_cast<const char*>(lf) - in : take;
    std::memcpy(buffer_.data() + pos_, in, plain);
    pos_ += plain;
    in += plain;
    if (lf != nullptr) {
      if (!Put("\r\n", 2)) return false;
      ++in;
    }
  }
  return !failed_;
}

bool TextWriter::Settle() {
  return buffering_ == Buffering::kNone ? Flush() : !failed_;
}

bool TextWriter::Write(std::string_view text) {
  return Translate(text) && Settle();
}

bool TextWriter::WriteRaw(std::string_view bytes) {
  return Put(bytes.data(), bytes.size()) && Settle();
}

bool TextWriter::Message(std::string_view text) {
  return Translate(text) && Translate("\n") && Settle();
}

bool TextWriter::Flush() {
  if (failed_ || (pos_ > 0 && !Drain())) return false;
  // A hole at the end is made by giving the file its length.
  if (end_ < offset_) {
    if (host_.Ftruncate(fd_, offset_) != 0) return Fail();
    end_ = offset_;
  }
  return true;
}

}  // namespace korvelan
