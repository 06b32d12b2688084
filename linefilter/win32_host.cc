/*
 * Carries out POSIX-style file operations, descriptors and errno included, through Win32 calls. A
 * path is converted by Wide first; a descriptor is looked up by HandleOf, in a table that Adopt
 * fills and DoClose empties, while 0 to 2 stand for the process's standard handles. Fail turns the
 * thread's last error into errno, so it has to run before another call can change that error. The
 * constructor finds out who the user is, which StatusOf needs to tell whose a file is, and DoOpen
 * to keep a new file private.
 */
#include "win32_host.h"

#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <cstring>
#include <cwchar>

#include "win32_lock_name.h"

namespace korvelan {
namespace {

// Converts a UTF-8 path; false (errno set) if it is not UTF-8 or too long.
bool Wide(const char* path, std::array<wchar_t, PATH_SIZE>* wide) {
  // The length of -1 converts the terminator too, so n counts it and the path itself may take
  // PATH_SIZE - 1 wide characters at most. The flag makes invalid UTF-8 fail here; without it, bad
  // bytes would be replaced and the name could be another file's.
  const int n =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1,
                            wide->data(), static_cast<int>(wide->size()));
  if (n <= 0) {
    // A path that is no UTF-8 can name no file here, so it is reported as missing.
    errno =
        ::GetLastError() == ERROR_INSUFFICIENT_BUFFER ? ENAMETOOLONG : ENOENT;
    return false;
  }
  return true;
}

// Sets errno from the last Win32 error; returns -1.
int Fail() {
  // Clean-up such as CloseHandle or LocalFree may change the last error: callers that clean up
  // before they come here save it and put it back with SetLastError.
  switch (::GetLastError()) {
    // A malformed name and a network path that is not found count as a missing file too.
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
      errno = ENOENT;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      errno = EEXIST;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_WRITE_PROTECT:
      errno = EACCES;
      break;
    // What DoFlock gets where another handle holds the lock: a caller can tell "busy" from a real
    // failure by EWOULDBLOCK.
    case ERROR_LOCK_VIOLATION:
    case ERROR_LOCK_FAILED:
    case ERROR_IO_PENDING:
      errno = EWOULDBLOCK;
      break;
    case ERROR_NOT_SAME_DEVICE:
      errno = EXDEV;
      break;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
      errno = ENOSPC;
      break;
    case ERROR_INVALID_HANDLE:
      errno = EBADF;
      break;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      errno = ENOTSUP;
      break;
    case ERROR_FILENAME_EXCED_RANGE:
      errno = ENAMETOOLONG;
      break;
    default:
      errno = EIO;
      break;
  }
  return -1;
}

// 100-nanosecond ticks since 1601 as seconds and nanoseconds.
FileTime TimeOf(LARGE_INTEGER ticks) {
  // A second has 10,000,000 ticks: 15,000,003 ticks give 1 second and 5,000,003 * 100 =
  // 500,000,300 nanoseconds. The seconds still count from 1601, not from 1970.
  return {ticks.QuadPart / 10000000, (ticks.QuadPart % 10000000) * 100};
}

// The far byte that Flock locks: no data lies there.
constexpr DWORD kLockLow = 0xfffffffe;
// The two halves make the offset 0xfffffffffffffffe. Windows enforces byte locks against reads and
// writes through other handles, so a lock on a byte that holds data would keep others from reading
// it.
constexpr DWORD kLockHigh = 0xffffffff;

}  // namespace

// The one attribute that DoFgetxattr and DoFsetxattr know. Its value is a self-relative security
// descriptor that carries the file's DACL.
const char ACCESS_LIST_ATTRIBUTE[] = "security.dacl";

// Nothing to open: Adopt hands out descriptors from 3 up, so a file opened later cannot land on 0,
// 1 or 2 even where a standard handle is missing.
bool OpenStandardDescriptors(Host&) { return true; }

// Counts the bytes up to and including the last separator, or a drive's colon: 7 for
// "C:\dir\list", 2 for "C:list", 0 for a bare name. A colon anywhere but at index 1 is part of the
// name, as in "list:stream".
std::size_t DirectoryLength(const char* path) {
  std::size_t length = 0;
  for (std::size_t i = 0; path[i] != '\0'; ++i) {
    if (path[i] == '\\' || path[i] == '/' || (i == 1 && path[i] == ':')) {
      length = i + 1;
    }
  }
  return length;
}

