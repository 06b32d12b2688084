// Copying the lines of a list that hold no target, a block at a time.

#ifndef KORVELAN_LINEFILTER_FILTER_H_
#define KORVELAN_LINEFILTER_FILTER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "copy_writer.h"
#include "host/host.h"
#include "match/scan.h"
#include "targets.h"
#include "text/digest.h"
#include "text/text_stream.h"

namespace korvelan {

/// How a step of filtering ended.
enum class FilterStatus {
  kDone,        ///< The list went through, as far as the step goes.
  kReadError,   ///< Reading the list failed.
  kWriteError,  ///< Writing the output failed.
};

/// Copies to the output every line of the list's text that holds no
/// target, and then the list's raw bytes from the Ctrl-Z that ended its
/// text (if one did) to its physical end, reading the list from its offset
/// in blocks of BLOCK_SIZE bytes, in steps, for a list that may grow while
/// it is read.
///
/// The output is exactly what the DOS text rules give line by line: the
/// text is the bytes before the first Ctrl-Z with every CR removed; a line
/// is the text up to and including an LF, or the text's last bytes without
/// one. A line that holds a target anywhere, whatever its length, is dropped
/// whole; any other line is written whole, with CR LF for its LF.
///
/// What ReadToEnd(), Finish() and, as often as the list grew, Unfinish(),
/// ReadToEnd() and Finish() again write is byte for byte what one
/// ReadToEnd() and Finish() write for the list as it last ended. It keeps a
/// digest of every byte it reads. Its buffers are large: a ListFilter
/// belongs in static storage.
class ListFilter {
 public:
  /// Filters the list `list_fd` reads, from its offset, into `out`, which
  /// must be untouched. The caller flushes `out`.
  ListFilter(Host& host, int list_fd, const TargetTable& targets,
             CopyWriter& out);
  ListFilter(const ListFilter&) = delete;
  ListFilter& operator=(const ListFilter&) = delete;

  /// Reads and filters up to the list's end, as it is now; a last line
  /// without a line break stays in hand, since more of it may follow.
  FilterStatus ReadToEnd();
  /// Ends the list where ReadToEnd left it: the line in hand goes out, or
  /// not, as the list's last line.
  FilterStatus Finish();
  /// Takes back what Finish wrote (by CopyWriter::CutTo), so that
  /// ReadToEnd can go on: false if that fails.
  bool Unfinish();
  /// The digest of every byte read so far, from the list's start.
  const Digest& digest() const { return digest_; }
  /// The errno of the read that failed (kReadError).
  int read_error() const { return read_error_; }
  /// The lines of the list's text so far (a last one without a line break
  /// counts once Finish has ended it), the lines of them that were
  /// dropped, and the dropped lines' bytes in the list, CRs and all.
  std::int64_t lines() const { return lines_; }
  std::int64_t dropped_lines() const { return dropped_lines_; }
  std::int64_t dropped_bytes() const { return dropped_bytes_; }
  /// Whether the output so far is the list's bytes so far: no line was
  /// dropped and no region was other than pure CR LF (see filter.cc).
  bool unchanged() const { return !changed_; }

 private:
  // What the CR step decided about buffer_[from, to).
  struct Region {
    std::size_t end;  // the region's end once its CRs are gone
    bool raw;         // pure: its bytes are their own output
  };
  // Removes the CRs of buffer_[from, to), unless the region is pure, and
  // moves the bytes behind it (up to end_) to follow it. Nothing when the
  // output, which then differs from the list, failed to take what it held
  // back.
  std::optional<Region> DropCrsUnlessPure(std::size_t from, std::size_t to,
                                          bool keep_raw);
  // Filters the complete lines in buffer_[context_end_, stop); returns
  // where they end now that their CRs are gone, or nothing (std::nullopt)
  // when writing failed. The bytes behind them follow from there.
  std::optional<std::size_t> FilterRegion(std::size_t stop);
  // Writes out the part in hand of a line longer than a block.
  bool Spill();
  // Writes buffer_[from, to): as the list's own bytes if `raw`.
  bool Emit(std::size_t from, std::size_t to, bool raw);
  // Copies the raw bytes behind a Ctrl-Z, up to the list's end.
  FilterStatus CopyRest();
  // The output differs from the list from here on.
  bool Differ() {
    changed_ = true;
    return out_.StopHoldingBack();
  }
  // For a region whose CRs went: keeps its raw bytes, buffer_[from, to),
  // so that a dropped line's bytes in the list can be counted.
  void KeepRaw(std::size_t from, std::size_t to);
  // The list's bytes of the text of the region being filtered, from its
  // start (`begin`) to just behind its text position `at`; the region's
  // text ends at `end`.
  std::int64_t RawUpTo(std::size_t begin, std::size_t at, bool raw,
                       std::size_t end);
  // Counts a dropped line, buffer_[line, next) of `region`, which starts
  // at `begin`.
  void CountDropped(std::size_t begin, std::size_t line, std::size_t next,
                    const Region& region);

  Host& host_;
  int fd_;
  TargetScanner scanner_;
  CopyWriter& out_;
  // How much of a spilled line stays in the buffer, to be searched again
  // with what follows: one fewer than the longest target, so that a target
  // across the border is found.
  const std::size_t context_size_;
  // buffer_[0, context_end_) holds the last bytes of a spilled line's text:
  // they are written already and only searched again. buffer_[context_end_,
  // end_) holds raw bytes not yet filtered, at most BLOCK_SIZE of them
  // between two reads.
  std::size_t context_end_ = 0;
  std::size_t end_ = 0;
  bool spilled_ = false;     // the line in hand began before buffer_[0]
  bool dropping_ = false;    // the line in hand holds a target
  bool text_ended_ = false;  // a Ctrl-Z ended the text: the rest is raw
  bool finished_ = false;    // Finish was the last step
  bool changed_ = false;     // a line was dropped, or a region impure
  std::array<char, 2 * BLOCK_SIZE + SCAN_SLACK> buffer_{};
  // The counts (see lines()), and the list's bytes of the line in hand
  // that have left the buffer (spilled, or dropped on the way).
  std::int64_t lines_ = 0;
  std::int64_t dropped_lines_ = 0;
  std::int64_t dropped_bytes_ = 0;
  std::int64_t line_raw_ = 0;
  // raw_[0, raw_size_) is the region's raw bytes, where its CRs went
  // (raw_kept_); raw_at_ and text_at_ say how far RawUpTo has walked them.
  bool raw_kept_ = false;
  std::size_t raw_size_ = 0;
  std::size_t raw_at_ = 0;
  std::size_t text_at_ = 0;
  std::array<char, 2 * BLOCK_SIZE> raw_{};
  // What Finish found, for Unfinish.
  struct Saved {
    std::size_t context_end;
    std::size_t end;
    bool spilled;
    bool dropping;
    std::int64_t position;  // the output's
    std::int64_t lines;
    std::int64_t dropped_lines;
    std::int64_t dropped_bytes;
    std::int64_t line_raw;
  } saved_{};
  std::array<char, BLOCK_SIZE> saved_bytes_{};
  Digest digest_;
  int read_error_ = 0;
};

}  // namespace korvelan

#endif  // KORVELAN_LINEFILTER_FILTER_H_
