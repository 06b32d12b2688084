#include "host/win32_host.h"

// The others need windows.h first.
// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <ntsecapi.h>
#include <sddl.h>
// clang-format on

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <iterator>

#include "host/win32_lock_name.h"
#include "host/win32_reparse.h"

namespace korvelan {
namespace {

// Converts a UTF-8 path; false (errno set) if it is not UTF-8 or too long.
bool Wide(const char* path, std::array<wchar_t, PATH_SIZE>* wide) {
  const int n =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1,
                            wide->data(), static_cast<int>(wide->size()));
  if (n <= 0) {
    errno =
        ::GetLastError() == ERROR_INSUFFICIENT_BUFFER ? ENAMETOOLONG : ENOENT;
    return false;
  }
  return true;
}

// The Win32 error that last made each errno, for ErrorText.
std::array<DWORD, 256> g_win32_error_of{};

// The Win32 errors that stand for an errno of their own; any other is EIO.
struct ErrnoOf {
  DWORD win32;
  int error;
};
constexpr ErrnoOf kErrnoOf[] = {
    {ERROR_FILE_NOT_FOUND, ENOENT},
    {ERROR_PATH_NOT_FOUND, ENOENT},
    {ERROR_INVALID_NAME, ENOENT},
    {ERROR_BAD_NETPATH, ENOENT},
    {ERROR_FILE_EXISTS, EEXIST},
    {ERROR_ALREADY_EXISTS, EEXIST},
    {ERROR_ACCESS_DENIED, EACCES},
    {ERROR_WRITE_PROTECT, EACCES},
    {ERROR_SHARING_VIOLATION, EBUSY},
    {ERROR_DIRECTORY, ENOTDIR},
    {ERROR_LOCK_VIOLATION, EWOULDBLOCK},
    {ERROR_LOCK_FAILED, EWOULDBLOCK},
    {ERROR_IO_PENDING, EWOULDBLOCK},
    {ERROR_NOT_SAME_DEVICE, EXDEV},
    {ERROR_HANDLE_DISK_FULL, ENOSPC},
    {ERROR_DISK_FULL, ENOSPC},
    {ERROR_INVALID_HANDLE, EBADF},
    {ERROR_NOT_SUPPORTED, ENOTSUP},
    {ERROR_INVALID_FUNCTION, ENOTSUP},
    {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
    // A pipe whose reader has gone: Windows says ERROR_NO_DATA, Wine
    // ERROR_PIPE_NOT_CONNECTED.
    {ERROR_NO_DATA, EPIPE},
    {ERROR_BROKEN_PIPE, EPIPE},
    {ERROR_PIPE_NOT_CONNECTED, EPIPE},
};

// Sets errno from the last Win32 error, and remembers that error for
// ErrorText; returns -1.
int Fail() {
  const DWORD win32 = ::GetLastError();
  int error = EIO;
  for (const ErrnoOf& row : kErrnoOf) {
    if (row.win32 == win32) {
      error = row.error;
      break;
    }
  }
  if (error < static_cast<int>(g_win32_error_of.size())) {
    g_win32_error_of[error] = win32;
  }
  errno = error;
  return -1;
}

// 100-nanosecond ticks since 1601 as seconds and nanoseconds.
FileTime TimeOf(LARGE_INTEGER ticks) {
  return {ticks.QuadPart / 10000000, (ticks.QuadPart % 10000000) * 100};
}

// Whether the full path of `path` names a device (CON, NUL, COM1, a pipe):
// Windows opens it, with what that does, whatever a run asks of it.
bool IsDevice(const wchar_t* path) {
  std::array<wchar_t, PATH_SIZE> full;
  const DWORD length =
      ::GetFullPathNameW(path, full.size(), full.data(), nullptr);
  return length > 0 && length < full.size() &&
         std::wcsncmp(full.data(), L"\\\\.\\", 4) == 0;
}

// The handle of a lease that Rename let go of: its descriptor stays, and
// reads nothing.
const HANDLE kLetGo = INVALID_HANDLE_VALUE;

// The volume and file ID of the file at `path`, without following a link.
bool IdentityOf(const wchar_t* path, BY_HANDLE_FILE_INFORMATION* info) {
  const HANDLE handle = ::CreateFileW(
      path, FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
      nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool known = ::GetFileInformationByHandle(handle, info);
  (void)::CloseHandle(handle);
  return known;
}

// Whether every program that holds the file at `path` shares its deletion,
// as a rename over it needs.
bool DeletionShared(const wchar_t* path) {
  const HANDLE probe = ::CreateFileW(
      path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (probe == INVALID_HANDLE_VALUE) {
    return ::GetLastError() != ERROR_SHARING_VIOLATION;
  }
  (void)::CloseHandle(probe);
  return true;
}

// Why a rename may not go over the file at `to`, whose attributes are
// `target`, told before the run lets go of anything: EACCES for a
// read-only file, which is not Windows' to replace, whether or not
// MoveFileEx refuses it; EBUSY where a program holds it without sharing
// its deletion. 0 if it may.
int RenameRefusal(const wchar_t* to, DWORD target) {
  if (target == INVALID_FILE_ATTRIBUTES) return 0;
  if ((target & FILE_ATTRIBUTE_READONLY) != 0) return EACCES;
  return DeletionShared(to) ? 0 : EBUSY;
}

// The far byte that Flock locks: no data lies there.
constexpr DWORD kLockLow = 0xfffffffe;
constexpr DWORD kLockHigh = 0xffffffff;

// Whether the file `handle` opened with `flags` is what they ask for: a
// file this open created is no reparse point; one it found is refused
// unless it can be shown to be none, or it was only to be looked at; a
// directory must be one. False with errno set; the handle stays open.
bool OpenedAsAsked(HANDLE handle, unsigned flags) {
  const bool check_link = (flags & kOpenNoFollow) != 0 &&
                          (flags & (kOpenCreateNew | kOpenLook)) == 0;
  if (!check_link && (flags & kOpenDirectory) == 0) return true;
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) {
    (void)Fail();
    return false;
  }
  if (check_link && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    errno = ELOOP;
    return false;
  }
  if ((flags & kOpenDirectory) != 0 &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}

}  // namespace

const char ACCESS_LIST_ATTRIBUTE[] = "security.dacl";

bool OpenStandardDescriptors(Host&) { return true; }

// Windows lets no one link a file whom it does not let write the file's
// attributes (CreateHardLink opens it so): a second name of a file is no
// way to read it for whoever may not.
bool LinkMayBeTrusted(Host&, int, const FileStatus&, const FileStatus&) {
  return true;
}

bool LooksLikeAnOption(const char* argument) {
  if (argument[0] == '-') return true;
  // A slash, a letter or `?`, and no other separator: /n, /?, /dryrun; a
  // path such as /board/LIST is none.
  const char c = argument[1];
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return argument[0] == '/' && (letter || c == '?') &&
         std::strpbrk(argument + 1, "/\\") == nullptr;
}

std::size_t DirectoryLength(const char* path) {
  std::size_t length = 0;
  for (std::size_t i = 0; path[i] != '\0'; ++i) {
    if (path[i] == '\\' || path[i] == '/' || (i == 1 && path[i] == ':')) {
      length = i + 1;
    }
  }
  return length;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

std::size_t RootLength(const char* path) {
  const auto letter = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  };
  if (letter(path[0]) && path[1] == ':') return IsSeparator(path[2]) ? 3 : 2;
  if (!IsSeparator(path[0])) return 0;
  if (!IsSeparator(path[1])) return 1;
  // A share's ("\\server\share\"), or a device's, as "\\?\C:\" names one:
  // two names after the two separators.
  std::size_t length = 2;
  for (int name = 0; name < 2; ++name) {
    while (path[length] != '\0' && !IsSeparator(path[length])) ++length;
    if (path[length] == '\0') return length;
    ++length;
  }
  return length;
}

Win32Host::Win32Host() {
  // Files the process creates are owned by its user or, for an elevated
  // administrator, by its token's default owner (the Administrators group).
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return;
  alignas(8) unsigned char buffer[sizeof(TOKEN_USER) + kSidSize];
  DWORD size = 0;
  const auto keep = [&](PSID sid, std::array<unsigned char, kSidSize>* to) {
    const DWORD length = ::GetLengthSid(sid);
    if (length <= to->size()) (void)::CopySid(length, to->data(), sid);
  };
  if (::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) {
    const PSID user = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
    keep(user, &user_sid_);
    // A new file's DACL: full access for this user alone, not inherited.
    LPWSTR name = nullptr;
    if (::ConvertSidToStringSidW(user, &name)) {
      (void)::swprintf(private_dacl_.data(), private_dacl_.size(),
                       L"D:P(A;;FA;;;%ls)", name);
      (void)::LocalFree(name);
    }
  }
  if (::GetTokenInformation(token, TokenOwner, buffer, sizeof buffer, &size)) {
    keep(reinterpret_cast<TOKEN_OWNER*>(buffer)->Owner, &owner_sid_);
  }
  (void)::CloseHandle(token);
}

Win32Host::~Win32Host() {
  for (int fd = 3; fd < kMaxFiles; ++fd) {
    if (handles_[fd] != nullptr) (void)DoClose(fd);
  }
  RemoveKept();
}

void* Win32Host::HandleOf(int fd) {
  HANDLE handle = nullptr;
  if (fd >= 0 && fd <= 2) {
    constexpr DWORD kStandard[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE,
                                   STD_ERROR_HANDLE};
    handle = ::GetStdHandle(kStandard[fd]);
    if (handle == INVALID_HANDLE_VALUE) handle = nullptr;
  } else if (fd > 2 && fd < kMaxFiles) {
    handle = handles_[fd];
  }
  if (handle == nullptr) errno = EBADF;
  return handle;
}

int Win32Host::Adopt(void* handle) {
  for (int fd = 3; fd < kMaxFiles; ++fd) {
    if (handles_[fd] == nullptr) {
      handles_[fd] = handle;
      return fd;
    }
  }
  (void)::CloseHandle(handle);
  errno = EMFILE;
  return -1;
}

bool Win32Host::PathIn(int dir, const char* path,
                       std::array<wchar_t, PATH_SIZE>* wide) {
  if (dir == HERE) return Wide(path, wide);
  const wchar_t* directory = nullptr;
  for (int i = 0; i < kMaxDirectories; ++i) {
    if (directory_fds_[i] == dir) directory = directories_[i].data();
  }
  if (directory == nullptr) {
    errno = EBADF;
    return false;
  }
  std::array<wchar_t, PATH_SIZE> name;
  if (!Wide(path, &name)) return false;
  const std::size_t length = std::wcslen(directory);
  const std::size_t name_length = std::wcslen(name.data());
  if (length + 1 + name_length >= wide->size()) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::wmemcpy(wide->data(), directory, length);
  (*wide)[length] = L'\\';
  std::wmemcpy(wide->data() + length + 1, name.data(), name_length + 1);
  return true;
}

int Win32Host::DoOpen(int dir, const char* path, unsigned flags) {
  std::array<wchar_t, PATH_SIZE> wide;
  if (!PathIn(dir, path, &wide)) return -1;
  // A device is opened by its name alone: it is refused before.
  if ((flags & (kOpenLook | kOpenDirectory)) != 0 && IsDevice(wide.data())) {
    errno = ENOENT;
    return -1;
  }
  DWORD access = GENERIC_READ | READ_CONTROL;
  if ((flags & kOpenReadWrite) != 0) {
    access |= GENERIC_WRITE | WRITE_DAC | FILE_WRITE_ATTRIBUTES;
  }
  if ((flags & kOpenLook) != 0) access = FILE_READ_ATTRIBUTES | READ_CONTROL;
  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  DWORD options = FILE_ATTRIBUTE_NORMAL;
  if ((flags & kOpenNoFollow) != 0) options |= FILE_FLAG_OPEN_REPARSE_POINT;
  if ((flags & (kOpenDirectory | kOpenLook)) != 0) {
    options |= FILE_FLAG_BACKUP_SEMANTICS;
  }
  // A directory the run holds keeps its name: no one may rename it.
  if ((flags & kOpenDirectory) != 0) share &= ~FILE_SHARE_DELETE;
  // No one writes the run's copy: once it is the list, a board's writes
  // wait for the run to let go of it, and cannot fall among the run's.
  if ((flags & kOpenCreateNew) != 0) share &= ~FILE_SHARE_WRITE;
  // A new file is this user's alone until it is sealed: a protected DACL
  // with one entry, for the user.
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, nullptr, FALSE};
  PSECURITY_DESCRIPTOR owner_only = nullptr;
  if ((flags & kOpenCreateNew) != 0) {
    if (private_dacl_[0] == L'\0' ||
        !::ConvertStringSecurityDescriptorToSecurityDescriptorW(
            private_dacl_.data(), SDDL_REVISION_1, &owner_only, nullptr)) {
      return Fail();
    }
    attributes.lpSecurityDescriptor = owner_only;
  }
  const HANDLE handle =
      ::CreateFileW(wide.data(), access, share, &attributes,
                    (flags & kOpenCreateNew) != 0 ? CREATE_NEW : OPEN_EXISTING,
                    options, nullptr);
  const DWORD error = ::GetLastError();
  if (owner_only != nullptr) (void)::LocalFree(owner_only);
  if (handle == INVALID_HANDLE_VALUE) {
    ::SetLastError(error);
    return Fail();
  }
  if (!OpenedAsAsked(handle, flags)) {
    const int failed = errno;
    (void)::CloseHandle(handle);
    errno = failed;
    return -1;
  }
  const int fd = Adopt(handle);
  if (fd < 0 || (flags & kOpenDirectory) == 0) return fd;
  return RememberDirectory(fd, wide.data());
}

int Win32Host::RememberDirectory(int fd, const wchar_t* path) {
  // Its full path, by which the names in it are reached.
  for (int i = 0; i < kMaxDirectories; ++i) {
    if (directory_fds_[i] >= 0) continue;
    const DWORD length = ::GetFullPathNameW(path, directories_[i].size(),
                                            directories_[i].data(), nullptr);
    if (length == 0 || length >= directories_[i].size()) break;
    // No separator at its end: one goes between it and a name.
    std::size_t end = length;
    while (end > 0 && directories_[i][end - 1] == L'\\') {
      directories_[i][--end] = L'\0';
    }
    directory_fds_[i] = fd;
    return fd;
  }
  (void)DoClose(fd);
  errno = EMFILE;
  return -1;
}

// NTFS keeps no access times by default: `flags` changes nothing.
int Win32Host::DoReopen(int fd, unsigned) {
  const HANDLE handle = HandleOf(fd);
  if (handle == nullptr) return -1;
  const HANDLE reopened =
      ::ReOpenFile(handle, GENERIC_READ | READ_CONTROL,
                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
  if (reopened == INVALID_HANDLE_VALUE) return Fail();
  return Adopt(reopened);
}

ssize_t Win32Host::DoRead(int fd, void* buffer, size_t size) {
  const HANDLE handle = HandleOf(fd);
  if (handle == nullptr) return -1;
  DWORD got = 0;
  const DWORD want = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
  if (!::ReadFile(handle, buffer, want, &got, nullptr)) {
    if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;
    return Fail();
  }
  return got;
}

ssize_t Win32Host::DoPread(int fd, void* buffer, size_t size,
                           std::int64_t offset) {
  const HANDLE handle = HandleOf(fd);
  if (handle == nullptr) return -1;
  // A read at an offset moves the file's pointer on a handle like these:
  // it goes back where it was.
  LARGE_INTEGER zero = {};
  LARGE_INTEGER was;
  if (!::SetFilePointerEx(handle, zero, &was, FILE_CURRENT)) return Fail();
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  DWORD got = 0;
  const DWORD want = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
  const bool read = ::ReadFile(handle, buffer, want, &got, &at);
  const DWORD error = ::GetLastError();
  if (!::SetFilePointerEx(handle, was, nullptr, FILE_BEGIN)) return Fail();
  if (!read) {
    if (error == ERROR_HANDLE_EOF) return 0;
    ::SetLastError(error);
    return Fail();
  }
  return got;
}

std::int64_t Win32Host::DoCopyRange(int, std::int64_t, int, std::int64_t) {
  errno = ENOTSUP;
  return -1;
}

ssize_t Win32Host::DoWrite(int fd, const void* buffer, size_t size) {
  const HANDLE handle = HandleOf(fd);
  if (handle == nullptr) return -1;
  DWORD put = 0;
  const DWORD want = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
  if (!::WriteFile(handle, buffer, want, &put, nullptr)) return Fail();
  return put;
}

ssize_t Win32Host::DoWriteText(int fd, const void* text, size_t size) {
  const HANDLE handle = HandleOf(fd);
  if (handle == nullptr) return -1;
  DWORD console_mode = 0;
  if (::GetFileType(handle) != FILE_TYPE_CHAR ||
      !::GetConsoleMode(handle, &console_mode)) {
    return DoWrite(fd, text, size);
  }
  // A console shows UTF-16 as it is, whatever its code page; a piece at a
  // time, each ending at a character's end.
  std::array<wchar_t, 2048> wide;
  const auto* bytes = static_cast<const unsigned char*>(text);
  std::size_t take = size < wide.size() ? size : wide.size();
  if (take < size) {
    std::size_t end = take;
    while (end > 0 && (bytes[end] & 0xc0) == 0x80) --end;
    if (end > 0) take = end;  // else no UTF-8: each byte shows as U+FFFD
  }
  const int length = ::MultiByteToWideChar(
      CP_UTF8, 0, static_cast<const char*>(text), static_cast<int>(take),
      wide.data(), static_cast<int>(wide.size()));
  if (length <= 0) return Fail();
  for (int done = 0; done < length;) {
    DWORD put = 0;
    if (!::WriteConsoleW(handle, wide.data() + done,
                         static_cast<DWORD>(length - done), &put, nullptr) ||
        put == 0) {
      return Fail();
    }
    done += static_cast<int>(put);
  }
  return static_cast<ssize_t>(take);
}

std::int64_t Win32Host::DoLseek(int fd, std::int64_t offset, int whence) {
  const HANDLE handle = HandleOf(fd);
  if (handle == nullptr) return -1;
  LARGE_INTEGER to;
  to.QuadPart = offset;
  LARGE_INTEGER at;
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) {
    errno = EINVAL;  // no holes to seek for
    return -1;
  }
  const DWORD method = whence == SEEK_SET   ? FILE_BEGIN
                       : whence == SEEK_CUR ? FILE_CURRENT
                                            : FILE_END;
  if (!::SetFilePointerEx(handle, to, &at, method)) return Fail();
  return at.QuadPart;
}

int Win32Host::DoFtruncate(int fd, std::int64_t length) {
  const HANDLE handle = HandleOf(fd);
  if (handle == nullptr) return -1;
  FILE_END_OF_FILE_INFO end;
  end.EndOfFile.QuadPart = length;
  if (!::SetFileInformationByHandle(handle, FileEndOfFileInfo, &end,
                                    sizeof end)) {
    return Fail();
  }
  return 0;
}

int Win32Host::StatusOf(void* handle, FileStatus* st) {
  *st = FileStatus{};
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    st->kind = FileStatus::Kind::kOther;  // a console, a pipe, NUL, COM1
    return 0;
  }
  BY_HANDLE_FILE_INFORMATION info;
  FILE_BASIC_INFO basic;
  if (!::GetFileInformationByHandle(handle, &info) ||
      !::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic,
                                      sizeof basic)) {
    return Fail();
  }
  const DWORD attributes = info.dwFileAttributes;
  st->kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                 ? FileStatus::Kind::kDirectory
                 : FileStatus::Kind::kRegular;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // Only a handle opened on the reparse point itself shows one.
    FILE_ATTRIBUTE_TAG_INFO tag;
    const bool link = ::GetFileInformationByHandleEx(
                          handle, FileAttributeTagInfo, &tag, sizeof tag) &&
                      (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK ||
                       tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT);
    st->kind = link ? FileStatus::Kind::kLink : FileStatus::Kind::kOther;
  }
  st->device = info.dwVolumeSerialNumber;
  st->id = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  st->links = info.nNumberOfLinks;
  st->size = (std::int64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  st->modified = TimeOf(basic.LastWriteTime);
  st->changed = TimeOf(basic.ChangeTime);
  st->owner_writes = (attributes & FILE_ATTRIBUTE_READONLY) == 0;
  st->mode = attributes;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                        &owner, nullptr, nullptr, nullptr,
                        &descriptor) == ERROR_SUCCESS) {
    const auto is = [&](std::array<unsigned char, kSidSize>& sid) {
      return ::IsValidSid(sid.data()) && ::EqualSid(owner, sid.data());
    };
    st->owned = owner != nullptr && (is(user_sid_) || is(owner_sid_));
    if (owner != nullptr && ::IsValidSid(owner)) {
      st->owned_by_system =
          ::IsWellKnownSid(owner, WinLocalSystemSid) ||
          ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid);
      // FNV-1a over the SID's bytes: a SID is the system's to give, so no
      // user can make his own collide with another's.
      const auto* bytes = static_cast<const unsigned char*>(owner);
      std::uint64_t digest = 0xcbf29ce484222325;
      for (DWORD i = 0; i < ::GetLengthSid(owner); ++i) {
        digest = (digest ^ bytes[i]) * 0x100000001b3;
      }
      st->owner_id = digest;
    }
    (void)::LocalFree(descriptor);
  }
  return 0;
}

