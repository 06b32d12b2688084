// The writer of the list's copy: the DOS write rule, through a TextWriter,
// and what only a copy of the list needs: its output held back while it is
// the list's own bytes, lines cut back, and the list's bytes copied in.

#ifndef KORVELAN_LINEFILTER_COPY_WRITER_H_
#define KORVELAN_LINEFILTER_COPY_WRITER_H_

#include <cerrno>
#include <cstdint>
#include <span>
#include <string_view>

#include "host/host.h"
#include "text/text_stream.h"

namespace korvelan {

/// Writes a copy of the list to `fd`, a new file, from its start. Its
/// whole aligned blocks of NULs stay holes (TextWriter::KeepHoles), so
/// that a sparse list's copy takes no more room than the list.
///
/// With a `source` (the list, open for reading), the output is held back
/// while it is the source's own bytes, so that a copy that would be the
/// list itself is never written: what WriteUnchanged() is given is only
/// counted, as the bytes that the source holds at the same offsets. The
/// first other write, or StopHoldingBack(), writes the bytes held back out
/// first, copied from the source in the kernel where the files allow (else
/// through the buffer; the source's offset stays as it is), its holes left
/// holes, and ends the holding; a cut back only counts fewer.
///
/// The writer does not own the descriptors or the buffer, whose size is a
/// power of two as for TextWriter. The first failure is kept: from then on
/// nothing more is written and every call returns false.
class CopyWriter {
 public:
  /// `source` is -1 for no holding back.
  CopyWriter(Host& host, int fd, std::span<char> buffer, int source)
      : host_(host),
        fd_(fd),
        out_(host, fd, buffer, Buffering::kFull),
        buffer_(buffer),
        source_(source) {
    out_.KeepHoles();
  }
  CopyWriter(const CopyWriter&) = delete;
  CopyWriter& operator=(const CopyWriter&) = delete;

  /// Writes `text` under the DOS write rule.
  bool Write(std::string_view text) {
    return StopHoldingBack() && out_.Write(text);
  }
  /// Writes `bytes` exactly as they are: the source's own bytes at this
  /// offset, as long as the output is held back.
  bool WriteUnchanged(std::string_view bytes);
  /// The output differs from the source from here on: what was held back
  /// goes out. False if writing it failed.
  bool StopHoldingBack() { return holding() ? WriteHeldBack() : !failed(); }
  /// Whether the output is held back still: all of it, position() bytes,
  /// is the source's first bytes, and nothing has been written.
  bool holding() const { return source_ >= 0; }

  /// The output's end so far: the bytes written or held back.
  std::int64_t position() const { return holding() ? held_ : out_.offset(); }
  /// Remembers position() as the start of a line.
  void MarkLine() { mark_ = position(); }
  /// Discards everything written since the last MarkLine().
  bool CutToMark() { return CutTo(mark_); }
  /// Discards everything written behind `position`, at most position(),
  /// also what has already reached the file (by ftruncate and lseek).
  bool CutTo(std::int64_t position);

  /// The errno of the first failure, once one came.
  int error() const { return error_ != 0 ? error_ : out_.error(); }
  /// Writes out what is buffered. False if this or any earlier write failed.
  bool Flush() { return !failed_ && out_.Flush(); }
  /// Where the run is root (the copy it made is the system's) and the list,
  /// of status `list`, is not root's, keeps the copy out of the blocks that
  /// the file system reserves for root (TextWriter::SpareReserve): a root
  /// run takes no more room than the list's owner could, and fails with
  /// ENOSPC where they would. False if the copy's status cannot be had.
  bool LeaveRootsReserve(const FileStatus& list);
  /// See TextWriter::StartWritebackEvery.
  void StartWritebackEvery(std::int64_t bytes) {
    out_.StartWritebackEvery(bytes);
  }

 private:
  bool failed() const { return failed_ || out_.failed(); }
  bool Fail() {
    if (!failed()) error_ = errno != 0 ? errno : EIO;
    failed_ = true;
    return false;
  }
  /// Ends the holding: the bytes held back go out (see StopHoldingBack).
  bool WriteHeldBack();
  /// Appends the first `size` bytes of `source` to the empty file; its
  /// holes stay holes.
  bool Append(int source, std::int64_t size);
  /// Finds the source's first stretch of data at or after `at`, below
  /// `size`: [*data, *end), empty at `size` where only a hole is left; all
  /// of [at, size) where the system keeps no holes. False if that fails,
  /// or the source is shorter than `size`.
  bool FindData(int source, std::int64_t at, std::int64_t size,
                std::int64_t* data, std::int64_t* end);
  /// Copies the source's bytes from the output's end up to `end`, in the
  /// kernel while *in_kernel, else (and from the first time the kernel
  /// cannot on) through the buffer.
  bool CopyData(int source, std::int64_t end, bool* in_kernel);

  Host& host_;
  int fd_;
  TextWriter out_;
  std::span<char> buffer_;  // out_'s, borrowed while it is empty
  // While holding back (source_ >= 0), the output is source_'s [0, held_),
  // and nothing of it is written yet.
  int source_;
  std::int64_t held_ = 0;
  std::int64_t mark_ = 0;
  bool seek_data_ = true;  // until the system shows that it keeps no holes
  bool failed_ = false;
  int error_ = 0;
};

}  // namespace korvelan

#endif  // KORVELAN_LINEFILTER_COPY_WRITER_H_