Win32Host::Win32Host() {
  // Files the process creates are owned by its user or, for an elevated
  // administrator, by its token's default owner (the Administrators group).
  HANDLE token = nullptr;
  // Without a token nothing below is filled in, and DoOpen creates no file while private_dacl_ is
  // empty.
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return;
  // Room for the structure and the SID it points to, which the system writes behind it in the same
  // buffer; aligned for the pointer inside.
  alignas(8) unsigned char buffer[sizeof(TOKEN_USER) + kSidSize];
  DWORD size = 0;
  // Copies a SID out, as the second query below overwrites the buffer that the first one's SID
  // lies in. One that is too long is not kept.
  const auto keep = [&](PSID sid, std::array<unsigned char, kSidSize>* to) {
    const DWORD length = ::GetLengthSid(sid);
    if (length <= to->size()) (void)::CopySid(length, to->data(), sid);
  };
  if (::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) {
    const PSID user = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
    keep(user, &user_sid_);
    // A new file's DACL: full access for this user alone, not inherited.
    LPWSTR name = nullptr;
    // The string form of the SID goes into an SDDL string, which DoOpen turns into a descriptor
    // for each file it creates.
    if (::ConvertSidToStringSidW(user, &name)) {
      (void)::swprintf(private_dacl_.data(), private_dacl_.size(),
                       L"D:P(A;;FA;;;%ls)", name);
      ::LocalFree(name);
    }
  }
  if (::GetTokenInformation(token, TokenOwner, buffer, sizeof buffer, &size)) {
    keep(reinterpret_cast<TOKEN_OWNER*>(buffer)->Owner, &owner_sid_);
  }
  ::CloseHandle(token);
}

Win32Host::~Win32Host() {
  // Starts at 3, since the standard handles belong to the process. DoClose also lets go of a mutex
  // that is still held, which a bare CloseHandle would not.
  for (int fd = 3; fd < kMaxFiles; ++fd) {
    if (handles_[fd] != nullptr) (void)DoClose(fd);
  }
}

// The handle behind a descriptor, or null with errno EBADF. A null entry in the table is a free
// slot.
void* Win32Host::HandleOf(int fd) {
  HANDLE handle = nullptr;
  if (fd >= 0 && fd <= 2) {
    constexpr DWORD kStandard[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE,
                                   STD_ERROR_HANDLE};
    // Asked for each time and not kept in the table. No handle (null) and a failed query
    // (INVALID_HANDLE_VALUE) both end as EBADF.
    handle = ::GetStdHandle(kStandard[fd]);
    if (handle == INVALID_HANDLE_VALUE) handle = nullptr;
  } else if (fd > 2 && fd < kMaxFiles) {
    handle = handles_[fd];
  }
  if (handle == nullptr) errno = EBADF;
  return handle;
}

// Takes over the handle and gives it the lowest free descriptor from 3 up. With the table full it
// closes the handle itself, so a caller has nothing to clean up when this fails.
int Win32Host::Adopt(void* handle) {
  for (int fd = 3; fd < kMaxFiles; ++fd) {
    if (handles_[fd] == nullptr) {
      handles_[fd] = handle;
      return fd;
    }
  }
  ::CloseHandle(handle);
  errno = EMFILE;
  return -1;
}