int Win32Host::StatusAt(int dir, const char* path, bool follow,
                        FileStatus* st) {
  std::array<wchar_t, PATH_SIZE> wide;
  if (!PathIn(dir, path, &wide)) return -1;
  if (IsDevice(wide.data())) {
    errno = ENOENT;
    return -1;
  }
  const HANDLE handle = ::CreateFileW(
      wide.data(), FILE_READ_ATTRIBUTES | READ_CONTROL,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
      nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Fail();
  const int result = StatusOf(handle, st);
  (void)::CloseHandle(handle);
  return result;
}

int Win32Host::DoFstat(int fd, FileStatus* st) {
  const HANDLE handle = HandleOf(fd);
  if (handle == nullptr) return -1;
  return StatusOf(handle, st);
}

int Win32Host::DoStat(int dir, const char* path, FileStatus* st) {
  return StatusAt(dir, path, true, st);
}

int Win32Host::DoLstat(int dir, const char* path, FileStatus* st) {
  return StatusAt(dir, path, false, st);
}

int Win32Host::DoFsync(int fd) {
  const HANDLE handle = HandleOf(fd);
  if (handle == nullptr) return -1;
  return ::FlushFileBuffers(handle) ? 0 : Fail();
}

int Win32Host::DoStartWriteback(int, std::int64_t, std::int64_t) { return 0; }

int Win32Host::DoFchmod(int fd, std::uint32_t mode) {
  const HANDLE handle = HandleOf(fd);
  if (handle == nullptr) return -1;
  FILE_BASIC_INFO basic = {};  // zero times: left as they are
  basic.FileAttributes =
      mode &
      ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY |
                          FILE_ATTRIBUTE_REPARSE_POINT);
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  return ::SetFileInformationByHandle(handle, FileBasicInfo, &basic,
                                      sizeof basic)
             ? 0
             : Fail();
}

