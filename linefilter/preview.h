// korvelan-preview: what a run of korvelan would remove from a list, shown
// without touching it.

#ifndef KORVELAN_LINEFILTER_PREVIEW_H_
#define KORVELAN_LINEFILTER_PREVIEW_H_

#include "host/host.h"

namespace korvelan {

/// Runs korvelan-preview once, as `korvelan-preview LIST` (or with --help,
/// -h or --version alone). It reads korvelan.cfg and the list as korvelan
/// does: the target file found in any letter case, its byte-order mark,
/// 20 targets of 19 bytes at most, the links followed or not, the list
/// found in any letter case, and the DOS text rules. It writes no file,
/// takes no lock, and leaves the list's times as they are (its access time
/// too, where the system lets it).
///
/// It writes, on standard output (descriptor 1, by WriteText), UTF-8 text
/// with LF line breaks, no line of it wider than 80 columns:
/// - the target file's name as found, and its targets as loaded,
///   numbered, with a warning for a target that begins or ends with a
///   space or a tab, that holds byte FA (shown as a space is), or that is
///   UTF-8 text beyond ASCII (which no DOS list holds), for lines after
///   the 20th target, and for every line for which korvelan refuses the
///   whole file (too long, spaces or tabs alone), or for a UTF-16 file, or
///   a list that is the target file: then korvelan removes nothing, and no
///   line of the list is shown;
/// - every line korvelan would remove, with its number and the first
///   target (in the table's order) it holds;
/// - after each, the lines right after it that begin with a space or a tab
///   and stay: the description that korvelan, which removes lines one at a
///   time, leaves behind under it;
/// - the counts of lines and bytes, and what else the run would do: keep
///   what follows a Ctrl-Z as it is, make CR LF of bare LFs and drop stray
///   CRs, or leave the list as it is (no line removed, and the text in DOS
///   form: every LF after a CR, and every CR before an LF).
/// A byte of the list or of a target shows as its code page 437 character
/// (128 to 255), as ^X (0 to 31, 127), as an arrow (a tab) and, in a
/// target, a space as a middle dot: no byte reaches the terminal as it is
/// but printable ASCII. A list line that does not fit is cut, with "…" and
/// its length in bytes. Errors go to standard error (descriptor 2),
/// naming the file.
///
/// Returns 0 when both files were read, else 1; PREVIEW_PIPE_CLOSED when
/// standard output is a closed pipe. Memory does not grow with the list or
/// its lines.
int RunPreview(int argc, char* const* argv, Host& host);

/// What RunPreview returns when standard output is a pipe whose reader has
/// gone (`korvelan-preview LIST | head`): it stops at once, reads no more
/// of the list and says nothing. 128 + SIGPIPE, as a shell shows a program
/// that SIGPIPE ended; a POSIX main ends by that signal instead.
constexpr int PREVIEW_PIPE_CLOSED = 141;

}  // namespace korvelan

#endif  // KORVELAN_LINEFILTER_PREVIEW_H_