int Win32Host::DoOpen(const char* path, unsigned flags) {
  std::array<wchar_t, PATH_SIZE> wide;
  if (!Wide(path, &wide)) return -1;
  // READ_CONTROL is what StatusOf and DoFgetxattr need to read the owner and the DACL.
  DWORD access = GENERIC_READ | READ_CONTROL;
  if ((flags & kOpenReadWrite) != 0) {
    // WRITE_DAC serves DoFsetxattr and FILE_WRITE_ATTRIBUTES DoFchmod: both need a descriptor
    // opened with kOpenReadWrite.
    access |= GENERIC_WRITE | WRITE_DAC | FILE_WRITE_ATTRIBUTES;
  }
  DWORD options = FILE_ATTRIBUTE_NORMAL;
  // Opens a link itself instead of what it leads to, so that the check after the open can see it
  // and refuse it.
  if ((flags & kOpenNoFollow) != 0) options |= FILE_FLAG_OPEN_REPARSE_POINT;
  // CreateFile opens a directory only with this flag.
  if ((flags & kOpenDirectory) != 0) options |= FILE_FLAG_BACKUP_SEMANTICS;
  // A new file is this user's alone until it is sealed: a protected DACL
  // with one entry, for the user.
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, nullptr, FALSE};
  PSECURITY_DESCRIPTOR owner_only = nullptr;
  // The descriptor is given to CreateFile itself, so there is no moment at which the file exists
  // with the wider access its folder would pass on.
  if ((flags & kOpenCreateNew) != 0) {
    if (private_dacl_[0] == L'\0' ||
        !::ConvertStringSecurityDescriptorToSecurityDescriptorW(
            private_dacl_.data(), SDDL_REVISION_1, &owner_only, nullptr)) {
      return Fail();
    }
    attributes.lpSecurityDescriptor = owner_only;
  }
  // Sharing everything, deletion included, lets other runs read, rename or replace the file while
  // it is open here. CREATE_NEW fails with EEXIST where the name is taken, and OPEN_EXISTING
  // creates nothing.
  const HANDLE handle = ::CreateFileW(
      wide.data(), access,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &attributes,
      (flags & kOpenCreateNew) != 0 ? CREATE_NEW : OPEN_EXISTING, options,
      nullptr);
  // Saved because LocalFree may change it.
  const DWORD error = ::GetLastError();
  if (owner_only != nullptr) ::LocalFree(owner_only);
  if (handle == INVALID_HANDLE_VALUE) {
    ::SetLastError(error);
    return Fail();
  }
  // A file this open created is no reparse point; one it found is refused
  // unless it can be shown to be none.
  if ((flags & kOpenNoFollow) != 0 && (flags & kOpenCreateNew) == 0) {
    // Asked of the open handle and not of the path, so the answer is about the very file that was
    // opened, whatever the name holds by now.
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(handle, &info)) {
      const DWORD failed = ::GetLastError();
      ::CloseHandle(handle);
      ::SetLastError(failed);
      return Fail();
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      ::CloseHandle(handle);
      // The errno that POSIX gives for O_NOFOLLOW on a link.
      errno = ELOOP;
      return -1;
    }
  }
  return Adopt(handle);
}

