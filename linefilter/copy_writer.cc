#include "copy_writer.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>

namespace korvelan {

bool CopyWriter::LeaveRootsReserve(const FileStatus& list) {
  if (list.owned_by_system) return true;
  FileStatus copy;
  if (host_.Fstat(fd_, &copy) != 0) return Fail();
  if (copy.owned_by_system) out_.SpareReserve();
  return true;
}

bool CopyWriter::WriteUnchanged(std::string_view bytes) {
  if (!holding()) return out_.WriteRaw(bytes);
  held_ += static_cast<std::int64_t>(bytes.size());
  return !failed();
}

bool CopyWriter::WriteHeldBack() {
  const int source = source_;
  source_ = -1;
  return Append(source, held_);
}

namespace {

// Whether a failed Host::CopyRange leaves the bytes to the buffer: the
// system or the file systems cannot copy in the kernel.
bool CannotCopyInKernel(int error) {
  return error == ENOTSUP || error == EXDEV || error == EINVAL ||
         error == ENOSYS;
}

}  // namespace

bool CopyWriter::FindData(int source, std::int64_t at, std::int64_t size,
                          std::int64_t* data, std::int64_t* end) {
  *data = at;
  *end = size;
  if (!seek_data_) return true;
  const std::int64_t found = host_.Lseek(source, at, SEEK_NEXT_DATA);
  if (found < 0) {
    // No holes on this system: all of it is data.
    if (errno == EINVAL) {
      seek_data_ = false;
      return true;
    }
    // A hole from `at` to the source's end, which is not short of `size`.
    FileStatus st;
    if (errno != ENXIO || host_.Fstat(source, &st) != 0 || st.size < size) {
      return false;
    }
    *data = size;
    return true;
  }
  *data = std::min(found, size);
  if (*data == size) return true;
  const std::int64_t hole = host_.Lseek(source, *data, SEEK_NEXT_HOLE);
  if (hole < 0) return false;
  *end = std::min(hole, size);
  return true;
}

bool CopyWriter::CopyData(int source, std::int64_t end, bool* in_kernel) {
  const auto block = static_cast<std::int64_t>(buffer_.size());
  while (out_.offset() < end) {
    const std::int64_t at = out_.offset();
    if (*in_kernel) {
      const std::int64_t n = out_.CopyIn(source, at, end - at);
      if (n > 0) continue;
      // At the source's end: it is shorter than it was.
      if (n == 0 || !CannotCopyInKernel(errno)) return false;
      *in_kernel = false;
    }
    // Each write ends on a multiple of the buffer's size, as the text's do.
    const auto want = static_cast<std::size_t>(std::min(
        end - at,
        block - static_cast<std::int64_t>(WithinBlock(at, buffer_.size()))));
    const ssize_t n = host_.Pread(source, buffer_.data(), want, at);
    if (n <= 0 || !out_.WriteBuffer(static_cast<std::size_t>(n))) return false;
  }
  return true;
}

bool CopyWriter::Append(int source, std::int64_t size) {
  if (failed()) return false;
  assert(out_.offset() == 0);
  // The source's holes stay holes (and are never read): seeking for its
  // data moves the offset that its reader reads on from, which is put back.
  const std::int64_t resume = host_.Lseek(source, 0, SEEK_CUR);
  if (resume < 0) return Fail();
  // In the kernel where the files allow, else through the buffer.
  bool in_kernel = true;
  while (out_.offset() < size) {
    std::int64_t data = 0;
    std::int64_t end = 0;
    if (!FindData(source, out_.offset(), size, &data, &end)) return Fail();
    out_.SkipHole(data - out_.offset());
    if (!CopyData(source, end, &in_kernel)) return Fail();
  }
  return host_.Lseek(source, resume, SEEK_SET) == resume || Fail();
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
