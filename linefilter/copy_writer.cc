#include "copy_writer.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>

namespace korvelan {

bool CopyWriter::WriteSame(std::string_view bytes) {
  if (!holding()) return out_.WriteRaw(bytes);
  held_ += static_cast<std::int64_t>(bytes.size());
  return !failed();
}

bool CopyWriter::LetGo() {
  const int source = source_;
  source_ = -1;
  return Append(source, held_);
}

bool CopyWriter::Append(int source, std::int64_t size) {
  if (failed()) return false;
  assert(out_.offset() == 0);
  std::int64_t done = 0;
  // In the kernel where the files allow, else through the buffer.
  while (done < size) {
    const std::int64_t n = host_.CopyRange(source, done, fd_, size - done);
    if (n > 0) {
      done += n;
      continue;
    }
    // At the source's end: it is shorter than `size`.
    if (n == 0 || (errno != ENOTSUP && errno != EXDEV && errno != EINVAL &&
                   errno != ENOSYS)) {
      return Fail();
    }
    break;
  }
  const auto block = static_cast<std::int64_t>(buffer_.size());
  while (done < size) {
    // Each write ends on a multiple of the buffer's size, as the text's do.
    const auto want = static_cast<std::size_t>(std::min(
        size - done,
        block - static_cast<std::int64_t>(WithinBlock(done, buffer_.size()))));
    const ssize_t n = host_.Pread(source, buffer_.data(), want, done);
    if (n <= 0) return Fail();
    for (ssize_t written = 0; written < n;) {
      const ssize_t w = host_.Write(fd_, buffer_.data() + written, n - written);
      if (w <= 0) return Fail();
      written += w;
    }
    done += n;
  }
  out_.Restart(done);
  return true;
}

bool CopyWriter::CutTo(std::int64_t position) {
  if (failed()) return false;
  assert(position <= this->position());
  if (holding()) {
    held_ = position;
    return true;
  }
  if (out_.Drop(position)) return true;
  // The line's start has already been written out: take the file back.
  if (host_.Ftruncate(fd_, position) != 0 ||
      host_.Lseek(fd_, position, SEEK_SET) != position) {
    return Fail();
  }
  out_.Restart(position);
  return true;
}

}  // namespace korvelan