ssize_t Win32Host::DoRead(int fd, void* buffer, size_t size) {
  const HANDLE handle = HandleOf(fd);
  if (handle == nullptr) return -1;
  DWORD got = 0;
  // ReadFile counts in 32 bits, so a request is cut to 1 GiB: one for 3 GiB returns at most 1 GiB,
  // and the caller has to go on from there.
  const DWORD want = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
  if (!::ReadFile(handle, buffer, want, &got, nullptr)) {
    // The writer has closed its end of the pipe: that is the end of the input, not an error.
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
  // A move by zero from the current position changes nothing and tells where the pointer is.
  if (!::SetFilePointerEx(handle, zero, &was, FILE_CURRENT)) return Fail();
  OVERLAPPED at = {};
  // The offset is split into 32-bit halves: 0x100000005 gives Offset 5 and OffsetHigh 1.
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  DWORD got = 0;
  const DWORD want = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
  const bool read = ::ReadFile(handle, buffer, want, &got, &at);
  // Taken before the pointer is put back, as that call may change the last error.
  const DWORD error = ::GetLastError();
  if (!::SetFilePointerEx(handle, was, nullptr, FILE_BEGIN)) return Fail();
  if (!read) {
    // A read at a given offset that starts at or past the end fails with this error, where a plain
    // read succeeds with no bytes; both come out as 0.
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
  // Cut to 1 GiB like a read, so a larger buffer is written in part and the count returned says
  // how much.
  const DWORD want = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
  if (!::WriteFile(handle, buffer, want, &put, nullptr)) return Fail();
  return put;
}

std::int64_t Win32Host::DoLseek(int fd, std::int64_t offset, int whence) {
  const HANDLE handle = HandleOf(fd);
  if (handle == nullptr) return -1;
  LARGE_INTEGER to;
  to.QuadPart = offset;
  LARGE_INTEGER at;
  // Whatever is neither SEEK_SET nor SEEK_CUR counts from the end.
  const DWORD method = whence == SEEK_SET   ? FILE_BEGIN
                       : whence == SEEK_CUR ? FILE_CURRENT
                                            : FILE_END;
  if (!::SetFilePointerEx(handle, to, &at, method)) return Fail();
  return at.QuadPart;
}

int Win32Host::DoFtruncate(int fd, std::int64_t length) {
  const HANDLE handle = HandleOf(fd);
  if (handle == nullptr) return -1;
  // Sets the length by itself; SetEndOfFile would cut at the file pointer, which would have to be
  // moved there first.
  FILE_END_OF_FILE_INFO end;
  end.EndOfFile.QuadPart = length;
  if (!::SetFileInformationByHandle(handle, FileEndOfFileInfo, &end,
                                    sizeof end)) {
    return Fail();
  }
  return 0;
}

// Fills *st from an open handle, so every field describes the same file even if its name changes
// hands meanwhile. What is no disk file gets its kind alone.
int Win32Host::StatusOf(void* handle, FileStatus* st) {
  *st = FileStatus{};
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    st->kind = FileStatus::Kind::kOther;  // a console, a pipe, NUL, COM1
    return 0;
  }
  BY_HANDLE_FILE_INFORMATION info;
  // Asked for besides info because that has no change time.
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
    // Symbolic links and junctions are links, even where the attributes also say directory. Other
    // reparse points, or one whose tag cannot be read, become kOther, so they pass for neither a
    // regular file nor a folder.
    const bool link = ::GetFileInformationByHandleEx(
                          handle, FileAttributeTagInfo, &tag, sizeof tag) &&
                      (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK ||
                       tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT);
    st->kind = link ? FileStatus::Kind::kLink : FileStatus::Kind::kOther;
  }
  st->device = info.dwVolumeSerialNumber;
  // The index comes in two halves: high 1 and low 2 make 0x100000002. Together with the volume's
  // serial it identifies the file.
  st->id = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  st->links = info.nNumberOfLinks;
  st->size = (std::int64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  st->modified = TimeOf(basic.LastWriteTime);
  st->changed = TimeOf(basic.ChangeTime);
  st->owner_writes = (attributes & FILE_ATTRIBUTE_READONLY) == 0;
  // Windows' own attribute bits, not POSIX permissions; DoFchmod takes them in the same form.
  st->mode = attributes;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                        &owner, nullptr, nullptr, nullptr,
                        &descriptor) == ERROR_SUCCESS) {
    const auto is = [&](std::array<unsigned char, kSidSize>& sid) {
      // EqualSid is defined for valid SIDs alone, hence the check first.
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
      // A SID varies in length and the field is one integer: the digest serves to compare owners
      // for equality and cannot be turned back into a SID. The descriptor is freed after this, as
      // owner points into it.
      std::uint64_t digest = 0xcbf29ce484222325;
      for (DWORD i = 0; i < ::GetLengthSid(owner); ++i) {
        digest = (digest ^ bytes[i]) * 0x100000001b3;
      }
      st->owner_id = digest;
    }
    ::LocalFree(descriptor);
  }
  return 0;
}

// Looks at a path through a handle of its own, which is closed here and takes no descriptor. With
// follow false, a link is described itself.
int Win32Host::StatusAt(const char* path, bool follow, FileStatus* st) {
  std::array<wchar_t, PATH_SIZE> wide;
  if (!Wide(path, &wide)) return -1;
  // Asks for attributes and the security descriptor, not for the data, so a file whose contents
  // the user may not read can still be looked at. Backup semantics let it open directories.
  const HANDLE handle = ::CreateFileW(
      wide.data(), FILE_READ_ATTRIBUTES | READ_CONTROL,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
      nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Fail();
  const int result = StatusOf(handle, st);
  ::CloseHandle(handle);
  return result;
}

int Win32Host::DoFstat(int fd, FileStatus* st) {
  const HANDLE handle = HandleOf(fd);
  if (handle == nullptr) return -1;
  return StatusOf(handle, st);
}

int Win32Host::DoStat(const char* path, FileStatus* st) {
  return StatusAt(path, true, st);
}

int Win32Host::DoLstat(const char* path, FileStatus* st) {
  return StatusAt(path, false, st);
}

int Win32Host::DoFsync(int fd) {
  const HANDLE handle = HandleOf(fd);
  if (handle == nullptr) return -1;
  // FlushFileBuffers needs a handle with write access, so the descriptor must come from an open
  // with kOpenReadWrite.
  return ::FlushFileBuffers(handle) ? 0 : Fail();
}

// Starting to write early is a mere hint, so doing nothing counts as success; DoFsync does the
// flushing.
int Win32Host::DoStartWriteback(int, std::int64_t, std::int64_t) { return 0; }

int Win32Host::DoFchmod(int fd, std::uint32_t mode) {
  const HANDLE handle = HandleOf(fd);
  if (handle == nullptr) return -1;
  FILE_BASIC_INFO basic = {};  // zero times: left as they are
  // Read-only is dropped, and so are the two bits that say what a file is and cannot be set this
  // way. Read-only with archive (0x21) becomes archive (0x20).
  basic.FileAttributes =
      mode &
      ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY |
                          FILE_ATTRIBUTE_REPARSE_POINT);
  // Zero would mean "leave the attributes alone": for a mode of read-only alone, the old
  // attributes would stay. FILE_ATTRIBUTE_NORMAL clears them.
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  return ::SetFileInformationByHandle(handle, FileBasicInfo, &basic,
                                      sizeof basic)
             ? 0
             : Fail();
}

