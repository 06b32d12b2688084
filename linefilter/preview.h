// korvelan-preview: what a run of korvelan would remove from a list, shown
// without touching it.

#ifndef KORVELAN_LINEFILTER_PREVIEW_H_
#define KORVELAN_LINEFILTER_PREVIEW_H_

#include "host.h"

namespace korvelan {

/// Runs korvelan-preview once, as `korvelan-preview LIST` (or with --help,
/// -h or --version alone). It reads korvelan.cfg and the list as korvelan
/// does: the target file found in any letter case, its byte-order mark,
/// 20 targets of 19 characters at most, the links followed or not, the
/// list found in any letter case, and the DOS text rules. It writes no
/// file, takes no lock, and leaves the list's times as they are (its
/// access time too, where the system lets it).
///
/// It writes, on standard output (descriptor 1), with LF line breaks:
/// - the targets as loaded, numbered, spaces shown as U+00B7 and tabs as
///   U+2192, with a warning for a target that begins or ends with a space
///   or a tab, for lines after the 20th target, and for every line for
///   which korvelan refuses the whole file (too long, spaces or tabs
///   alone), or for a UTF-16 file, or a list that is the target file: then
///   korvelan removes nothing, and no line of the list is shown;
/// - every line korvelan would remove, with its number and the first
///   target (in the table's order) it holds;
/// - after each, the lines right after it that begin with a space or a tab
///   and stay: the description that korvelan, which removes lines one at a
///   time, leaves behind under it;
/// - a last line with the counts of lines and bytes.
/// Errors go to standard error (descriptor 2), naming the file.
///
/// Returns 0 when both files were read, else 1. Memory does not grow with
/// the list or its lines.
int RunPreview(int argc, char* const* argv, Host& host);

}  // namespace korvelan

#endif  // KORVELAN_LINEFILTER_PREVIEW_H_
