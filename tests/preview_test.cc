// korvelan-preview in this process, through a FaultHost over real files:
// what it shows, that it agrees with korvelan line for line, and that it
// touches nothing.

#include "preview.h"

#include <sys/stat.h>
#if !defined(_WIN32)
#include <fcntl.h>
#endif

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "generator.h"
#include "gtest/gtest.h"
#include "messages.h"
#include "reference.h"
#include "support.h"
#include "version.h"

namespace korvelan::testing {
namespace {

// The numbers of the lines the preview says would go.
std::set<std::size_t> Removed(const std::string& shown) {
  std::set<std::size_t> removed;
  for (std::size_t at = 0; (at = shown.find("\n  line ", at)) != std::string::npos;) {
    at += 8;
    std::size_t number = 0;
    char verb[8] = {};
    if (std::sscanf(shown.c_str() + at, "%zu %7s", &number, verb) == 2 &&
        std::string(verb) == "goes,") {
      removed.insert(number);
    }
  }
  return removed;
}

struct Preview {
  int status;
  std::string out;
  std::string err;
  FaultHost host;
};

Preview RunOn(const Scratch& dir, const std::vector<std::string>& args) {
  Preview preview;
  preview.status = PreviewInProcess(preview.host, dir.path(), args);
  preview.out = preview.host.out;
  preview.err = preview.host.err;
  return preview;
}

// What it shows, on a list with description lines under its entries, a
// long line and control bytes, and targets with spaces.
TEST(PreviewTest, ShowsTheTargetsTheLinesThatGoAndWhatStaysUnderThem) {
  Scratch dir;
  dir.Write("korvelan.cfg", "REMOVED BY REQUEST\r\n\r\nWAREZ \r\n\tOLD\r\n");
  dir.Write("FILES.LST",
            "GAME.ZIP  a game\r\n"
            "DOOM.ZIP  ** REMOVED BY REQUEST **\r\n"
            "          | the description\r\n"
            "\t| and more of it\r\n"
            "NEXT.ZIP  kept\r\n"
            "   | its own description\r\n"
            "COPY.ZIP  WAREZ copy\r\n"
            "BIG.ZIP " + Repeat('x', 200) + " WAREZ x\n"
            "CTRL.ZIP \x01\x7f kept\r\n"
            "last line WAREZ end");
  const Preview p = RunOn(dir, {"FILES.LST"});
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.err, "");
  EXPECT_EQ(p.out,
            "korvelan.cfg:\n"
            "  target 1: [REMOVED\xc2\xb7" "BY\xc2\xb7REQUEST]\n"
            "  target 2: [WAREZ\xc2\xb7]\n"
            "    warning: it ends with a space or a tab, which counts\n"
            "  target 3: [\xe2\x86\x92OLD]\n"
            "    warning: it begins with a space or a tab, which counts\n"
            "FILES.LST:\n"
            "  line 2 goes, for target 1: DOOM.ZIP  ** REMOVED BY REQUEST **\n"
            "  line 3 stays, under line 2:           | the description\n"
            "  line 4 stays, under line 2: \t| and more of it\n"
            "  line 7 goes, for target 2: COPY.ZIP  WAREZ copy\n"
            "  line 8 goes, for target 2: BIG.ZIP " + Repeat('x', 92) +
            " ... (216 characters)\n"
            "  line 10 goes, for target 2: last line WAREZ end\n"
            "4 of 10 lines would be removed (294 of 420 bytes); 2 description "
            "lines stay behind\n");
}

// Whatever korvelan would refuse, it says so, and shows no line.
struct Refusal {
  const char* name;
  std::string target_file;
  std::string warning;
  friend void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }
};

class PreviewRefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(PreviewRefusalTest, SaysSoAndShowsNoLine) {
  const Refusal& c = GetParam();
  Scratch dir;
  dir.Write("korvelan.cfg", c.target_file);
  dir.Write("LIST", "A line\r\nB line\r\n");
  const Preview p = RunOn(dir, {"LIST"});
  EXPECT_EQ(p.status, 0);
  EXPECT_NE(p.out.find(c.warning), std::string::npos) << p.out;
  EXPECT_NE(p.out.find("korvelan would refuse these targets and leave the "
                       "list as it is\n"),
            std::string::npos)
      << p.out;
  EXPECT_EQ(p.out.find("LIST:"), std::string::npos) << p.out;
  EXPECT_EQ(dir.Read("LIST"), "A line\r\nB line\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PreviewRefusalTest,
    ::testing::Values(
        Refusal{"TooLong", "A\r\n" + Repeat('n', 20) + "\r\n",
                "  line 2: [nnnnnnnnnnnnnnnnnnn...]\n    warning: longer than "
                "19 bytes: korvelan refuses the target file\n"},
        Refusal{"OnlySpaces", "A\r\n \t\r\nB\r\n",
                "  line 2: [\xc2\xb7\xe2\x86\x92]\n    warning: only spaces or "
                "tabs: korvelan refuses the target file\n  target 2: [B]\n"},
        Refusal{"Utf16", std::string("\xff\xfe" "A\0\r\0\n\0", 8),
                "  warning: it is UTF-16 text, which korvelan refuses: save it "
                "as ANSI or UTF-8\n"}),
    CaseName<Refusal>);

// Lines after the twentieth target are ignored, with a warning; the list
// is shown all the same, as korvelan would filter it.
TEST(PreviewTest, WarnsOfLinesAfterTheTwentiethTarget) {
  Scratch dir;
  std::string targets;
  for (int i = 1; i <= 21; ++i) targets += "T" + std::to_string(i) + "X\r\n";
  dir.Write("korvelan.cfg", targets + "\r\n");
  dir.Write("LIST", "a T1X\r\nb T21X\r\n");
  const Preview p = RunOn(dir, {"LIST"});
  EXPECT_EQ(p.status, 0);
  EXPECT_NE(p.out.find("  line 21 and after: warning: ignored, since korvelan "
                       "reads 20 targets at most\n"),
            std::string::npos)
      << p.out;
  EXPECT_EQ(Removed(p.out), (std::set<std::size_t>{1}));
}

// The list given as the target file is refused by korvelan: so it says.
TEST(PreviewTest, ListThatIsTheTargetFileIsRefused) {
  Scratch dir;
  dir.Write("korvelan.cfg", "A\r\n");
  const Preview p = RunOn(dir, {"korvelan.cfg"});
  EXPECT_EQ(p.status, 0);
  EXPECT_NE(p.out.find("it is the list itself"), std::string::npos) << p.out;
}

// Its removed lines and korvelan's kept lines together make the list, line
// for line, on generated lists and on lists of every kind of line end.
TEST(PreviewTest, AgreesWithKorvelanLineForLine) {
  std::vector<ListSample> samples;
  for (unsigned seed = 0; seed < 60; ++seed) samples.push_back(MixedSample(seed));
  samples.push_back({{"ABC"}, "a\nb ABC\rc\nd\r\r\n\x1a" "e ABC\r\n"});
  samples.push_back({{"ABC", "b"}, "AB\rC\r\nx\r\nlast b"});
  samples.push_back({{std::string("\0", 1)}, std::string("a\0\r\nb\r\n", 7)});
  samples.push_back({{"yy"}, Repeat('y', 3 * BLOCK_SIZE) + "\r\nz\r\n"});
  for (std::size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE("sample " + std::to_string(i));
    const ListSample& sample = samples[i];
    Scratch dir;
    dir.Write("LIST", sample.list);
    dir.Write("korvelan.cfg", TargetFile(sample.targets));
    const Preview p = RunOn(dir, {"LIST"});
    ASSERT_EQ(p.status, 0) << p.err;
    const std::set<std::size_t> removed = Removed(p.out);
    FaultHost host;
    ASSERT_EQ(RunInProcess(host, dir.path(), {"LIST"}), 10);
    ASSERT_EQ(host.out, kFinished);
    ASSERT_TRUE(SameBytes(
        dir.Read("LIST"),
        ReferenceKeep(sample.list, [&](const std::string&, std::size_t n) {
          return removed.count(n) == 0;
        })));
    // And the count agrees: every line is a line of the list.
    const std::size_t lines = LinesOf(sample.list).size();
    EXPECT_NE(p.out.find(" of "), std::string::npos);
    EXPECT_LE(removed.size(), lines);
  }
}

// It writes nothing, takes no lock and opens nothing to write: its calls,
// as the host saw them.
TEST(PreviewTest, TouchesNothing) {
  Scratch dir;
  dir.Write("korvelan.cfg", "ABC\r\n");
  dir.Write("LIST", "a\r\nb ABC\r\n");
  Preview p = RunOn(dir, {"LIST"});
  EXPECT_EQ(p.status, 0);
  for (const Record& r : p.host.log) {
    SCOPED_TRACE(CallName(r.call));
    EXPECT_NE(r.call, Call::kLockList);
    EXPECT_NE(r.call, Call::kFlock);
    EXPECT_NE(r.call, Call::kRename);
    EXPECT_NE(r.call, Call::kUnlink);
    EXPECT_NE(r.call, Call::kFsync);
    EXPECT_NE(r.call, Call::kFtruncate);
    if (r.call == Call::kWrite) {
      EXPECT_TRUE(r.fd == 1 || r.fd == 2);
    }
    if (r.call == Call::kOpen) {
      EXPECT_EQ(r.flags & (kOpenReadWrite | kOpenCreateNew), 0u);
    }
  }
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"LIST", "korvelan.cfg"}));
}