int Win32Host::DoFchown(int fd, std::uint32_t, std::uint32_t) {
  return HandleOf(fd) != nullptr ? 0 : -1;
}

ssize_t Win32Host::DoFgetxattr(int fd, const char* name, void* value,
                               size_t size) {
  const HANDLE handle = HandleOf(fd);
  if (handle == nullptr) return -1;
  if (std::strcmp(name, ACCESS_LIST_ATTRIBUTE) != 0) {
    errno = ENODATA;
    return -1;
  }
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error =
      ::GetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                        nullptr, nullptr, nullptr, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) {
    ::SetLastError(error);
    return Fail();
  }
  // GetSecurityInfo returns a self-relative descriptor.
  const DWORD length = ::GetSecurityDescriptorLength(descriptor);
  ssize_t result = -1;
  if (length > size) {
    errno = ERANGE;
  } else {
    std::memcpy(value, descriptor, length);
    result = length;
  }
  (void)::LocalFree(descriptor);
  return result;
}

int Win32Host::DoFsetxattr(int fd, const char* name, const void* value,
                           size_t size) {
  const HANDLE handle = HandleOf(fd);
  if (handle == nullptr) return -1;
  if (std::strcmp(name, ACCESS_LIST_ATTRIBUTE) != 0 || size == 0) {
    errno = ENOTSUP;
    return -1;
  }
  const auto descriptor =
      const_cast<PSECURITY_DESCRIPTOR>(static_cast<const void*>(value));
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) ||
      !::GetSecurityDescriptorControl(descriptor, &control, &revision)) {
    return Fail();
  }
  // The copy inherits as the list did, or keeps its entries protected.
  const SECURITY_INFORMATION what =
      DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED) != 0
                                       ? PROTECTED_DACL_SECURITY_INFORMATION
                                       : UNPROTECTED_DACL_SECURITY_INFORMATION);
  const DWORD error =
      ::SetSecurityInfo(handle, SE_FILE_OBJECT, what, nullptr, nullptr,
                        present ? dacl : nullptr, nullptr);
  if (error != ERROR_SUCCESS) {
    ::SetLastError(error);
    return Fail();
  }
  return 0;
}

