// Putting the filtered copy in the list's place.

#ifndef KORVELAN_LINEFILTER_REPLACE_H_
#define KORVELAN_LINEFILTER_REPLACE_H_

#include "host.h"
#include "list_file.h"
#include "temp_file.h"

namespace korvelan {

/// How ReplaceList ended.
enum class ReplaceStatus {
  kReplaced,     ///< The list's path holds the filtered copy.
  kWriteError,   ///< The copy could not be completed; the list is untouched
                 ///< and `temp` must be removed.
  kNotReplaced,  ///< The list is untouched; the complete, synced copy stays
                 ///< in `temp`, or beside the list if it had moved there.
  kListChanged,  ///< The list's path no longer names the list as it was
                 ///< when it was locked (another file, or another size or
                 ///< time): it is untouched, and the copy is stale.
};

/// Puts the complete, flushed temporary file in the list's place. It gives
/// the copy the list's access (SealTemp, from `list->keep_fd`), syncs it,
/// checks that the list has not changed since it was locked
/// (ListStillThere, which lets go of the list's own descriptors), renames
/// the copy to `list_path` in one step and syncs the list's directory. The
/// list is never deleted first, so its path holds the old list or the new
/// one at every moment. `list->fd` must be closed already.
///
/// When the list lies in another directory than the current one, the copy
/// takes the list's access only once it lies in the list's directory, so
/// that no one who may write the current directory can reach it, or put
/// another file in its place: on the list's file system the copy itself
/// moves there (MoveTemp); else, or where it cannot, a second copy is made
/// there from `temp`'s descriptor, and `temp` stays named, never sealed.
/// Either is claimed into `staged`, which ReplaceList owns: it is removed,
/// or renamed, or kept beside the list (kNotReplaced) before ReplaceList
/// returns, and needs no cleanup but the interrupts' watch.
ReplaceStatus ReplaceList(Host& host, const char* list_path, ListFile* list,
                          const FileStatus& target_file, TempFile* temp,
                          TempFile* staged);

}  // namespace korvelan

#endif  // KORVELAN_LINEFILTER_REPLACE_H_
