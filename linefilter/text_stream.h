// DOS text streams: reading line pieces, writing, messages.

#ifndef KORVELAN_LINEFILTER_TEXT_STREAM_H_
#define KORVELAN_LINEFILTER_TEXT_STREAM_H_

#include <sys/types.h>

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "host.h"

namespace korvelan {

/// Bytes a file stream reads or writes per system call. Large enough that
/// the calls cost little next to the work on the bytes; memory stays fixed.
constexpr std::size_t BLOCK_SIZE = 64 * 1024;
/// Bytes standard output buffers when it is not a terminal.
constexpr std::size_t STDOUT_BLOCK_SIZE = 512;

/// How much a file writer lets accumulate before it asks for the bytes to
/// go to the disk (see TextWriter::StartWritebackEvery).
constexpr std::int64_t WRITEBACK_SIZE = 8 << 20;

constexpr char CR = 13;
constexpr char LF = 10;
/// The first Ctrl-Z ends the text of a file.
constexpr char CTRL_Z = 26;

/// The DOS reading rules, on bytes in hand; the text streams and the list
/// filter both read by them.
///
/// The end of the text in bytes[0, size): the position of the first
/// Ctrl-Z, or size.
std::size_t TextEnd(const char* bytes, std::size_t size);
/// Removes every CR from text[0, size) in place; returns the new size.
std::size_t DropCrs(char* text, std::size_t size);
/// Whether every CR in text[0, size) stands just before an LF and every LF
/// just after a CR: then the bytes are their own output under the write
/// rule, and a target (which holds neither) matches in them as in the
/// text. Reads nothing outside text[0, size).
bool IsPureCrLf(const char* text, std::size_t size);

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
/// the descriptor and closes it, after the reader is done with it, and keeps
/// the buffer alive as long as the reader. Short reads are continued; any
/// failed read is an error, and once an error has
/// occurred every later call returns kError.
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

/// The writing side of a DOS text stream over a descriptor: a file, or
/// standard output.
///
/// Write() puts every LF out as CR LF and every other byte unchanged, and
/// adds nothing at the end. Bytes gather in the caller's buffer (which must
/// not be empty) and go out in one write(2) each time it fills, at Flush(),
/// and with Buffering::kNone after every Write() or Message().
///
/// The writer does not own the descriptor or the buffer. It writes
/// sequentially from the descriptor's offset, which must be 0 at the start.
/// Short writes are continued; the first failure is kept: from then on nothing
/// more is written and every call returns false.
class TextWriter {
 public:
  TextWriter(Host& host, int fd, std::span<char> buffer, Buffering buffering)
      : host_(host), fd_(fd), buffer_(buffer), buffering_(buffering) {
    assert(!buffer.empty());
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

  /// From now on, each time `bytes` more have been written out, asks the
  /// system to start writing them to the disk, so that a later fsync has
  /// less to wait for. A hint only: its failure changes nothing.
  void StartWritebackEvery(std::int64_t bytes) { writeback_every_ = bytes; }

  /// Holds the output back while it is the source's own bytes, so that an
  /// output that would be the source itself is never written. From now on
  /// (the writer must be untouched), what WriteSame() is given is only
  /// counted: those are the bytes that `source`, a file open for reading
  /// from its start, holds at the same offsets. The first other write or
  /// Diverge() writes the bytes held back out first, copied from the
  /// source (its offset stays as it is), and ends the holding; a cut back
  /// (CutTo) only counts fewer.
  void HoldBack(int source) {
    assert(untouched());
    source_ = source;
  }
  /// Writes `bytes` exactly as they are: the source's own bytes at this
  /// offset, as long as the output is held back (see HoldBack).
  bool WriteSame(std::string_view bytes);
  /// The output differs from the source from here on: what was held back
  /// goes out. False if writing it failed.
  bool Diverge() { return holding() ? LetGo() : !failed_; }
  /// Whether the output is held back still: all of it, held() bytes, is
  /// the source's first bytes, and nothing has been written.
  bool holding() const { return source_ >= 0; }
  std::int64_t held() const { return held_; }

  /// Appends the first `size` bytes of `source`, a file open for reading,
  /// after what is buffered; the source's offset stays as it is. False if
  /// writing failed or the source is shorter.
  bool Append(int source, std::int64_t size);

  /// The output's end so far: the bytes written or held back.
  std::int64_t position() const {
    return holding() ? held_ : offset_ + static_cast<std::int64_t>(pos_);
  }
  /// Remembers the current end of the output as the start of a line.
  void MarkLine() { mark_ = position(); }
  /// Discards everything written since the last MarkLine(), also what has
  /// already reached the file (by ftruncate and lseek), so that the output
  /// ends where the line began.
  bool CutToMark() { return CutTo(mark_); }
  /// Discards everything written behind `position`, which is at most
  /// position(), as CutToMark() does. While the output is held back, it
  /// stays so.
  bool CutTo(std::int64_t position);

  /// Whether nothing has been written through this writer yet.
  bool untouched() const {
    return offset_ == 0 && pos_ == 0 && held_ == 0 && !failed_;
  }

 private:
  /// Appends bytes to the buffer, writing it out each time it is full.
  bool Put(const char* bytes, std::size_t size);
  /// Put() under the DOS write rule.
  bool Translate(std::string_view text);
  /// Ends a public write: flushes when unbuffered.
  bool Settle();
  /// Writes the whole buffer out.
  bool Drain();
  /// Where the buffer's fill ends: at the next multiple of its size in the
  /// file, so that each write after a short one ends on such a border.
  std::size_t Limit() const {
    return buffer_.size() -
           static_cast<std::size_t>(
               offset_ % static_cast<std::int64_t>(buffer_.size()));
  }
  bool Fail();
  /// Ends the holding: the bytes held back go out (see Diverge).
  bool LetGo();

  Host& host_;
  int fd_;
  // buffer_[0, pos_) has yet to be written to fd_, at file offset offset_.
  std::span<char> buffer_;
  std::size_t pos_ = 0;
  std::int64_t offset_ = 0;
  std::int64_t mark_ = 0;
  std::int64_t writeback_every_ = 0;  // 0: never
  std::int64_t written_back_ = 0;     // the offset up to which writeback was asked
  // While holding back (source_ >= 0), the output is source_'s [0, held_),
  // and nothing of it is written yet.
  int source_ = -1;
  std::int64_t held_ = 0;
  Buffering buffering_;
  bool failed_ = false;
};

}  // namespace korvelan

#endif  // KORVELAN_LINEFILTER_TEXT_STREAM_H_