ssize_t Win32Host::DoFlistxattr(int fd, char*, size_t) {
  if (HandleOf(fd) == nullptr) return -1;
  return 0;  // user attributes are a POSIX thing
}

int Win32Host::DoFremovexattr(int fd, const char*) {
  if (HandleOf(fd) == nullptr) return -1;
  errno = ENODATA;  // every file has its DACL
  return -1;
}

int Win32Host::DoFlock(int fd) {
  const HANDLE handle = HandleOf(fd);
  if (handle == nullptr) return -1;
  OVERLAPPED where = {};
  where.Offset = kLockLow;
  where.OffsetHigh = kLockHigh;
  return ::LockFileEx(handle,
                      LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1,
                      0, &where)
             ? 0
             : Fail();
}

int Win32Host::DoClose(int fd) {
  if (fd >= 0 && fd <= 2) return 0;  // the standard handles stay
  const HANDLE handle = HandleOf(fd);
  if (handle == nullptr) return -1;
  handles_[fd] = nullptr;
  for (int i = 0; i < kMaxDirectories; ++i) {
    if (directory_fds_[i] == fd) directory_fds_[i] = -1;
  }
  if (mutex_[fd]) {
    mutex_[fd] = false;
    (void)::ReleaseMutex(handle);
  }
  lease_[fd] = false;
  lease_lost_[fd] = false;
  if (handle == kLetGo) return 0;
  return ::CloseHandle(handle) ? 0 : Fail();
}

