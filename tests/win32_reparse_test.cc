// A symbolic link's or junction's target as Windows' reparse data holds
// it, read as a Win32 path. Wine makes no such links, so the data is built
// here as FSCTL_GET_REPARSE_POINT gives it.

#include "host/win32_reparse.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support.h"

namespace korvelan::testing {
namespace {

// The reparse data of a link of `tag` whose substitute name is `name` (its
// print name the same), with `flags` for a symbolic link.
std::vector<unsigned char> ReparseData(DWORD tag, const std::wstring& name,
                                       DWORD flags = 0) {
  const auto bytes = static_cast<WORD>(name.size() * sizeof(wchar_t));
  const WORD header[6] = {0, 0, 0, bytes, bytes, bytes};
  const bool symlink = tag == IO_REPARSE_TAG_SYMLINK;
  std::vector<unsigned char> data(sizeof tag + sizeof header +
                                  (symlink ? sizeof flags : 0) + 2 * bytes);
  std::size_t at = 0;
  const auto put = [&](const void* from, std::size_t size) {
    if (size > 0) std::memcpy(data.data() + at, from, size);
    at += size;
  };
  put(&tag, sizeof tag);
  put(header, sizeof header);
  if (symlink) put(&flags, sizeof flags);
  put(name.data(), bytes);  // the substitute name
  put(name.data(), bytes);  // and the print name
  return data;
}

struct ReparseCase {
  const char* name;
  DWORD tag;
  DWORD flags;
  std::wstring substitute;
  std::wstring target;  // empty: refused
};

class LinkTargetTest : public ::testing::TestWithParam<ReparseCase> {};

TEST_P(LinkTargetTest, ReadsTheTargetAsAWin32Path) {
  const ReparseCase& c = GetParam();
  const std::vector<unsigned char> data =
      ReparseData(c.tag, c.substitute, c.flags);
  std::array<wchar_t, PATH_SIZE> target;
  const bool read =
      LinkTarget(data.data(), static_cast<DWORD>(data.size()), &target);
  if (c.target.empty()) {
    EXPECT_FALSE(read);
    EXPECT_EQ(errno, EINVAL);
  } else {
    ASSERT_TRUE(read);
    EXPECT_EQ(std::wstring(target.data()), c.target);
  }
}

const ReparseCase kReparseCases[] = {
    {"SymbolicLinkToADrive", IO_REPARSE_TAG_SYMLINK, 0,
     L"\\??\\C:\\BBS\\FILES.BBS", L"C:\\BBS\\FILES.BBS"},
    {"RelativeSymbolicLink", IO_REPARSE_TAG_SYMLINK, SYMLINK_FLAG_RELATIVE,
     L"..\\board\\FILES.BBS", L"..\\board\\FILES.BBS"},
    {"JunctionToADrive", IO_REPARSE_TAG_MOUNT_POINT, 0, L"\\??\\D:\\bbs",
     L"D:\\bbs"},
    {"SymbolicLinkToAShare", IO_REPARSE_TAG_SYMLINK, 0,
     L"\\??\\UNC\\server\\share\\FILES.BBS", L"\\\\server\\share\\FILES.BBS"},
    {"SymbolicLinkToAVolume", IO_REPARSE_TAG_SYMLINK, 0,
     L"\\??\\Volume{1}\\FILES.BBS", L"\\\\?\\Volume{1}\\FILES.BBS"},
    // An absolute name that is no NT name, a name with a NUL in it, and a
    // reparse point that is no link, are none.
    {"AbsoluteWithoutItsPrefix", IO_REPARSE_TAG_SYMLINK, 0,
     L"C:\\BBS\\FILES.BBS", L""},
    {"NulInTheName", IO_REPARSE_TAG_SYMLINK, SYMLINK_FLAG_RELATIVE,
     std::wstring(L"a\0b", 3), L""},
    {"EmptyName", IO_REPARSE_TAG_SYMLINK, SYMLINK_FLAG_RELATIVE, L"", L""},
    {"AnotherReparsePoint", IO_REPARSE_TAG_DEDUP, 0, L"\\??\\C:\\x", L""},
};

INSTANTIATE_TEST_SUITE_P(Cases, LinkTargetTest,
                         ::testing::ValuesIn(kReparseCases),
                         CaseName<ReparseCase>);

// Data cut short anywhere, its names reaching past its end, is refused.
TEST(LinkTargetDataTest, CutShortIsRefused) {
  const std::wstring name = L"\\??\\C:\\BBS\\FILES.BBS";
  const std::vector<unsigned char> data =
      ReparseData(IO_REPARSE_TAG_SYMLINK, name);
  // The print name follows the substitute name, which ends here.
  const std::size_t substitute_end =
      data.size() - name.size() * sizeof(wchar_t);
  std::array<wchar_t, PATH_SIZE> whole;
  ASSERT_TRUE(
      LinkTarget(data.data(), static_cast<DWORD>(substitute_end), &whole));
  for (std::size_t size = 0; size < substitute_end; ++size) {
    std::array<wchar_t, PATH_SIZE> target;
    EXPECT_FALSE(LinkTarget(data.data(), static_cast<DWORD>(size), &target))
        << size;
  }
}

}  // namespace
}  // namespace korvelan::testing
