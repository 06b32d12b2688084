// Copying the lines of a list that hold no target, a block at a time.

#ifndef KORVELAN_LINEFILTER_FILTER_H_
#define KORVELAN_LINEFILTER_FILTER_H_

#include <cstddef>

#include "host.h"
#include "targets.h"
#include "text_stream.h"

namespace korvelan {

/// How filtering ended.
enum class FilterStatus {
  kDone,        ///< The whole list went through.
  kReadError,   ///< Reading the list failed.
  kWriteError,  ///< Writing the output failed.
};

/// Copies to `out` every line of the list's text that holds no target, and
/// then the list's raw bytes from the Ctrl-Z that ended its text (if one
/// did) to its physical end. Reads `list_fd` from its current offset to its
/// end, in blocks of BLOCK_SIZE bytes, through `host`.
///
/// The output is exactly what the DOS text rules give line by line: the
/// text is the bytes before the first Ctrl-Z with every CR removed; a line
/// is the text up to and including an LF, or the text's last bytes without
/// one. A line that holds a target anywhere, whatever its length, is dropped
/// whole; any other line is written whole, with CR LF for its LF.
///
/// How, and its invariants:
/// - Lines are filtered a region at a time: all the complete lines in the
///   buffer, so a region starts at a line's start and ends just behind an
///   LF (or at the end of the text). The line that runs on past the block is
///   carried to the front of the buffer and completed by the next read.
/// - A region in which every CR stands just before an LF, and every LF just
///   after a CR, is "pure": its raw bytes are their own output and the
///   targets (which hold no CR or LF) match in them as in the text. Kept
///   lines of a pure region are copied out as they are. Any other region has
///   its CRs removed in place first and is written under the write rule.
/// - The scanner finds the first target in a region; only the line around
///   it is cut out, and the search goes on behind that line.
/// - A line longer than a block is "spilled": what is in hand is written
///   out, behind a mark at the line's start, and only its last bytes (one
///   fewer than the longest target) stay as context for a target that spans
///   the border. A target found later cuts the output back to the mark. So
///   memory never grows with the list or with a line.
/// - The kept lines of a pure region go out with WriteSame: while no line
///   has been dropped and every region was pure, they are the list's own
///   bytes at the same offsets, and an output held back (TextWriter::
///   HoldBack, with `list_fd` as the source) stays so. The first dropped
///   line or impure region ends the holding; an output still held back at
///   the end is the list itself, byte for byte.
/// `out` must be positioned at offset 0. The caller flushes `out`.
FilterStatus FilterList(Host& host, int list_fd, const TargetTable& targets,
                        TextWriter& out);

}  // namespace korvelan

#endif  // KORVELAN_LINEFILTER_FILTER_H_
