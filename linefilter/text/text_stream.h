// DOS text streams: reading line pieces, writing, messages.

#ifndef KORVELAN_LINEFILTER_TEXT_TEXT_STREAM_H_
#define KORVELAN_LINEFILTER_TEXT_TEXT_STREAM_H_

#include <sys/types.h>

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "host/host.h"
#include "text/dos_bytes.h"

namespace korvelan {

/// Bytes a file stream reads or writes per system call. Large enough that
/// the calls cost little next to the work on the bytes; memory stays fixed.
constexpr std::size_t BLOCK_SIZE = 64 * 1024;
/// Bytes standard output buffers when it is not a terminal.
constexpr std::size_t STDOUT_BLOCK_SIZE = 512;

/// How much a file writer lets accumulate before it asks for the bytes to
/// go to the disk (see TextWriter::StartWritebackEvery).
constexpr std::int64_t WRITEBACK_SIZE = 8 << 20;

/// Bytes of the blocks that a file writer keeps as holes where they hold
/// only NULs (TextWriter::KeepHoles): a page, and the block of most file
/// systems.
constexpr std::size_t HOLE_SIZE = 4 * 1024;

/// What a read yields.
enum class ReadStatus {
  kData,   ///< Bytes were delivered.
  kEnd,    ///< Nothing more: the text has ended.
  kError,  ///< A read failed; the stream yields nothing from now on.
};

/// The reading side of a DOS text stream over a descriptor.
///
/// The text of the file is its bytes up to the first Ctrl-Z, or to its
/// physical end if it has none, with every CR byte removed wherever it
/// stands. All other bytes, NUL and bytes above 127 included, are delivered
/// unchanged. The file is read a block at a time into the caller's buffer
/// (BLOCK_SIZE bytes serve best; any non-empty size works), so memory never
/// grows with the file.
///
/// The reader does not own the descriptor or the buffer: the caller opened
/// the descriptor and closes it, after the reader is done with it, and
/// keeps the buffer alive as long as the reader. Short reads are continued;
/// any failed read is an error, and once an error has occurred every later
/// call returns kError.
class TextReader {
 public:
  TextReader(Host& host, int fd, std::span<char> block)
      : host_(host), fd_(fd), block_(block) {
    assert(!block.empty());
  }
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  /// Reads a line piece of capacity piece.size() (at least 2) into `piece`:
  /// text up to and including the next LF, or piece.size() - 1 bytes, or up
  /// to the end of the text, whichever is shortest. On kData, *length is the
  /// piece's length (at least 1); the piece may hold zero bytes, and nothing
  /// is written behind it. kEnd: the text has ended and no byte was taken.
  /// kError: a read failed, and any bytes already taken for this piece are
  /// lost.
  ReadStatus ReadPiece(std::span<char> piece, std::size_t* length);

 private:
  /// Reads the next block when the text in hand is used up. Returns false
  /// when there is no more text (state_ then tells why).
  bool Fill();

  enum class State {
    kText,  ///< More text may follow from the file.
    kEnd,   ///< The text ends with the block in hand (Ctrl-Z or file end).
    kError,
  };

  Host& host_;
  int fd_;
  State state_ = State::kText;
  // block_[pos_, text_end_) is text not yet delivered, with CRs removed.
  std::size_t pos_ = 0;
  std::size_t text_end_ = 0;
  std::span<char> block_;
};

/// When a TextWriter writes its bytes out.
enum class Buffering {
  kFull,  ///< Each time its buffer is full, and at Flush().
  kNone,  ///< At the end of every Write() or Message(): a terminal, on
          ///< which each message must show at once.
};

constexpr bool IsPowerOfTwo(std::size_t n) {
  return n != 0 && (n & (n - 1)) == 0;
}

/// How far `offset` lies past the last multiple of `block`, a power of two:
/// a mask, as a 64-bit division would need a newer runtime on 32-bit ARM.
constexpr std::size_t WithinBlock(std::int64_t offset, std::size_t block) {
  return static_cast<std::size_t>(offset) & (block - 1);
}

/// The writing side of a DOS text stream over a descriptor: a file, or
/// standard output.
///
/// Write() puts every LF out as CR LF and every other byte unchanged, and
/// adds nothing at the end. Bytes gather in the caller's buffer (whose size
/// must be a power of two) and go out in one write(2) each time it fills, at
/// Flush(), and with Buffering::kNone after every Write() or Message(). Each
/// write to a file ends on a multiple of the buffer's size in it, but a last
/// one.
///
/// The writer does not own the descriptor or the buffer. It writes
/// sequentially from the descriptor's offset, which it takes to be 0 at the
/// start, or what Restart() says; a file that keeps holes (KeepHoles) is
/// written on past them by seeking. Short writes are continued; the first
/// failure is kept: from then on nothing more is written and every call
/// returns false.
class TextWriter {
 public:
  TextWriter(Host& host, int fd, std::span<char> buffer, Buffering buffering)
      : host_(host), fd_(fd), buffer_(buffer), buffering_(buffering) {
    assert(IsPowerOfTwo(buffer.size()));
  }
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;

  /// Writes `text` under the DOS write rule. False once any write failed.
  bool Write(std::string_view text);
  /// Writes `bytes` exactly as they are.
  bool WriteRaw(std::string_view bytes);
  /// Writes `text` and then one line break.
  bool Message(std::string_view text);
  /// Writes out what is buffered. False if this or any earlier write failed.
  bool Flush();

