// The list's file on its own: what tells a list from an archive or a
// program put in its place by a slip of tab completion.

#include "list_file.h"

#include <string>
#include <string_view>

#include "generator.h"
#include "gtest/gtest.h"

namespace korvelan::testing {
namespace {

struct Head {
  const char* name;
  std::string bytes;
  bool archive;
  friend void PrintTo(const Head& c, std::ostream* os) { *os << c.name; }
};

class SignatureTest : public ::testing::TestWithParam<Head> {};

TEST_P(SignatureTest, TellsAnArchiveOrAProgramFromAList) {
  const Head& c = GetParam();
  EXPECT_EQ(LooksLikeArchiveOrProgram(c.bytes), c.archive);
}

std::string Raw(std::string_view bytes) { return std::string(bytes); }

INSTANTIATE_TEST_SUITE_P(
    Heads, SignatureTest,
    ::testing::Values(
        Head{"Zip", Raw({"PK\x03\x04\x14\x00\x00\x00\x08\x00", 10}), true},
        Head{"Arj", Raw({"\x60\xea\x2a\x00\x1e\x06", 6}), true},
        Head{"Rar", Raw({"Rar!\x1a\x07\x00\xcf", 8}), true},
        Head{"Lha", Raw({"\x24\x8c-lh5-\x10\x00\x00\x00", 11}), true},
        Head{"LhaOld", Raw({"\x1e\x02-lz4-\x00\x01", 9}), true},
        Head{"SevenZip", Raw({"7z\xbc\xaf\x27\x1c\x00\x04", 8}), true},
        Head{"Gzip", Raw({"\x1f\x8b\x08\x00", 4}), true},
        Head{"DosProgram", Raw({"MZ\x90\x00\x03\x00\x00\x00", 8}), true},
        Head{"Elf",
             Raw({"\x7f"
                  "ELF\x02\x01\x01\x00",
                  8}),
             true},
        // Lines of lists that begin as a signature does, without its
        // binary bytes.
        Head{"FileNamedMz", "MZTOOLS.ZIP  12034  a tool\r\n", false},
        Head{"FileNamedPk", "PKZ204G.EXE  202574  PKZIP 2.04g\r\n", false},
        Head{"LhaMethodInText", "a -lh5- archive\r\n", false},
        Head{"Empty", "", false}, Head{"OneByte", "P", false}),
    [](const ::testing::TestParamInfo<Head>& info) {
      return std::string(info.param.name);
    });

// No list the generator makes, realistic or hostile, looks like one.
TEST(SignatureTest, NoGeneratedListLooksLikeAnArchive) {
  for (unsigned seed = 0; seed < 200; ++seed) {
    const std::string realistic = RealisticList(4096, seed);
    const std::string hostile = MixedSample(seed).list;
    for (const std::string& list : {realistic, hostile}) {
      EXPECT_FALSE(LooksLikeArchiveOrProgram(
          std::string_view(list).substr(0, HEAD_SIZE)))
          << "seed " << seed;
    }
  }
}

}  // namespace
}  // namespace korvelan::testing
