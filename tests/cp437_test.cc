// Code page 437 and UTF-8, as the preview shows a list's bytes: the table
// both ways, and UTF-8's forms, well made or not.

#include "text/cp437.h"

#include <string>
#include <string_view>

#include "gtest/gtest.h"
#include "support.h"

namespace korvelan::testing {
namespace {

// IBM's table at a few bytes of each kind: letters, box drawing, blocks,
// Greek and mathematics, and the no-break space.
TEST(Cp437Test, BytesStandForIbmsCharacters) {
  EXPECT_EQ(Cp437Char(0x80), U'\u00C7');  // Ç
  EXPECT_EQ(Cp437Char(0x8E), U'\u00C4');  // Ä
  EXPECT_EQ(Cp437Char(0x9B), U'\u00A2');  // ¢, not CSI
  EXPECT_EQ(Cp437Char(0xB3), U'\u2502');  // │
  EXPECT_EQ(Cp437Char(0xC9), U'\u2554');  // ╔
  EXPECT_EQ(Cp437Char(0xDB), U'\u2588');  // █
  EXPECT_EQ(Cp437Char(0xE1), U'\u00DF');  // ß
  EXPECT_EQ(Cp437Char(0xE3), U'\u03C0');  // π
  EXPECT_EQ(Cp437Char(0xFA), U'\u00B7');  // ·
  EXPECT_EQ(Cp437Char(0xFF), U'\u00A0');
}

// Each of the 128 bytes stands for its own character, which no C1 control
// is, and which leads back to it.
TEST(Cp437Test, EveryByteLeadsBackToItself) {
  for (unsigned byte = 128; byte < 256; ++byte) {
    const char32_t c = Cp437Char(static_cast<unsigned char>(byte));
    EXPECT_FALSE(c >= 0x80 && c < 0xA0) << "byte " << byte;
    EXPECT_EQ(Cp437Byte(c), static_cast<int>(byte)) << "byte " << byte;
  }
  EXPECT_EQ(Cp437Byte(U'A'), -1);
  EXPECT_EQ(Cp437Byte(U'\u20AC'), -1);  // €
  EXPECT_EQ(Cp437Byte(U'\u0080'), -1);
}

// Every character, at the borders of each length, goes out and comes back
// whole.
TEST(Utf8Test, EncodesAndDecodesEveryLength) {
  for (const char32_t c :
       {U'\0', U'A', U'\u007F', U'\u0080', U'\u07FF', U'\u0800', U'\uD7FF',
        U'\uE000', U'\uFFFF', U'\U00010000', U'\U0010FFFF'}) {
    char out[UTF8_SIZE];
    const std::size_t n = EncodeUtf8(c, out);
    const std::size_t expected = c < 0x80      ? 1
                                 : c < 0x800   ? 2
                                 : c < 0x10000 ? 3
                                               : 4;
    EXPECT_EQ(n, expected) << static_cast<unsigned>(c);
    char32_t back = 0;
    EXPECT_EQ(DecodeUtf8(std::string_view(out, n), &back), n);
    EXPECT_EQ(back, c);
  }
}

struct BadUtf8 {
  const char* name;
  std::string bytes;
  friend void PrintTo(const BadUtf8& c, std::ostream* os) { *os << c.name; }
};

class BadUtf8Test : public ::testing::TestWithParam<BadUtf8> {};

TEST_P(BadUtf8Test, IsNoCharacter) {
  char32_t c = 0;
  EXPECT_EQ(DecodeUtf8(GetParam().bytes, &c), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadUtf8Test,
    ::testing::Values(BadUtf8{"Empty", ""}, BadUtf8{"LoneContinuation", "\x80"},
                      BadUtf8{"CutShort", "\xC3"},
                      BadUtf8{"CutShortOfThree", "\xE2\x94"},
                      BadUtf8{"Overlong", "\xC0\xAF"},
                      BadUtf8{"OverlongOfThree", "\xE0\x80\xAF"},
                      BadUtf8{"Surrogate", "\xED\xA0\x80"},
                      BadUtf8{"PastTheLast", "\xF4\x90\x80\x80"},
                      BadUtf8{"NoContinuation", "\xC3("},
                      BadUtf8{"CodePage437Byte", "\x8E"}),
    CaseName<BadUtf8>);

}  // namespace
}  // namespace korvelan::testing
