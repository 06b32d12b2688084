// The line under a message: a name as a terminal may show it, since a
// folder's or a file's name may be another user's.

#include "reason_line.h"

#include <string>

#include "gtest/gtest.h"
#include "support.h"

namespace korvelan::testing {
namespace {

struct NameCase {
  const char* name;
  std::string given;
  std::string shown;
  friend void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }
};

class ReasonNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(ReasonNameTest, ShowsNoControlSequenceAndEveryCharacter) {
  const NameCase& c = GetParam();
  Reason reason;
  reason.Set(c.given, "why");
  EXPECT_EQ(std::string(reason.text()), c.shown + ": why");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReasonNameTest,
    ::testing::Values(
        NameCase{"Plain", "FILES.BBS", "FILES.BBS"},
        NameCase{"EscapeAndDelete", "L\x1b[2J\x7f", "L^[[2J^?"},
        NameCase{"NewLine", "A\nB", "A^JB"},
        // Letters beyond ASCII in UTF-8, two to four bytes each.
        NameCase{"Utf8", "\xc3\x84\xc3\x96-\xe6\x96\x87\xf0\x9f\x92\xbe.LST",
                 "\xc3\x84\xc3\x96-\xe6\x96\x87\xf0\x9f\x92\xbe.LST"},
        // CSI as UTF-8 (C2 9B) and raw (9B): neither byte goes out.
        NameCase{"C1AsUtf8",
                 "dir\xc2\x9b"
                 "2J",
                 "dir\\xC2\\x9B2J"},
        NameCase{"C1Raw",
                 "\x9b"
                 "2J",
                 "\\x9B2J"},
        NameCase{"Latin1", "caf\xe9", "caf\\xE9"},
        NameCase{"Overlong", "\xc0\xaf", "\\xC0\\xAF"},
        NameCase{"CutShort", "A\xe6\x96", "A\\xE6\\x96"},
        // A right-to-left override would make the name read as another.
        NameCase{"DirectionMark",
                 "A\xe2\x80\xae"
                 "B",
                 "A\\xE2\\x80\\xAEB"}),
    CaseName<NameCase>);

}  // namespace
}  // namespace korvelan::testing
