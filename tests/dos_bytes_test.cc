// The DOS text rules on bytes in hand, which go a vector at a time: each
// function against the rule written out byte by byte, on texts of every
// length up to a few vectors, at every alignment, made of the bytes the
// rules tell apart; and the cases each rule names.

#include "text/dos_bytes.h"

#include <cstddef>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support.h"

namespace korvelan::testing {
namespace {

// The rules, byte by byte.
std::size_t TextEndByHand(const std::string& t) {
  const std::size_t at = t.find(CTRL_Z);
  return at == std::string::npos ? t.size() : at;
}
std::size_t CountLfsByHand(const std::string& t) {
  std::size_t n = 0;
  for (const char c : t) n += c == LF;
  return n;
}
std::string DropCrsByHand(const std::string& t) {
  std::string out;
  for (const char c : t) {
    if (c != CR) out += c;
  }
  return out;
}
bool IsPureCrLfByHand(const std::string& t) {
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == CR && (i + 1 == t.size() || t[i + 1] != LF)) return false;
    if (t[i] == LF && (i == 0 || t[i - 1] != CR)) return false;
  }
  return true;
}
std::string AddCrsByHand(const std::string& t) {
  std::string out;
  for (const char c : t) {
    if (c == LF) out += CR;
    out += c;
  }
  return out;
}

// A text of `size` bytes, mostly CR LF line breaks and letters, with stray
// CRs, lone LFs and Ctrl-Zs now and then.
std::string Text(std::mt19937& random, std::size_t size) {
  static const char kBytes[] = {'a', 'a', 'a', 'a', CR, LF, CTRL_Z, '\xff'};
  std::string t;
  while (t.size() < size) {
    if (random() % 3 == 0 && t.size() + 2 <= size) {
      t += "\r\n";
    } else {
      t += kBytes[random() % sizeof kBytes];
    }
  }
  return t;
}

TEST(DosBytesTest, EveryRuleAgreesWithItByHand) {
  std::mt19937 random(7);
  // Around the text, bytes that would count if read: a CR before it (an
  // LF at its start would seem a CR LF's), an LF behind it (a CR at its
  // end would).
  std::vector<char> buffer(512);
  for (std::size_t size = 0; size <= 200; ++size) {
    for (std::size_t align = 0; align < 32; ++align) {
      const std::string t = Text(random, size);
      SCOPED_TRACE(::testing::Message() << "size " << size << ", at " << align);
      char* const at = buffer.data() + 64 + align;
      std::memset(buffer.data(), CR, buffer.size());
      std::memcpy(at, t.data(), t.size());
      std::memset(at + size, LF, 64);
      EXPECT_EQ(TextEnd(at, size), TextEndByHand(t));
      EXPECT_EQ(CountLfs(at, size), CountLfsByHand(t));
      EXPECT_EQ(IsPureCrLf(at, size), IsPureCrLfByHand(t));
      std::vector<char> out(2 * size + 1, '#');
      const std::size_t added = CopyAddingCrs(at, size, out.data());
      EXPECT_EQ(std::string(out.data(), added), AddCrsByHand(t));
      EXPECT_EQ(out[2 * size], '#') << "written past 2 * size";
      const std::size_t dropped = DropCrs(at, size);
      EXPECT_EQ(std::string(at, dropped), DropCrsByHand(t));
      EXPECT_EQ(at[-1], CR) << "written before the text";
    }
  }
}

struct LfCase {
  const char* name;
  std::string text;
  std::size_t from, to;
  std::size_t after_last, after_first;
  friend void PrintTo(const LfCase& c, std::ostream* os) { *os << c.name; }
};

class LfSearchTest : public ::testing::TestWithParam<LfCase> {};

TEST_P(LfSearchTest, FindsTheLineBreakInTheRange) {
  const LfCase& c = GetParam();
  EXPECT_EQ(AfterLastLf(c.text.data(), c.from, c.to), c.after_last);
  EXPECT_EQ(AfterFirstLf(c.text.data(), c.from, c.to), c.after_first);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LfSearchTest,
    ::testing::Values(LfCase{"Empty", "", 0, 0, 0, 0},
                      LfCase{"None", "abc", 0, 3, 0, 3},
                      LfCase{"One", "ab\ncd", 0, 5, 3, 3},
                      LfCase{"Two", "a\r\nb\r\nc", 0, 7, 6, 3},
                      LfCase{"LastByte", "abc\n", 0, 4, 4, 4},
                      // Bytes outside [from, to) do not count.
                      LfCase{"OnlyBefore", "\nabc", 1, 4, 1, 4},
                      LfCase{"OnlyAfter", "abc\n", 0, 3, 0, 3},
                      LfCase{"Within", "\na\nb\nc\n", 1, 6, 5, 3},
                      LfCase{"Long",
                             std::string(100, 'x') + "\n" +
                                 std::string(100, 'y') + "\n" +
                                 std::string(100, 'z'),
                             0, 302, 202, 101}),
    CaseName<LfCase>);

}  // namespace
}  // namespace korvelan::testing