int Win32Host::DoUnlink(int dir, const char* path) {
  std::array<wchar_t, PATH_SIZE> wide;
  if (!PathIn(dir, path, &wide)) return -1;
  if (::DeleteFileW(wide.data())) return 0;
  // As on POSIX, a read-only file goes too (a stale temporary file of the
  // run's own is replaced whatever its mode); if it still cannot, it
  // stays as it was.
  const DWORD error = ::GetLastError();
  const DWORD attributes = ::GetFileAttributesW(wide.data());
  if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
      ::SetFileAttributesW(wide.data(),
                           attributes & ~FILE_ATTRIBUTE_READONLY)) {
    if (::DeleteFileW(wide.data())) return 0;
    const DWORD failed = ::GetLastError();
    (void)::SetFileAttributesW(wide.data(), attributes);
    ::SetLastError(failed);
    return Fail();
  }
  ::SetLastError(error);
  return Fail();
}

// A file's identity: its volume and its index there.
struct Win32Host::FileId {
  DWORD volume;
  DWORD high;
  DWORD low;
  bool operator==(const FileId&) const = default;
};

bool Win32Host::IdentityOfHandle(void* handle, FileId* id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) return false;
  *id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return true;
}

void Win32Host::LetGoOf(const FileId& file, LetGo* let_go) {
  for (int fd = 3; fd < kMaxFiles; ++fd) {
    FileId id;
    LARGE_INTEGER zero = {};
    LARGE_INTEGER at = {};
    let_go->fds[fd] = handles_[fd] != nullptr && handles_[fd] != kLetGo &&
                      !mutex_[fd] &&
                      ::GetFileType(handles_[fd]) == FILE_TYPE_DISK &&
                      IdentityOfHandle(handles_[fd], &id) && id == file &&
                      ::SetFilePointerEx(handles_[fd], zero, &at, FILE_CURRENT);
    let_go->at[fd] = at.QuadPart;
  }
  // The lease last: it keeps writers off up to this moment.
  for (const bool leases : {false, true}) {
    for (int fd = 3; fd < kMaxFiles; ++fd) {
      if (!let_go->fds[fd] || lease_[fd] != leases) continue;
      (void)::CloseHandle(handles_[fd]);
      handles_[fd] = kLetGo;
    }
  }
}

