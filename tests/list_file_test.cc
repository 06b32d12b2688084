// The list's file on its own: what tells a list from an archive or a
// program put in its place by a slip of tab completion, and what becomes
// of a list while it is read.

#include "list_file.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "generator.h"
#include "gtest/gtest.h"
#include "support.h"
#include "text/digest.h"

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
        Head{"EmptyZip", Raw({"PK\x05\x06\x00\x00\x00\x00", 8}), true},
        Head{"SplitZip", Raw({"PK\x07\x08PK\x03\x04", 8}), true},
        Head{"Arj", Raw({"\x60\xea\x2a\x00\x1e\x06", 6}), true},
        Head{"Rar", Raw({"Rar!\x1a\x07\x00\xcf", 8}), true},
        Head{"Lha", Raw({"\x24\x8c-lh5-\x10\x00\x00\x00", 11}), true},
        Head{"LhaOld", Raw({"\x1e\x02-lz4-\x00\x01", 9}), true},
        Head{"SevenZip", Raw({"7z\xbc\xaf\x27\x1c\x00\x04", 8}), true},
        Head{"Gzip", Raw({"\x1f\x8b\x08\x00", 4}), true},
        Head{"DosProgram", Raw({"MZ\x90\x00\x03\x00\x00\x00", 8}), true},
        Head{"OldDosProgram", Raw({"ZM\x90\x00\x03\x00\x00\x00", 8}), true},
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

#if !defined(_WIN32)

// What CompareStatus, which takes growth on trust, and Settle, the run's last
// look, say of the list after what befell it since it was read.
struct LookCase {
  const char* name;
  // Done to the list (at `path`) after it was read; `host` may be told to
  // fail calls.
  std::function<void(const std::string& path, FaultHost& host)> befall;
  ListState look;
  ListState settle;
};

class LookTest : public ::testing::TestWithParam<LookCase> {};

TEST_P(LookTest, TellsWhatBefellTheList) {
  const LookCase& c = GetParam();
  for (const bool last : {false, true}) {
    SCOPED_TRACE(last ? "Settle" : "CompareStatus");
    Scratch dir;
    const std::string read = "ONE.ZIP a file\r\nTWO.ZIP another\r\n";
    dir.Write("LIST", read);
    FaultHost host;
    ListFile list(host);
    ASSERT_EQ(list.Open(dir.At("LIST").c_str()), ListOpen::kOpened);
    ASSERT_EQ(ReadAll(list.reader()), read);
    Digest digest;
    digest.Add(read.data(), read.size());
    c.befall(dir.At("LIST"), host);
    EXPECT_EQ(last ? list.Settle(digest) : list.CompareStatus(digest),
              last ? c.settle : c.look);
    // What Settle found out holds until the list changes again.
    host.decide = nullptr;
    if (last && c.settle != ListState::kChanged) {
      EXPECT_EQ(list.Settle(digest), c.settle);
    }
  }
}

// Sets the file's modification time an hour back, so that a change of the
// same size shows whatever the clock's tick.
void Backdate(const std::string& path) {
  const struct timespec times[2] = {{0, UTIME_OMIT},
                                    {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

void Overwrite(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0),
            static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LookTest,
    ::testing::Values(
        LookCase{"NothingIsAsRead", [](const std::string&, FaultHost&) {},
                 ListState::kAsRead, ListState::kAsRead},
        LookCase{"TouchedOnlyIsAsRead",
                 [](const std::string& path, FaultHost&) { Backdate(path); },
                 ListState::kAsRead, ListState::kAsRead},
        LookCase{"AppendedIsGrown",
                 [](const std::string& path, FaultHost&) {
                   AppendTo(path, "NEW.ZIP an upload\r\n");
                 },
                 ListState::kGrown, ListState::kGrown},
        LookCase{"RewrittenInPlaceAtTheSameSizeIsChangedAtTheLastLook",
                 [](const std::string& path, FaultHost&) {
                   Overwrite(path, "ONE.ZIP b");
                   Backdate(path);
                 },
                 ListState::kAsRead, ListState::kChanged},
        LookCase{"RewrittenAndAppendedIsChangedAtTheLastLook",
                 [](const std::string& path, FaultHost&) {
                   Overwrite(path, "ONE.ZIP b");
                   AppendTo(path, "NEW.ZIP an upload\r\n");
                 },
                 ListState::kGrown, ListState::kChanged},
        LookCase{"CutShortIsChanged",
                 [](const std::string& path, FaultHost&) {
                   ASSERT_EQ(::truncate(path.c_str(), 5), 0);
                 },
                 ListState::kChanged, ListState::kChanged},
        LookCase{"ReplacedByTheSameBytesIsChanged",
                 [](const std::string& path, FaultHost&) {
                   Replace(path, "ONE.ZIP a file\r\nTWO.ZIP another\r\n");
                 },
                 ListState::kChanged, ListState::kChanged},
        LookCase{"GoneIsChanged",
                 [](const std::string& path, FaultHost&) {
                   ASSERT_EQ(::unlink(path.c_str()), 0);
                 },
                 ListState::kChanged, ListState::kChanged},
        LookCase{"UnreadableAgainIsChangedAtTheLastLook",
                 [](const std::string& path, FaultHost& host) {
                   AppendTo(path, "NEW.ZIP an upload\r\n");
                   host.decide = FailEvery(Call::kPread, EIO);
                 },
                 ListState::kGrown, ListState::kChanged}),
    CaseName<LookCase>);

#endif  // !defined(_WIN32)

}  // namespace
}  // namespace korvelan::testing
