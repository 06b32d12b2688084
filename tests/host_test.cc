// The host's path rules: where an absolute path's root ends, on this
// system, as the trusted open walks a link's target from it.

#include <cstddef>
#include <cstdlib>

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#endif

#include "gtest/gtest.h"
#include "host.h"
#include "support.h"

namespace korvelan::testing {
namespace {

struct RootCase {
  const char* name;
  const char* path;
  std::size_t root;  // RootLength
};

class RootLengthTest : public ::testing::TestWithParam<RootCase> {};

TEST_P(RootLengthTest, EndsWhereTheFirstNameBelowTheRootStarts) {
  const RootCase& c = GetParam();
  EXPECT_EQ(RootLength(c.path), c.root) << c.path;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RootLengthTest,
    ::testing::Values(
#if defined(_WIN32)
        RootCase{"DriveRoot", "C:\\board\\LIST", 3},
        RootCase{"DriveRootBySlash", "c:/board", 3},
        RootCase{"DrivesCurrentFolder", "C:LIST", 2},
        RootCase{"CurrentDrivesRoot", "\\board\\LIST", 1},
        RootCase{"Share", "\\\\server\\share\\board\\LIST", 15},
        RootCase{"ShareAlone", "\\\\server\\share", 14},
        RootCase{"DeviceDrive", "\\\\?\\C:\\board", 7},
        RootCase{"Volume", "\\\\?\\Volume{1}\\board", 14},
        RootCase{"Relative", "..\\board\\LIST", 0},
        RootCase{"ColonLater", "board:LIST", 0},
#else
        RootCase{"Root", "/srv/board/LIST", 1},
        RootCase{"RootTwice", "//srv", 1},
        RootCase{"Relative", "../board/LIST", 0},
        RootCase{"Backslash", "\\board", 0},
        RootCase{"DriveLike", "C:/board", 0},
#endif
        RootCase{"Empty", "", 0}),
    CaseName<RootCase>);

#if defined(__linux__)
// A list cut short while it is read in place: the bytes it lost read as
// zeros, the run hears of it, and the process lives on.
TEST(MapTest, AFileCutShortReadsAsZerosAndSaysSo) {
  Scratch dir;
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  dir.Write("LIST", std::string(4 * page, 'x'));
  const int fd = ::open(dir.At("LIST").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  Host& host = RealHost();
  const char* bytes = host.Map(fd, 4 * page);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(bytes[0], 'x');
  EXPECT_EQ(host.MapFaulted(bytes), 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(page + 10)), 0);
  EXPECT_EQ(bytes[page + 9], 'x');
  EXPECT_EQ(bytes[2 * page + 1], '\0');
  EXPECT_EQ(bytes[4 * page - 1], '\0');
  EXPECT_EQ(host.MapFaulted(bytes), 1);
  EXPECT_EQ(host.Unmap(bytes, 4 * page), 0);
  // A new mapping starts clean.
  const char* again = host.Map(fd, page);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(host.MapFaulted(again), 0);
  EXPECT_EQ(host.Unmap(again, page), 0);
  EXPECT_EQ(::close(fd), 0);
}

// SIGBUS from anyone but the mapping still does what it did: here, the
// default, which ends the process.
TEST(MapDeathTest, ASentBusErrorStillEndsTheProcess) {
  Scratch dir;
  dir.Write("LIST", "a\r\n");
  EXPECT_EXIT(
      {
        const int fd = ::open(dir.At("LIST").c_str(), O_RDONLY | O_CLOEXEC);
        const char* bytes = fd < 0 ? nullptr : RealHost().Map(fd, 3);
        if (bytes != nullptr) (void)::kill(::getpid(), SIGBUS);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGBUS), "");
}
#endif  // defined(__linux__)

}  // namespace
}  // namespace korvelan::testing
