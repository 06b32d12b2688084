// The target of a symbolic link or junction, as Windows' reparse data
// holds it, as a Win32 path.

#ifndef KORVELAN_LINEFILTER_HOST_WIN32_REPARSE_H_
#define KORVELAN_LINEFILTER_HOST_WIN32_REPARSE_H_

#include <windows.h>

#include <array>

#include "host/host.h"

namespace korvelan {

/// The target of the symbolic link or junction that `data` holds (`size`
/// bytes, as FSCTL_GET_REPARSE_POINT gives it) into *target, as a Win32
/// path: relative as it is; "\??\C:\x" as "C:\x", "\??\UNC\server\x" as
/// "\\server\x", any other NT name under "\??\" as "\\?\" and that name.
/// False, errno set, for another reparse point or a name that is none.
bool LinkTarget(const unsigned char* data, DWORD size,
                std::array<wchar_t, PATH_SIZE>* target);

}  // namespace korvelan

#endif  // KORVELAN_LINEFILTER_HOST_WIN32_REPARSE_H_
