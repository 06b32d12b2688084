// The host's path rules: where an absolute path's root ends, on this
// system, as the trusted open walks a link's target from it; and the
// system's words for an error.

#include "host/host.h"

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "gtest/gtest.h"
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

const RootCase kRootCases[] = {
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
    RootCase{"Empty", "", 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, RootLengthTest, ::testing::ValuesIn(kRootCases),
                         CaseName<RootCase>);

// A reason is in the system's words: on Windows its own message text, also
// for an error that the host's own checks found and no Win32 call made.
TEST(ErrorTextTest, SpeaksTheSystemsWords) {
  Host& host = RealHost();
  for (const int error : {EACCES, ENOENT, ENOTDIR, ENOSPC, EEXIST}) {
    char text[512];
    ASSERT_EQ(host.ErrorText(error, text, sizeof text), 0);
#if defined(_WIN32)
    EXPECT_STRNE(text, std::strerror(error)) << "errno " << error;
    EXPECT_NE(text[0], '\0') << "errno " << error;
#else
    EXPECT_STREQ(text, std::strerror(error));
#endif
  }
}

}  // namespace
}  // namespace korvelan::testing