void Win32Host::HoldAgain(const wchar_t* path, const FileId& file,
                          const LetGo& let_go) {
  for (int fd = 3; fd < kMaxFiles; ++fd) {
    if (!let_go.fds[fd]) continue;
    const DWORD share =
        lease_[fd] ? FILE_SHARE_READ | FILE_SHARE_DELETE
                   : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const HANDLE again =
        ::CreateFileW(path, GENERIC_READ | READ_CONTROL, share, nullptr,
                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    FileId id;
    LARGE_INTEGER at;
    at.QuadPart = let_go.at[fd];
    // It reads on from where it was.
    if (again != INVALID_HANDLE_VALUE && IdentityOfHandle(again, &id) &&
        id == file && ::SetFilePointerEx(again, at, nullptr, FILE_BEGIN)) {
      handles_[fd] = again;
      continue;
    }
    if (again != INVALID_HANDLE_VALUE) (void)::CloseHandle(again);
    // A lease whose writers got in meanwhile is intact no more.
    if (lease_[fd]) lease_lost_[fd] = true;
  }
}

void Win32Host::RemoveKept() {
  if (kept_[0] == L'\0') return;
  // A program that holds the file without sharing its deletion keeps the
  // name; a later run takes it for a copy left behind, once it is the
  // file's only name.
  if (::DeleteFileW(kept_.data()) || ::GetLastError() == ERROR_FILE_NOT_FOUND) {
    kept_[0] = L'\0';
  }
}

bool Win32Host::KeepOld(const wchar_t* from, const wchar_t* to) {
  RemoveKept();
  if (kept_[0] != L'\0') return false;
  // The copy's name with another last letter: a killed run's is taken for
  // a copy it left, and removed, once the list it linked is replaced.
  constexpr wchar_t kLetters[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
  const std::size_t length = std::wcslen(from);
  if (length == 0) return false;
  std::wmemcpy(kept_.data(), from, length + 1);
  for (const wchar_t letter : kLetters) {
    if (letter == L'\0' || letter == from[length - 1]) continue;
    kept_[length - 1] = letter;
    if (::CreateHardLinkW(kept_.data(), to, nullptr)) return true;
    const DWORD error = ::GetLastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) break;
  }
  // No hard links here (FAT), or no name: the old list goes with the rename.
  kept_[0] = L'\0';
  return false;
}

// Windows swaps no two names in one step: `swap` is left aside, and the
// old file is kept by a second name instead (see Rename in host_calls.h).
int Win32Host::DoRename(int dir, const char* from, const char* to, bool) {
  std::array<wchar_t, PATH_SIZE> wide_from;
  std::array<wchar_t, PATH_SIZE> wide_to;
  if (!PathIn(dir, from, &wide_from) || !PathIn(dir, to, &wide_to)) return -1;
  const DWORD target = ::GetFileAttributesW(wide_to.data());
  if (const int refusal = RenameRefusal(wide_to.data(), target)) {
    errno = refusal;
    return -1;
  }
  // Windows renames over no file that is open: the run's own descriptors
  // on the file at `to` let go of it. A writer may then reach the old file
  // before the rename: a second name keeps it, for the run to read on and
  // see what was appended.
  LetGo let_go{};
  BY_HANDLE_FILE_INFORMATION replaced;
  FileId known{};
  bool keeping = false;
  if (IdentityOf(wide_to.data(), &replaced)) {
    known = {replaced.dwVolumeSerialNumber, replaced.nFileIndexHigh,
             replaced.nFileIndexLow};
    keeping = KeepOld(wide_from.data(), wide_to.data());
    LetGoOf(known, &let_go);
  }
  // One step that replaces the list, flushed before it returns; never a
  // delete of the list first.
  const bool renamed =
      ::MoveFileExW(wide_from.data(), wide_to.data(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  const DWORD error = ::GetLastError();
  if (renamed) {
    if (keeping) {
      // The descriptors read on in the old file, and the lease tells the
      // run to look at what a writer may have appended meanwhile.
      HoldAgain(kept_.data(), known, let_go);
      for (int fd = 3; fd < kMaxFiles; ++fd) {
        if (let_go.fds[fd] && lease_[fd]) lease_lost_[fd] = true;
      }
      // Open as it is, it goes when the run lets go of it.
      RemoveKept();
    }
    return 0;
  }
  // The file stays: the descriptors hold it again, if it is still the one
  // they held.
  HoldAgain(wide_to.data(), known, let_go);
  RemoveKept();
  // Windows renames over no file that a program holds open, and says so
  // as it says that access is denied: EBUSY, for the run to try again.
  if (error == ERROR_ACCESS_DENIED && target != INVALID_FILE_ATTRIBUTES) {
    errno = EBUSY;
    return -1;
  }
  ::SetLastError(error);
  return Fail();
}

int Win32Host::DoIsatty(int fd) {
  const HANDLE handle = HandleOf(fd);
  DWORD console_mode = 0;
  return handle != nullptr && ::GetFileType(handle) == FILE_TYPE_CHAR &&
                 ::GetConsoleMode(handle, &console_mode)
             ? 1
             : 0;
}

DIR* Win32Host::DoOpendir(int dir) {
  if (search_ != nullptr) {
    errno = EMFILE;
    return nullptr;
  }
  std::array<wchar_t, PATH_SIZE> pattern;
  if (!PathIn(dir, "*", &pattern)) return nullptr;
  WIN32_FIND_DATAW found;
  const HANDLE search =
      ::FindFirstFileExW(pattern.data(), FindExInfoBasic, &found,
                         FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    if (::GetLastError() != ERROR_FILE_NOT_FOUND) return nullptr;
    (void)Fail();
    return nullptr;
  }
  search_ = search;
  search_started_ = false;
  // The first entry waits in entry_ for the first Readdir.
  if (::WideCharToMultiByte(CP_UTF8, 0, found.cFileName, -1, entry_.d_name,
                            sizeof entry_.d_name, nullptr, nullptr) <= 0) {
    entry_.d_name[0] = '\0';
  }
  return reinterpret_cast<DIR*>(&search_);
}

struct dirent* Win32Host::DoReaddir(DIR* dir) {
  if (dir != reinterpret_cast<DIR*>(&search_) || search_ == nullptr) {
    errno = EBADF;
    return nullptr;
  }
  for (;;) {
    if (search_started_) {
      WIN32_FIND_DATAW found;
      if (!::FindNextFileW(search_, &found)) {
        if (::GetLastError() == ERROR_NO_MORE_FILES) {
          errno = 0;
          return nullptr;
        }
        (void)Fail();
        return nullptr;
      }
      // A name too long for the entry is none the run looks for.
      if (::WideCharToMultiByte(CP_UTF8, 0, found.cFileName, -1, entry_.d_name,
                                sizeof entry_.d_name, nullptr, nullptr) <= 0) {
        continue;
      }
    }
    search_started_ = true;
    if (entry_.d_name[0] != '\0') return &entry_;
  }
}

int Win32Host::DoClosedir(DIR* dir) {
  if (dir != reinterpret_cast<DIR*>(&search_) || search_ == nullptr) {
    errno = EBADF;
    return -1;
  }
  const BOOL closed = ::FindClose(search_);
  search_ = nullptr;
  return closed ? 0 : Fail();
}

bool Win32Host::NamedLock(int dir, const char* name, int slot,
                          std::array<wchar_t, LOCK_NAME_SIZE>* lock_name) {
  static_assert(kLockNameSize == LOCK_NAME_SIZE);
  std::array<wchar_t, PATH_SIZE> wide;
  const int directory =
      dir == HERE ? DoOpen(HERE, ".", kOpenRead | kOpenDirectory) : dir;
  const HANDLE handle = directory >= 0 ? HandleOf(directory) : nullptr;
  const bool named = handle != nullptr && PathIn(dir, name, &wide) &&
                     ListLockName(handle, wide.data(), lock_name, slot);
  const DWORD error = ::GetLastError();
  if (directory >= 0 && directory != dir) (void)DoClose(directory);
  if (!named) {
    ::SetLastError(error);
    (void)Fail();
  }
  return named;
}

int Win32Host::CreateNamedMutex(const wchar_t* name) {
  // Anyone may wait for it and let go of it: a run of another user, in
  // another session, takes its turn too. Only these rights are asked for,
  // so that a mutex another user made is opened all the same.
  constexpr DWORD kRights = SYNCHRONIZE | MUTEX_MODIFY_STATE;
  PSECURITY_DESCRIPTOR everyone = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
          L"D:(A;;0x00100001;;;WD)", SDDL_REVISION_1, &everyone, nullptr)) {
    return Fail();
  }
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, everyone, FALSE};
  const HANDLE mutex = ::CreateMutexExW(&attributes, name, 0, kRights);
  const DWORD error = ::GetLastError();
  (void)::LocalFree(everyone);
  if (mutex == nullptr) {
    ::SetLastError(error);
    return Fail();
  }
  return Adopt(mutex);
}