  /// For a new file, written from its start: from now on, every block of
  /// HOLE_SIZE bytes, aligned in the file, that holds only NULs is passed
  /// over by a seek instead of written, so that it stays a hole and takes
  /// no room on the disk; Flush() gives the file its length where it ends
  /// in one. The other bytes, NULs in shorter or unaligned stretches
  /// included, are written as ever.
  void KeepHoles() { keep_holes_ = true; }

  /// From now on, its bytes are UTF-8 text for a person (Host::WriteText),
  /// which a Windows console shows as the characters they stand for.
  void ForAPerson() { for_a_person_ = true; }

  /// From now on, a write to the file that would take more room than users
  /// without privilege may still take on its file system (Host::FreeSpace)
  /// fails with ENOSPC instead, where the system keeps such a reserve:
  /// so a root run takes no more than a user could. Holes take none. The
  /// free room is asked for at the first write, and again only once what
  /// was written since would take half of what was free then.
  void SpareReserve() { spare_reserve_ = true; }

  /// From now on, each time `bytes` more have been written out, asks the
  /// system to start writing them to the disk, so that a later fsync has
  /// less to wait for. A hint only: its failure changes nothing.
  void StartWritebackEvery(std::int64_t bytes) { writeback_every_ = bytes; }

  /// The offset in the file up to which the output reaches: what is written
  /// out and what is buffered.
  std::int64_t offset() const {
    return offset_ + static_cast<std::int64_t>(pos_);
  }
  /// Drops what is buffered behind `offset`, which is at most offset():
  /// true if nothing behind it had gone out yet; else false, with nothing
  /// buffered, and the file's owner is to cut it back (and Restart).
  bool Drop(std::int64_t offset) {
    if (offset >= offset_) {
      pos_ = static_cast<std::size_t>(offset - offset_);
      return true;
    }
    pos_ = 0;
    return false;
  }
  /// For the owner that copies bytes in while nothing is buffered: the next
  /// `size` bytes of the output are NULs that stay a hole (KeepHoles), and
  /// the offset moves on past them, writing nothing.
  void SkipHole(std::int64_t size) {
    assert(pos_ == 0);
    offset_ += size;
  }
  /// Copies up to `size` bytes of `from` at `offset` (from's own offset
  /// stays) to the output, in the kernel (Host::CopyRange), while nothing
  /// is buffered: the bytes copied, 0 at from's end, -1 with errno set if
  /// that fails. Where the kernel cannot copy, that failure is not kept, so
  /// that the bytes may go through the buffer instead (WriteBuffer).
  std::int64_t CopyIn(int from, std::int64_t offset, std::int64_t size);
  /// Writes out the first `size` bytes of the buffer, which its owner has
  /// filled while nothing was buffered, up to the buffer's next border in
  /// the file at most: as WriteRaw and Flush would.
  bool WriteBuffer(std::size_t size) {
    assert(pos_ == 0 && size <= Limit());
    if (failed_) return false;
    pos_ = size;
    return Drain();
  }

  /// The file now ends at `offset`, and the descriptor's offset is there,
  /// where its owner put them: nothing may be buffered (after a Flush or a
  /// Drop), and writing goes on there.
  void Restart(std::int64_t offset) {
    assert(pos_ == 0);
    offset_ = offset;
    at_ = offset;
    end_ = offset;
    if (written_back_ > offset) written_back_ = offset;
  }
  /// Whether a write has failed.
  bool failed() const { return failed_; }
  /// The errno of the first failure, once one came.
  int error() const { return error_; }

 private:
  /// Appends bytes to the buffer, writing it out each time it is full.
  bool Put(const char* bytes, std::size_t size);
  /// Put() under the DOS write rule.
  bool Translate(std::string_view text);
  /// Ends a public write: flushes when unbuffered.
  bool Settle();
  /// Writes the whole buffer out.
  bool Drain();
  /// Moves the descriptor's offset to offset_, past a hole: false if that
  /// fails (and is kept).
  bool SeekOut();
  /// Counts `bytes` about to be written against the room that users may
  /// still take (SpareReserve): false, with errno set, if they would take
  /// more, or the room cannot be asked for.
  bool Spend(std::int64_t bytes);
  /// Writes bytes[0, size) to the file at offset_, and moves offset_ on
  /// past them.
  bool WriteOut(const char* bytes, std::size_t size);
  /// Where the buffer's fill ends: at the next multiple of its size in the
  /// file, so that each write after a short one ends on such a border.
  std::size_t Limit() const {
    return buffer_.size() - WithinBlock(offset_, buffer_.size());
  }
  bool Fail();

  Host& host_;
  int fd_;
  // buffer_[0, pos_) has yet to be written to fd_, at file offset offset_.
  std::span<char> buffer_;
  std::size_t pos_ = 0;
  std::int64_t offset_ = 0;
  // The descriptor's offset, and the file's length: behind offset_ where
  // the output so far ends in a hole.
  std::int64_t at_ = 0;
  std::int64_t end_ = 0;
  bool keep_holes_ = false;
  bool for_a_person_ = false;
  // What users might take at the last look (0: not looked yet), and what
  // was written since.
  bool spare_reserve_ = false;
  std::int64_t free_ = 0;
  std::int64_t spent_ = 0;
  std::int64_t writeback_every_ = 0;  // 0: never
  // The offset up to which writeback was asked.
  std::int64_t written_back_ = 0;
  Buffering buffering_;
  bool failed_ = false;
  int error_ = 0;
};

}  // namespace korvelan

#endif  // KORVELAN_LINEFILTER_TEXT_TEXT_STREAM_H_
