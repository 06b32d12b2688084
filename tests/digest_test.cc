// The digest of the bytes a run reads: the same bytes however cut, any
// change seen, a key of its own in each run, and its 128-bit arithmetic
// where the compiler has none.

#include "text/digest.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "messages.h"
#include "reference.h"
#include "support.h"
#include "text/wide.h"

namespace korvelan::testing {
namespace {

// Keys that anybody may know, as a test needs them.
DigestKey FixedKey(std::uint64_t seed) {
  std::mt19937_64 random(seed);
  DigestKey key;
  for (std::uint64_t& word : key.words) word = random();
  key.point = random();
  return key;
}

// Bytes of no pattern.
std::string Bytes(std::size_t size, std::uint64_t seed = 1) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// The digest of `bytes`, given in pieces of the sizes `cuts`, again and
// again, under the key in force.
Digest DigestOf(const std::string& bytes,
                const std::vector<std::size_t>& cuts = {}) {
  Digest digest;
  std::size_t at = 0;
  for (std::size_t i = 0; at < bytes.size(); ++i) {
    const std::size_t piece =
        cuts.empty() ? bytes.size()
                     : std::min(cuts[i % cuts.size()], bytes.size() - at);
    digest.Add(bytes.data() + at, piece);
    at += piece;
  }
  EXPECT_EQ(digest.size(), static_cast<std::int64_t>(bytes.size()));
  return digest;
}

std::uint64_t WordAt(const std::string& bytes, std::size_t at) {
  std::uint64_t word;
  std::memcpy(&word, bytes.data() + at, sizeof word);
  return word;
}

void PutWord(std::string* bytes, std::size_t at, std::uint64_t word) {
  std::memcpy(bytes->data() + at, &word, sizeof word);
}

class DigestTest : public ::testing::Test {
 protected:
  void SetUp() override { SetDigestKey(FixedKey(1)); }
};

// Sizes of the pieces, cycled through: across every border of a pair (16
// bytes) and a block (256), and none.
const std::vector<std::vector<std::size_t>> kCuts = {
    {1},      {7},    {15},    {16},       {17},
    {255},    {256},  {257},   {3, 250},   {16, 1, 239},
    {255, 2}, {4096}, {65536}, {13, 4000}, {1, 1, 1, 300},
};

TEST_F(DigestTest, SameBytesCutAnyWayGiveOneDigest) {
  for (const std::size_t size :
       {0, 1, 15, 16, 17, 255, 256, 257, 1000, 70000}) {
    const std::string bytes = Bytes(size);
    const Digest whole = DigestOf(bytes);
    for (const std::vector<std::size_t>& cuts : kCuts) {
      EXPECT_TRUE(DigestOf(bytes, cuts) == whole)
          << size << " bytes cut in pieces of " << cuts.front() << "...";
    }
  }
}

// Every byte changed, one at a time, in a stream of whole blocks, a whole
// pair, and the bytes that make no pair yet, is seen; so are the changes
// that a sum over the words, in lanes or not, cannot see.
TEST_F(DigestTest, AnyChangeIsSeen) {
  for (const std::size_t size : {1, 15, 16, 17, 31, 256, 300, 529}) {
    const std::string bytes = Bytes(size, size);
    const Digest before = DigestOf(bytes);
    for (std::size_t at = 0; at < size; ++at) {
      for (const char flip : {'\x01', '\x80'}) {
        std::string changed = bytes;
        changed[at] ^= flip;
        EXPECT_FALSE(DigestOf(changed) == before)
            << "byte " << at << " of " << size << " ^ " << int{flip};
      }
    }
  }
}

struct Edit {
  const char* name;
  void (*apply)(std::string* bytes);
  friend void PrintTo(const Edit& c, std::ostream* os) { *os << c.name; }
};

class EditTest : public DigestTest,
                 public ::testing::WithParamInterface<Edit> {};

TEST_P(EditTest, IsSeen) {
  std::string bytes = Bytes(1024);
  // So that the word there plus the prime fits in 64 bits.
  PutWord(&bytes, 40, WordAt(bytes, 40) >> 4);
  std::string edited = bytes;
  GetParam().apply(&edited);
  ASSERT_NE(edited, bytes);
  ASSERT_EQ(edited.size(), bytes.size());
  EXPECT_FALSE(DigestOf(edited) == DigestOf(bytes));
}

INSTANTIATE_TEST_SUITE_P(
    Edits, EditTest,
    ::testing::Values(
        // +1, -2, +1 to three consecutive words of one of four lanes: the
        // Fletcher sum over the words in four lanes stays as it was.
        Edit{"OldSumsStayTheSame",
             [](std::string* b) {
               for (const auto& [word, add] :
                    {std::pair{2, 1}, {6, -2}, {10, 1}}) {
                 PutWord(b, 8 * word, WordAt(*b, 8 * word) + add);
               }
             }},
        // A word and the word plus the prime are one number modulo the
        // prime.
        // A word and the word plus the prime are one number modulo the
        // prime.
        Edit{"WordPlusThePrime",
             [](std::string* b) {
               PutWord(b, 40, WordAt(*b, 40) + (std::uint64_t{1} << 61) - 1);
             }},
        Edit{"TwoWordsOfAPairSwapped",
             [](std::string* b) {
               const std::uint64_t first = WordAt(*b, 16);
               PutWord(b, 16, WordAt(*b, 24));
               PutWord(b, 24, first);
             }},
        Edit{"TwoBlocksSwapped",
             [](std::string* b) {
               std::swap_ranges(b->begin(), b->begin() + 256, b->begin() + 256);
             }},
        Edit{"OneAddedToOneWordAndTakenFromTheNext",
             [](std::string* b) {
               PutWord(b, 64, WordAt(*b, 64) + 1);
               PutWord(b, 72, WordAt(*b, 72) - 1);
             }}),
    CaseName<Edit>);

TEST_F(DigestTest, LengthCounts) {
  const std::string bytes = Bytes(300);
  // Zeros at the end: the bytes kept for the last pair are zero-filled.
  for (const std::string& longer :
       {bytes + '\0', bytes + std::string(212, '\0'), bytes + "x"}) {
    EXPECT_FALSE(DigestOf(bytes) == DigestOf(longer)) << longer.size();
  }
  EXPECT_FALSE(DigestOf("") == DigestOf(std::string(1, '\0')));
  EXPECT_FALSE(DigestOf(std::string(256, '\0')) ==
               DigestOf(std::string(512, '\0')));
}

// A key that a digest ignored, wholly or in some word, would let anybody who
// knows the construction make a collision.
TEST_F(DigestTest, EachWordOfTheKeyAndItsPointCount) {
  const std::string bytes = Bytes(1000);
  const Digest under_one = DigestOf(bytes);
  std::vector<DigestKey> others = {FixedKey(2)};
  for (const std::size_t word :
       {std::size_t{0}, std::size_t{1}, DIGEST_BLOCK_WORDS - 1}) {
    others.push_back(FixedKey(1));
    others.back().words[word] ^= 4;
  }
  others.push_back(FixedKey(1));
  others.back().point ^= 4;
  for (const DigestKey& other : others) {
    SetDigestKey(other);
    EXPECT_FALSE(DigestOf(bytes) == under_one);
  }
  // Keyed the same way again, it agrees.
  SetDigestKey(FixedKey(1));
  EXPECT_TRUE(DigestOf(bytes) == under_one);
}

TEST_F(DigestTest, KeyDigestsDrawsAFreshKey) {
  const std::string bytes = Bytes(1000);
  const Digest under_fixed = DigestOf(bytes);
  FaultHost host;
  ASSERT_TRUE(KeyDigests(host));
  const Digest first = DigestOf(bytes);
  EXPECT_FALSE(first == under_fixed);
  ASSERT_TRUE(KeyDigests(host));
  EXPECT_FALSE(DigestOf(bytes) == first);
}

TEST_F(DigestTest, WithoutRandomBytesTheKeyStaysAsItWas) {
  const std::string bytes = Bytes(1000);
  const Digest before = DigestOf(bytes);
  FaultHost host;
  host.decide = FailEvery(Call::kRandom, EIO);
  EXPECT_FALSE(KeyDigests(host));
  EXPECT_TRUE(DigestOf(bytes) == before);
}

// Products whose halves carry at every place where four 32-bit products
// meet, as 32-bit ARM makes them.
TEST(HalvesProductTest, IsExact) {
  struct Case {
    std::uint64_t a, b;
    Halves product;
  };
  constexpr std::uint64_t kMax = ~std::uint64_t{0};
  for (const Case& c : {
           Case{0, kMax, {0, 0}},
           Case{1, kMax, {kMax, 0}},
           Case{kMax, kMax, {1, 0xfffffffffffffffe}},
           Case{0xffffffff, 0xffffffff, {0xfffffffe00000001, 0}},
           Case{std::uint64_t{1} << 32, std::uint64_t{1} << 32, {0, 1}},
           Case{0xffffffff00000001, 0x1ffffffff, {0x2ffffffff, 0x1fffffffd}},
           Case{0x9e3779b97f4a7c15,
                0xc2b2ae3d27d4eb4f,
                {0xf58d71ae9c47917b, 0x78547880b6031473}},
       }) {
    EXPECT_EQ(HalvesProduct(c.a, c.b), c.product) << c.a << " * " << c.b;
  }
  EXPECT_EQ((Halves{kMax, 0} + Halves{1, 0}), (Halves{0, 1}));
  EXPECT_EQ((Halves{kMax, kMax} + Halves{2, 0}), (Halves{1, 0}));
#if defined(__SIZEOF_INT128__)
  std::mt19937_64 random(3);
  for (int i = 0; i < 100000; ++i) {
    const std::uint64_t a = random() >> (random() % 64);
    const std::uint64_t b = random() >> (random() % 64);
    const unsigned __int128 want = static_cast<unsigned __int128>(a) * b;
    ASSERT_EQ(HalvesProduct(a, b),
              (Halves{static_cast<std::uint64_t>(want),
                      static_cast<std::uint64_t>(want >> 64)}))
        << a << " * " << b;
  }
#endif
}

// A run keys its digests itself: an edit in place that collides under the
// key in force before the run (which anybody who knows that key can make:
// the words of a pair swapped, each net of the other's key word) is seen,
// and the run filters the list as it now is.
TEST(RunKeyTest, EditThatCollidesUnderTheKeyBeforeTheRunIsSeen) {
  const DigestKey known = FixedKey(7);
  std::string list = "ONE.ZIP  a file that stays\r\n";
  while (list.size() < 600) list += "ABC.ZIP  a file that goes\r\nSTAYS\r\n";
  std::string edited = list;
  const std::uint64_t first = WordAt(list, 0) + known.words[0];
  const std::uint64_t second = WordAt(list, 8) + known.words[1];
  PutWord(&edited, 0, second - known.words[0]);
  PutWord(&edited, 8, first - known.words[1]);
  ASSERT_NE(ReferenceFilter(edited, {"ABC"}), ReferenceFilter(list, {"ABC"}));
  SetDigestKey(known);
  ASSERT_TRUE(DigestOf(edited) == DigestOf(list)) << "no collision made";

  Scratch dir;
  dir.Write("LIST", list);
  dir.Write("korvelan.cfg", "ABC\r\n");
  FaultHost host;
  bool edited_in_place = false;
  host.decide = [&](const Record& r, std::size_t) {
    // While the copy is synced: the list has been read whole.
    if (r.call == Call::kFsync && !edited_in_place) {
      edited_in_place = true;
      std::FILE* file = std::fopen(dir.At("LIST").c_str(), "r+b");
      EXPECT_NE(file, nullptr);
      EXPECT_EQ(std::fwrite(edited.data(), 1, 16, file), 16u);
      EXPECT_EQ(std::fclose(file), 0);
      // Its time shows the change, whatever the file system's clock's tick.
      const auto written = std::filesystem::last_write_time(dir.At("LIST"));
      std::filesystem::last_write_time(dir.At("LIST"),
                                       written + std::chrono::seconds(2));
    }
    return Action{};
  };
  EXPECT_EQ(RunInProcess(host, dir.path(), {"LIST"}), 10);
  ASSERT_TRUE(edited_in_place);
  EXPECT_EQ(host.out, kFinished);
  EXPECT_TRUE(SameBytes(dir.Read("LIST"), ReferenceFilter(edited, {"ABC"})));
}

}  // namespace
}  // namespace korvelan::testing
