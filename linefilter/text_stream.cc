#include "text_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "vector.h"

namespace korvelan {

std::size_t TextEnd(const char* bytes, std::size_t size) {
  const void* ctrl_z = std::memchr(bytes, CTRL_Z, size);
  return ctrl_z ? static_cast<const char*>(ctrl_z) - bytes : size;
}

bool IsPureCrLf(const char* text, std::size_t size) {
  if (size == 0) return true;
  if (text[0] == LF || text[size - 1] == CR) return false;
  // Pair i is text[i] and text[i + 1], for i < size - 1.
  const std::size_t pairs = size - 1;
  std::size_t i = 0;
#if KORVELAN_HAS_BYTES
  const Bytes cr = Bytes::Splat(CR);
  const Bytes lf = Bytes::Splat(LF);
  for (; i + Bytes::kWidth <= pairs; i += Bytes::kWidth) {
    const Bytes a = Bytes::Load(text + i);
    const Bytes b = Bytes::Load(text + i + 1);
    const Bytes odd = a.Equal(cr).Xor(b.Equal(lf));
    if (odd.Any()) return false;
  }
#endif
  for (; i < pairs; ++i) {
    if ((text[i] == CR) != (text[i + 1] == LF)) return false;
  }
  return true;
}

std::size_t DropCrs(char* text, std::size_t size) {
  char* out = static_cast<char*>(std::memchr(text, CR, size));
  if (out == nullptr) return size;
  const char* in = out;
  const char* end = text + size;
  while (in != end) {
    if (*in == CR) {
      ++in;
      continue;
    }
    const char* next = static_cast<const char*>(std::memchr(in, CR, end - in));
    if (next == nullptr) next = end;
    std::memmove(out, in, next - in);
    out += next - in;
    in = next;
  }
  return out - text;
}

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

// Copies text[0, size) to `out` with a CR in front of every LF; returns the
// bytes written, at most 2 * size, and writes nothing past them but within
// out[0, 2 * size). A vector of bytes at a time: lines are short, and a call
// for each LF cost more than the copying.
std::size_t CopyAddingCrs(const char* text, std::size_t size, char* out) {
  char* const start = out;
  std::size_t i = 0;
#if KORVELAN_HAS_BYTES
  constexpr std::size_t kWidth = Bytes::kWidth;
  const Bytes lf = Bytes::Splat(LF);
  // Bit k is set where byte k of v is an LF.
  const auto lfs = [&](Bytes v) { return v.Equal(lf).Mask(); };
  // A vector goes out as it is; at each LF, a CR goes in and the rest of
  // the vector is written again one further on, from a load that may reach
  // into the next vector: so this loop stops a vector early. A store ends
  // less than 3 * kWidth past out (a vector of LFs), out is at most
  // start + 2 * i, and the loop leaves room for 4 * kWidth bytes.
  for (; i + 2 * kWidth <= size; i += kWidth) {
    const Bytes bytes = Bytes::Load(text + i);
    bytes.Store(out);
    std::size_t inserted = 0;
    for (std::uint32_t found = lfs(bytes); found != 0; found &= found - 1) {
      const auto k = static_cast<std::size_t>(__builtin_ctz(found));
      out[k + inserted] = CR;
      ++inserted;
      Bytes::Load(text + i + k).Store(out + k + inserted);
    }
    out += kWidth + inserted;
  }
#endif
  for (; i < size; ++i) {
    const char c = text[i];
    if (c == LF) *out++ = CR;
    *out++ = c;
  }
  return static_cast<std::size_t>(out - start);
}

// Below this much room in the buffer, the bytes go one LF at a time, so
// that a block is filled to its last byte before it goes out.
constexpr std::size_t kBulkRoom = 256;

}  // namespace

bool TextWriter::Translate(std::string_view text) {
  const char* in = text.data();
  const char* const end = in + text.size();
  while (in != end) {
    // Each write ends on a multiple of the buffer's size in the file, also
    // after the held-back bytes went out in a length of their own: else
    // the page cache builds each write of small pieces, which cost a run
    // of 200 MB 40 ms more of system time (5 times the folios).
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

bool TextWriter::Append(int source, std::int64_t size) {
  if (failed_ || (pos_ > 0 && !Drain())) return false;
  // In the kernel where the files allow, else through the buffer.
  std::int64_t done = 0;
  while (done < size) {
    const std::int64_t n = host_.CopyRange(source, done, fd_, size - done);
    if (n > 0) {
      done += n;
      offset_ += n;
      continue;
    }
    if (n == 0 || (errno != ENOTSUP && errno != EXDEV && errno != EINVAL &&
                   errno != ENOSYS)) {
      return Fail();  // the source is shorter than `size`
    }
    break;
  }
  while (done < size) {
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::int64_t>(size - done, Limit()));
    const ssize_t n = host_.Pread(source, buffer_.data(), want, done);
    if (n <= 0) return Fail();
    pos_ = static_cast<std::size_t>(n);
    done += n;
    if (!Drain()) return false;
  }
  return true;
}

bool TextWriter::LetGo() {
  const int source = source_;
  source_ = -1;
  return Append(source, held_);
}

bool TextWriter::WriteSame(std::string_view bytes) {
  if (!holding()) return WriteRaw(bytes);
  held_ += static_cast<std::int64_t>(bytes.size());
  return !failed_;
}

bool TextWriter::Settle() {
  return buffering_ == Buffering::kNone ? Flush() : !failed_;
}

bool TextWriter::Write(std::string_view text) {
  return Diverge() && Translate(text) && Settle();
}

bool TextWriter::WriteRaw(std::string_view bytes) {
  return Diverge() && Put(bytes.data(), bytes.size()) && Settle();
}

bool TextWriter::Message(std::string_view text) {
  return Diverge() && Translate(text) && Translate("\n") && Settle();
}

bool TextWriter::Flush() {
  if (failed_) return false;
  return pos_ == 0 || Drain();
}

bool TextWriter::CutTo(std::int64_t position) {
  if (failed_) return false;
  assert(position <= this->position());
  if (holding()) {
    held_ = position;
    return true;
  }
  if (position >= offset_) {
    pos_ = static_cast<std::size_t>(position - offset_);
    return true;
  }
  // The line's start has already been written out: take the file back.
  pos_ = 0;
  if (host_.Ftruncate(fd_, position) != 0 ||
      host_.Lseek(fd_, position, SEEK_SET) != position) {
    return Fail();
  }
  offset_ = position;
  written_back_ = std::min(written_back_, position);
  return true;
}

}  // namespace korvelan