// Checks the descriptor and ignores both ids, as Windows owners are SIDs and not numbers.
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
  // Returns its error instead of setting the last one, so it is handed on through SetLastError for
  // Fail to read.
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
  // A size of 0 also ends here: unlike fgetxattr on Linux, this does not answer it with the length
  // needed.
  if (length > size) {
    errno = ERANGE;
  } else {
    std::memcpy(value, descriptor, length);
    result = length;
  }
  ::LocalFree(descriptor);
  return result;
}

// Puts a DACL on the file. The value must be a whole security descriptor, as DoFgetxattr returns
// it, and the descriptor fd opened with kOpenReadWrite.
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
  // Both pieces are needed: the list itself, and the control bits that tell whether it was
  // protected from inheriting.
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
  // One byte is locked, at the far offset. The call does not wait: where the byte is taken it
  // fails at once, with EWOULDBLOCK from Fail.
  OVERLAPPED where = {};
  where.Offset = kLockLow;
  where.OffsetHigh = kLockHigh;
  return ::LockFileEx(handle,
                      LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1,
                      0, &where)
             ? 0
             : Fail();
}

int Win32Host::DoDup(int fd) {
  const HANDLE handle = HandleOf(fd);
  if (handle == nullptr) return -1;
  HANDLE copy = nullptr;
  // The copy refers to the same open file, so the two descriptors share one file pointer. Child
  // processes do not inherit it.
  if (!::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(),
                         &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return Fail();
  }
  return Adopt(copy);
}

int Win32Host::DoClose(int fd) {
  if (fd >= 0 && fd <= 2) return 0;  // the standard handles stay
  const HANDLE handle = HandleOf(fd);
  if (handle == nullptr) return -1;
  // The slot and its mutex mark are cleared first, so the next handle adopted here is not taken
  // for a mutex.
  handles_[fd] = nullptr;
  // Closing a handle does not give up ownership of the mutex, so it is released first. That works
  // only on the thread that took it: close a list's lock where DoLockList ran.
  if (mutex_[fd]) {
    mutex_[fd] = false;
    (void)::ReleaseMutex(handle);
  }
  return ::CloseHandle(handle) ? 0 : Fail();
}