#if !defined(_WIN32)
// The list's times stay as they were, its access time too, where the
// system lets a reader ask for that (its owner, and root).
TEST(PreviewTest, LeavesTheListsTimesAsTheyAre) {
  Scratch dir;
  dir.Write("korvelan.cfg", "ABC\r\n");
  dir.Write("LIST", "a\r\nb ABC\r\n");
  // An access time before the modification: any read would move it on.
  const struct timespec times[2] = {{.tv_sec = 1000000000, .tv_nsec = 0},
                                    {.tv_sec = 1100000000, .tv_nsec = 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.At("LIST").c_str(), times, 0), 0);
  struct stat before;
  ASSERT_EQ(::stat(dir.At("LIST").c_str(), &before), 0);
  EXPECT_EQ(RunOn(dir, {"LIST"}).status, 0);
  struct stat after;
  ASSERT_EQ(::stat(dir.At("LIST").c_str(), &after), 0);
  EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
}
#endif  // !defined(_WIN32)

// Unix conventions: errors on standard error, naming the file; 1 unless
// both files were read; --help and --version.
struct Invocation {
  const char* name;
  std::vector<std::string> args;
  bool target_file;
  int status;
  std::string out;  // what standard output begins with
  std::string err;  // what standard error holds
  friend void PrintTo(const Invocation& c, std::ostream* os) { *os << c.name; }
};

class PreviewInvocationTest : public ::testing::TestWithParam<Invocation> {};

TEST_P(PreviewInvocationTest, FollowsUnixConventions) {
  const Invocation& c = GetParam();
  Scratch dir;
  if (c.target_file) dir.Write("korvelan.cfg", "A\r\n");
  dir.Write("LIST", "A\r\n");
  const Preview p = RunOn(dir, c.args);
  EXPECT_EQ(p.status, c.status);
  EXPECT_EQ(p.out.substr(0, c.out.size()), c.out);
  EXPECT_EQ(p.err.substr(0, c.err.size()), c.err);
  if (c.err.empty()) {
    EXPECT_EQ(p.err, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PreviewInvocationTest,
    ::testing::Values(
        Invocation{"Help", {"--help"}, true, 0, "usage: korvelan-preview LIST\n", ""},
        Invocation{"ShortHelp", {"-h"}, true, 0, "usage: korvelan-preview LIST\n", ""},
        Invocation{"Version", {"--version"}, true, 0,
                   "korvelan-preview " + std::string(VERSION) + "\n", ""},
        Invocation{"NoList", {}, true, 1, "", "usage: korvelan-preview LIST\n"},
        Invocation{"TwoLists", {"LIST", "LIST"}, true, 1, "",
                   "usage: korvelan-preview LIST\n"},
        Invocation{"MissingList", {"NOPE"}, true, 1, "",
                   "korvelan-preview: NOPE: cannot be opened"},
        Invocation{"MissingTargetFile", {"LIST"}, false, 1, "",
                   "korvelan-preview: korvelan.cfg: cannot be opened"},
        Invocation{"ListFine", {"LIST"}, true, 0, "korvelan.cfg:\n", ""}),
    CaseName<Invocation>);

}  // namespace
}  // namespace korvelan::testing
