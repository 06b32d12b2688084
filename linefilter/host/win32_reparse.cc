#include "host/win32_reparse.h"

#include <cerrno>
#include <cstring>
#include <cwchar>

namespace korvelan {
namespace {

// REPARSE_DATA_BUFFER's layout (ntifs.h, which windows.h leaves out): a
// header, then a symbolic link's flags, then the names, which for a
// junction come straight after the header.
struct ReparseHeader {
  DWORD tag;
  WORD data_length;
  WORD reserved;
  WORD substitute_offset;  // in bytes, from where the names start
  WORD substitute_length;
  WORD print_offset;
  WORD print_length;
};

}  // namespace

bool LinkTarget(const unsigned char* data, DWORD size,
                std::array<wchar_t, PATH_SIZE>* target) {
  ReparseHeader header;
  errno = EINVAL;
  if (size < sizeof header) return false;
  std::memcpy(&header, data, sizeof header);
  std::size_t names = sizeof header;
  bool relative = false;
  if (header.tag == IO_REPARSE_TAG_SYMLINK) {
    DWORD flags = 0;
    if (size < sizeof header + sizeof flags) return false;
    std::memcpy(&flags, data + sizeof header, sizeof flags);
    relative = (flags & SYMLINK_FLAG_RELATIVE) != 0;
    names += sizeof flags;
  } else if (header.tag != IO_REPARSE_TAG_MOUNT_POINT) {
    return false;
  }
  wchar_t* const raw = target->data();
  const std::size_t count = header.substitute_length / sizeof(wchar_t);
  const std::size_t from = names + header.substitute_offset;
  if (from + header.substitute_length > size || count == 0) return false;
  if (count >= target->size()) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(raw, data + from, count * sizeof(wchar_t));
  raw[count] = L'\0';
  if (std::wmemchr(raw, L'\0', count) != nullptr) return false;
  const wchar_t* start = raw;
  if (!relative) {
    if (std::wcsncmp(raw, L"\\??\\", 4) != 0) return false;
    wchar_t* const name = raw + 4;
    const bool drive = ((name[0] >= L'A' && name[0] <= L'Z') ||
                        (name[0] >= L'a' && name[0] <= L'z')) &&
                       name[1] == L':';
    if (drive) {
      start = name;
    } else if (std::wcsncmp(name, L"UNC\\", 4) == 0) {
      name[2] = L'\\';  // "UNC\server" as "\\server"
      start = name + 2;
    } else {
      std::wmemcpy(raw, L"\\\\?\\", 4);
    }
  }
  // Each form is no longer than the name it came from.
  std::wmemmove(raw, start, std::wcslen(start) + 1);
  return true;
}

}  // namespace korvelan