int Win32Host::DoUnlink(const char* path) {
  std::array<wchar_t, PATH_SIZE> wide;
  if (!Wide(path, &wide)) return -1;
  if (::DeleteFileW(wide.data())) return 0;
  // As on POSIX, a read-only file goes too (a stale temporary file of the
  // run's own is replaced whatever its mode); if it still cannot, it
  // stays as it was.
  const DWORD error = ::GetLastError();
  // Read before anything is changed, both to see whether read-only can be the cause and to put the
  // attributes back if the second try fails.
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

int Win32Host::DoRename(const char* from, const char* to) {
  std::array<wchar_t, PATH_SIZE> wide_from;
  std::array<wchar_t, PATH_SIZE> wide_to;
  if (!Wide(from, &wide_from) || !Wide(to, &wide_to)) return -1;
  // A read-only file is not Windows' to replace, whether or not MoveFileEx
  // refuses it.
  const DWORD target = ::GetFileAttributesW(wide_to.data());
  // A target that does not exist has no attributes to read and is no obstacle.
  if (target != INVALID_FILE_ATTRIBUTES &&
      (target & FILE_ATTRIBUTE_READONLY) != 0) {
    errno = EACCES;
    return -1;
  }
  // One step that replaces the list, flushed before it returns; never a
  // delete of the list first.
  return ::MoveFileExW(wide_from.data(), wide_to.data(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
             ? 0
             : Fail();
}

int Win32Host::DoRenameNew(const char*, const char*) {
  // A file renamed while it is open does not keep its volume's serial in
  // what its handle shows (Wine gives 0), so a run could not tell the file
  // it moved for its own: it stages a copy instead.
  errno = ENOTSUP;
  return -1;
}

int Win32Host::DoIsatty(int fd) {
  const HANDLE handle = HandleOf(fd);
  DWORD console_mode = 0;
  // NUL is a character device as well, but has no console mode, so the last test tells a real
  // console from it.
  return handle != nullptr && ::GetFileType(handle) == FILE_TYPE_CHAR &&
                 ::GetConsoleMode(handle, &console_mode)
             ? 1
             : 0;
}

// Directories cannot be listed on this host. As no DIR is ever handed out, the two methods after
// this one have none to accept.
DIR* Win32Host::DoOpendir(const char*) {
  errno = ENOENT;
  return nullptr;
}

struct dirent* Win32Host::DoReaddir(DIR*) {
  errno = EBADF;
  return nullptr;
}

int Win32Host::DoClosedir(DIR*) {
  errno = EBADF;
  return -1;
}

// Locks a list through a named mutex, so that runs meet on the name made from its path. kTaken
// comes with a descriptor in lock.fd, and DoClose on that gives the lock up.
ListLock Win32Host::DoLockList(const char* path, int fd) {
  ListLock lock;
  // Taken before the list is opened, by its name alone.
  if (fd >= 0) return lock;
  std::array<wchar_t, PATH_SIZE> wide;
  std::array<wchar_t, LOCK_NAME_SIZE> name;
  if (!Wide(path, &wide) || !ListLockName(wide.data(), &name)) {
    (void)Fail();
    return lock;
  }
  // Opens the mutex if another run has made it already. FALSE claims nothing here, so the wait
  // below alone decides who owns it.
  const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name.data());
  if (mutex == nullptr) {
    (void)Fail();
    return lock;
  }
  // A wait of zero milliseconds is just a try: a mutex in use gives WAIT_TIMEOUT, reported as
  // kHeld.
  const DWORD waited = ::WaitForSingleObject(mutex, 0);
  // An abandoned mutex was a run that ended without letting go: ours now.
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    ::CloseHandle(mutex);
    lock.state = waited == WAIT_TIMEOUT ? ListLock::State::kHeld
                                        : ListLock::State::kNone;
    return lock;
  }
  lock.fd = Adopt(mutex);
  if (lock.fd < 0) return lock;
  // Tells DoClose to release this handle before closing it.
  mutex_[lock.fd] = true;
  lock.state = ListLock::State::kTaken;
  return lock;
}

// Reads size and time from the directory entry without opening the file. The other fields keep
// their defaults, kind and owner too, so the result cannot serve to judge a file. The entry may
// lag behind while someone is writing.
int Win32Host::DoGlance(const char* path, FileStatus* st) {
  std::array<wchar_t, PATH_SIZE> wide;
  if (!Wide(path, &wide)) return -1;
  // A pattern would find another file's entry.
  if (std::wcspbrk(wide.data(), L"*?") != nullptr) {
    errno = ENOENT;
    return -1;
  }
  WIN32_FIND_DATAW entry;
  const HANDLE found = ::FindFirstFileExW(wide.data(), FindExInfoBasic, &entry,
                                          FindExSearchNameMatch, nullptr, 0);
  if (found == INVALID_HANDLE_VALUE) return Fail();
  ::FindClose(found);
  *st = FileStatus{};
  st->size = (std::int64_t{entry.nFileSizeHigh} << 32) | entry.nFileSizeLow;
  LARGE_INTEGER written;
  // The same ticks since 1601 as in StatusOf, in two halves that have to be joined before TimeOf
  // can divide them.
  written.LowPart = entry.ftLastWriteTime.dwLowDateTime;
  written.HighPart = static_cast<LONG>(entry.ftLastWriteTime.dwHighDateTime);
  st->modified = TimeOf(written);
  return 0;
}

int Win32Host::DoSleep(int milliseconds) {
  ::Sleep(static_cast<DWORD>(milliseconds));
  return 0;
}

}  // namespace korvelan
