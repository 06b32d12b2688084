// Copying the lines of a list that hold no target.

#ifndef KORVELAN_LINEFILTER_FILTER_H_
#define KORVELAN_LINEFILTER_FILTER_H_

#include <cstddef>

#include "targets.h"
#include "text_stream.h"

namespace korvelan {

/// Bytes of the line buffer: the list is read in line pieces of at most
/// LINE_SIZE - 1 = 79 characters.
constexpr std::size_t LINE_SIZE = 80;

/// How filtering ended.
enum class FilterStatus {
  kDone,        ///< The whole list went through.
  kReadError,   ///< Reading the list failed.
  kWriteError,  ///< Writing the output failed.
};

/// Copies to `out` every line of the list's text that holds no target, and
/// then the list's raw bytes from the Ctrl-Z that ended its text (if one
/// did) to its physical end.
///
/// A line is the text up to and including its LF, or the text's last bytes
/// without one. A line that holds a target anywhere, whatever its length, is
/// dropped whole; any other line is written whole, under the DOS write rule.
/// Memory does not grow with the line: each piece goes out as it is read,
/// and a target found later in the line cuts the output back to the line's
/// start. `out` must be positioned at offset 0. The caller flushes `out`.
FilterStatus FilterList(TextReader& list, const TargetTable& targets,
                        TextWriter& out);

}  // namespace korvelan

#endif  // KORVELAN_LINEFILTER_FILTER_H_