ListLock Win32Host::DoLockList(int dir, const char* name, int fd) {
  ListLock lock;
  // Taken before the list is opened, by its directory and name alone.
  if (fd >= 0) return lock;
  std::array<wchar_t, LOCK_NAME_SIZE> lock_name;
  if (!NamedLock(dir, name, -1, &lock_name)) return lock;
  const int held = CreateNamedMutex(lock_name.data());
  if (held < 0) {
    // A mutex of that name that shuts this user out is another's, held.
    if (errno == EACCES) lock.state = ListLock::State::kHeld;
    return lock;
  }
  const DWORD waited = ::WaitForSingleObject(HandleOf(held), 0);
  // An abandoned mutex was a run that ended without letting go: ours now.
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    (void)DoClose(held);
    lock.state = waited == WAIT_TIMEOUT ? ListLock::State::kHeld
                                        : ListLock::State::kNone;
    return lock;
  }
  lock.fd = held;
  mutex_[held] = true;
  lock.state = ListLock::State::kTaken;
  return lock;
}

int Win32Host::DoClaim(int dir, const char* name, int, int slot) {
  std::array<wchar_t, LOCK_NAME_SIZE> claim;
  if (!NamedLock(dir, name, slot, &claim)) return -1;
  // Held while its handle is open: it goes with the process.
  return CreateNamedMutex(claim.data());
}

int Win32Host::DoClaimed(int dir, const char* name, int, int slot) {
  std::array<wchar_t, LOCK_NAME_SIZE> claim;
  if (!NamedLock(dir, name, slot, &claim)) return -1;
  const HANDLE mutex = ::OpenMutexW(SYNCHRONIZE, FALSE, claim.data());
  if (mutex != nullptr) {
    (void)::CloseHandle(mutex);
    return 1;
  }
  const DWORD error = ::GetLastError();
  if (error == ERROR_FILE_NOT_FOUND) return 0;
  // One this user may not open is there all the same.
  if (error == ERROR_ACCESS_DENIED) return 1;
  return Fail();
}

int Win32Host::DoLease(int fd, int kind) {
  const HANDLE handle = HandleOf(fd);
  if (handle == nullptr) return -1;
  if (kind != LEASE_READ) {
    errno = ENOTSUP;
    return -1;
  }
  // Writers are refused while it is open; one that has the file open
  // already makes it fail.
  const HANDLE held = ::ReOpenFile(handle, GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_DELETE, 0);
  if (held == INVALID_HANDLE_VALUE) {
    if (::GetLastError() == ERROR_SHARING_VIOLATION) {
      errno = EAGAIN;
      return -1;
    }
    return Fail();
  }
  const int leased = Adopt(held);
  if (leased >= 0) lease_[leased] = true;
  return leased;
}

int Win32Host::DoLeaseIntact(int fd) {
  if (fd < 3 || fd >= kMaxFiles || !lease_[fd]) {
    errno = EBADF;
    return -1;
  }
  // A writer is refused while it holds, never kept waiting.
  return lease_lost_[fd] ? 0 : 1;
}

int Win32Host::DoEndLease(int fd) {
  if (fd < 3 || fd >= kMaxFiles || !lease_[fd]) {
    errno = EBADF;
    return -1;
  }
  if (handles_[fd] != kLetGo) (void)::CloseHandle(handles_[fd]);
  handles_[fd] = kLetGo;
  return 0;
}

