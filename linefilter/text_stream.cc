#include "text_stream.h"

#include <unistd.h>

#include <algorithm>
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
  std::size_t end = static_cast<std::size_t>(n);
  if (const void* z = std::memchr(block_.data(), CTRL_Z, end)) {
    end = static_cast<const char*>(z) - block_.data();
    state_ = State::kEnd;
  }
  // Drop CRs in place.
  char* out = static_cast<char*>(std::memchr(block_.data(), CR, end));
  if (out != nullptr) {
    for (const char* in = out; in != block_.data() + end; ++in) {
      if (*in != CR) *out++ = *in;
    }
    end = out - block_.data();
  }
  pos_ = 0;
  text_end_ = end;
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
  failed_ = true;
  pos_ = 0;
  return false;
}

bool TextWriter::Drain() {
  std::size_t done = 0;
  while (done < pos_) {
    const ssize_t n = host_.Write(fd_, buffer_.data() + done, pos_ - done);
    if (n <= 0) return Fail();  // 0 for a non-empty write: no progress
    done += static_cast<std::size_t>(n);
    offset_ += n;
  }
  pos_ = 0;
  if (writeback_every_ > 0 && offset_ - written_back_ >= writeback_every_) {
    // A hint: the fsync before the rename decides, so a failure is no fault.
    (void)host_.StartWriteback(fd_, written_back_, offset_ - written_back_);
    written_back_ = offset_;
  }
  return true;
}

bool TextWriter::Put(const char* bytes, std::size_t size) {
  while (size > 0) {
    if (failed_) return false;
    if (pos_ == buffer_.size() && !Drain()) return false;
    const std::size_t n = std::min(size, buffer_.size() - pos_);
    std::memcpy(buffer_.data() + pos_, bytes, n);
    pos_ += n;
    bytes += n;
    size -= n;
  }
  return !failed_;
}

bool TextWriter::Translate(std::string_view text) {
  const char* in = text.data();
  const char* const end = in + text.size();
  while (in != end) {
    if (failed_ || (pos_ == buffer_.size() && !Drain())) return false;
    // Copy up to the next LF, or as much as fits; the LF goes as CR LF.
    const std::size_t take =
        std::min<std::size_t>(end - in, buffer_.size() - pos_);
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
  if (failed_) return false;
  return pos_ == 0 || Drain();
}

bool TextWriter::CutToMark() {
  if (failed_) return false;
  if (mark_ >= offset_) {
    pos_ = static_cast<std::size_t>(mark_ - offset_);
    return true;
  }
  // The line's start has already been written out: take the file back.
  pos_ = 0;
  if (host_.Ftruncate(fd_, mark_) != 0 ||
      host_.Lseek(fd_, mark_, SEEK_SET) != mark_) {
    return Fail();
  }
  offset_ = mark_;
  written_back_ = std::min(written_back_, mark_);
  return true;
}

}  // namespace korvelan