ssize_t Win32Host::DoReadlink(int dir, const char* path, char* buffer,
                              size_t size) {
  HANDLE handle = nullptr;
  HANDLE opened = INVALID_HANDLE_VALUE;
  if (path[0] == '\0') {
    handle = HandleOf(dir);
    if (handle == nullptr) return -1;
  } else {
    std::array<wchar_t, PATH_SIZE> wide;
    if (!PathIn(dir, path, &wide)) return -1;
    opened = ::CreateFileW(
        wide.data(), FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING,
        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return Fail();
    handle = opened;
  }
  // Static, as the run's other large buffers.
  alignas(8) static unsigned char data[MAXIMUM_REPARSE_DATA_BUFFER_SIZE];
  DWORD got = 0;
  const BOOL read = ::DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr,
                                      0, data, sizeof data, &got, nullptr);
  const DWORD error = ::GetLastError();
  if (opened != INVALID_HANDLE_VALUE) (void)::CloseHandle(opened);
  if (!read) {
    if (error == ERROR_NOT_A_REPARSE_POINT) {
      errno = EINVAL;
      return -1;
    }
    ::SetLastError(error);
    return Fail();
  }
  std::array<wchar_t, PATH_SIZE> target;
  if (!LinkTarget(data, got, &target)) return -1;
  // With no room at all, the conversion would only measure.
  const int room = size > 0x7fffffff ? 0x7fffffff : static_cast<int>(size);
  const int n = room == 0 ? 0
                          : ::WideCharToMultiByte(
                                CP_UTF8, 0, target.data(),
                                static_cast<int>(std::wcslen(target.data())),
                                buffer, room, nullptr, nullptr);
  if (n <= 0) {
    errno = room == 0 || ::GetLastError() == ERROR_INSUFFICIENT_BUFFER
                ? ENAMETOOLONG
                : EINVAL;
    return -1;
  }
  return n;
}

int Win32Host::DoErrorText(int error, char* buffer, size_t size) {
  if (size == 0) return -1;
  DWORD win32 = error >= 0 && error < static_cast<int>(g_win32_error_of.size())
                    ? g_win32_error_of[error]
                    : 0;
  // An error of the host's own checks, which no Win32 call made: in the
  // words of the first Win32 error that stands for it, so that the reason
  // reads as Windows words it.
  for (std::size_t i = 0; win32 == 0 && i < std::size(kErrnoOf); ++i) {
    if (kErrnoOf[i].error == error) win32 = kErrnoOf[i].win32;
  }
  wchar_t text[512];
  DWORD length = win32 == 0
                     ? 0
                     : ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, win32, 0, text, 512, nullptr);
  // The system's text ends with a line break.
  while (length > 0 &&
         (text[length - 1] == L'\r' || text[length - 1] == L'\n' ||
          text[length - 1] == L' ')) {
    --length;
  }
  if (length == 0) {
    // An errno that no Win32 error stands for.
    const char* plain = std::strerror(error);
    const std::size_t n = std::min(std::strlen(plain), size - 1);
    std::memcpy(buffer, plain, n);
    buffer[n] = '\0';
    return 0;
  }
  const int n =
      ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), buffer,
                            static_cast<int>(size - 1), nullptr, nullptr);
  buffer[n > 0 ? n : 0] = '\0';
  return 0;
}

int Win32Host::DoPathOf(int dir, char* buffer, size_t size) {
  for (int i = 0; i < kMaxDirectories; ++i) {
    if (directory_fds_[i] != dir) continue;
    const int n =
        ::WideCharToMultiByte(CP_UTF8, 0, directories_[i].data(), -1, buffer,
                              static_cast<int>(size), nullptr, nullptr);
    if (n > 0) return 0;
    errno = ENAMETOOLONG;
    return -1;
  }
  errno = EBADF;
  return -1;
}

int Win32Host::DoCurrentDirectory(char* buffer, size_t size) {
  std::array<wchar_t, PATH_SIZE> wide;
  const DWORD length = ::GetCurrentDirectoryW(wide.size(), wide.data());
  if (length == 0 || length >= wide.size()) return Fail();
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), -1, buffer,
                                      static_cast<int>(size), nullptr, nullptr);
  if (n <= 0) {
    errno = ENAMETOOLONG;
    return -1;
  }
  return 0;
}

int Win32Host::DoFreeSpace(int fd, std::int64_t*) {
  if (HandleOf(fd) == nullptr) return -1;
  errno = ENOTSUP;  // no blocks are kept for the system's own
  return -1;
}

int Win32Host::DoInodeFlags(int fd, std::uint32_t*) {
  if (HandleOf(fd) == nullptr) return -1;
  errno = ENOTSUP;
  return -1;
}

int Win32Host::DoGlance(int dir, const char* path, FileStatus* st) {
  std::array<wchar_t, PATH_SIZE> wide;
  if (!PathIn(dir, path, &wide)) return -1;
  // A pattern would find another file's entry.
  if (std::wcspbrk(wide.data(), L"*?") != nullptr) {
    errno = ENOENT;
    return -1;
  }
  WIN32_FIND_DATAW entry;
  const HANDLE found = ::FindFirstFileExW(wide.data(), FindExInfoBasic, &entry,
                                          FindExSearchNameMatch, nullptr, 0);
  if (found == INVALID_HANDLE_VALUE) return Fail();
  (void)::FindClose(found);
  *st = FileStatus{};
  st->size = (std::int64_t{entry.nFileSizeHigh} << 32) | entry.nFileSizeLow;
  LARGE_INTEGER written;
  written.LowPart = entry.ftLastWriteTime.dwLowDateTime;
  written.HighPart = static_cast<LONG>(entry.ftLastWriteTime.dwHighDateTime);
  st->modified = TimeOf(written);
  return 0;
}

int Win32Host::DoSleep(int milliseconds) {
  ::Sleep(static_cast<DWORD>(milliseconds));
  return 0;
}

int Win32Host::DoClock(std::int64_t* milliseconds) {
  *milliseconds = static_cast<std::int64_t>(::GetTickCount64());
  return 0;
}

int Win32Host::DoRandom(void* buffer, size_t size) {
  // advapi32's, where bcrypt.dll would be one DLL more.
  if (RtlGenRandom(buffer, static_cast<ULONG>(size))) return 0;
  errno = EIO;
  return -1;
}

}  // namespace korvelan
