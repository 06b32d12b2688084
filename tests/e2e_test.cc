// Runs a built korvelan (the one KORVELAN_PROGRAM names) on real files in
// scratch folders. CTest runs this once per deliverable.

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "messages.h"
#include "support.h"
#include "text/text_stream.h"
#include "version.h"

namespace korvelan::testing {
namespace {

std::string Bytes(const char* text, std::size_t size) {
  return std::string(text, size);
}

// ASCII `text` as Windows' Unicode text files hold it: UTF-16LE, with its
// byte-order mark.
std::string Utf16(const std::string& text) {
  std::string bytes = "\xff\xfe";
  for (const char c : text) {
    bytes += c;
    bytes += '\0';
  }
  return bytes;
}

struct Case {
  const char* name;
  std::string list;
  std::optional<std::string> targets;  // none: no target file at all
  Output message = kFinished;
  std::optional<std::string> result;  // the list afterwards; none: unchanged
  std::vector<std::string> args = {"LIST"};
  std::string target_file_name = "korvelan.cfg";
  std::vector<std::pair<std::string, std::string>> files = {};  // put first
  // The line under the message, as POSIX words it; "{dir}" stands for the
  // scratch folder's path. On Windows, whose words are its own, only what
  // comes before its ": " (the file named) is checked.
  std::string reason = "";
  // For a run that finished: the line before the finished message, which
  // says what it did, on every system alike.
  std::string summary = "";
  // The case needs names that differ by letter case alone: none on Windows.
  bool letter_case = false;
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

// `c`'s message, with its reason line where it has one.
Output Expected(const Case& c, const std::string& dir) {
  if (!c.summary.empty()) return c.message.Because(c.summary);
  if (c.reason.empty()) return c.message;
  std::string line = c.reason;
  const std::size_t at = line.find("{dir}");
  if (at != std::string::npos) line.replace(at, 5, dir);
  return WindowsProgram()
             ? c.message.Saying(line.substr(0, line.find(": ") + 2))
             : c.message.Because(line);
}

class StripCaseTest : public ::testing::TestWithParam<Case> {};

TEST_P(StripCaseTest, Runs) {
  const Case& c = GetParam();
  if (c.letter_case && WindowsProgram()) {
    GTEST_SKIP() << "Windows names do not differ by letter case";
  }
  Scratch dir;
  dir.Write("LIST", c.list);
  if (c.targets) dir.Write(c.target_file_name, *c.targets);
  for (const auto& [name, bytes] : c.files) dir.Write(name, bytes);
  std::vector<std::string> before = dir.Names();

  const ChildResult run =
      RunProgram(Program(), {.cwd = dir.path(), .args = c.args});

  EXPECT_EQ(run.status, 10);
  EXPECT_EQ(run.output, Expected(c, dir.path()));
  EXPECT_TRUE(SameBytes(dir.Read("LIST"), c.result.value_or(c.list)));
  if (c.targets) {
    EXPECT_EQ(dir.Read(c.target_file_name), *c.targets);
  }
  // A run leaves no copy behind, and nothing else is created.
  EXPECT_EQ(dir.Names(), before);
  for (const auto& [name, bytes] : c.files) {
    EXPECT_EQ(dir.Read(name), bytes) << name;
  }
}

const std::string kLine150 = Repeat('a', 150);

INSTANTIATE_TEST_SUITE_P(
    Cases, StripCaseTest,
    ::testing::Values(
        Case{.name = "NoArgumentShowsUsage",
             .list = "a ABC\r\n",
             .targets = "ABC",
             .message = kUsage,
             .args = {}},
        Case{.name = "MissingListIsReported",
             .list = "a\r\n",
             .targets = "a",
             .message = kListOpen,
             .args = {"NOPE"},
             .reason = "NOPE: No such file or directory"},
        // A name shows as itself but for what a terminal would take for a
        // control: CSI as UTF-8 (C2 9B) shows as its bytes.
        Case{.name = "NameBeyondAsciiShowsAsItself",
             .list = "a\r\n",
             .targets = "a",
             .message = kListOpen,
             .args = {"CAF\xc3\x89-\xe6\x96\x87.LST"},
             .reason =
                 "CAF\xc3\x89-\xe6\x96\x87.LST: No such file or directory"},
        Case{.name = "ControlSequenceInANameShowsAsBytes",
             .list = "a\r\n",
             .targets = "a",
             .message = kListOpen,
             .args = {"L\x1b[2J\xc2\x9b"
                      "2J"},
             .reason = "L^[[2J\\xC2\\x9B2J: No such file or directory"},
        // As "$LIST" gives it where the variable is unset.
        Case{.name = "EmptyNameIsShownAsEmpty",
             .list = "a\r\n",
             .targets = "a",
             .message = kListOpen,
             .args = {""},
             .reason = "\"\": No such file or directory"},
        Case{.name = "ListThatIsAFolderIsReported",
             .list = "a\r\n",
             .targets = "a",
             .message = kListOpen,
             .args = {"."},
             .reason = ".: it is a folder"},
        // As tab completion gives a folder's name.
        Case{.name = "FolderWithItsSeparatorIsReportedAsAFolder",
             .list = "a\r\n",
             .targets = "a",
             .message = kListOpen,
             .args = {"./"},
             .reason = "./: it is a folder"},
        Case{.name = "FileWithASeparatorBehindIsNoFolder",
             .list = "a\r\n",
             .targets = "a",
             .message = kListOpen,
             .args = {"LIST/"},
             .reason = "LIST/: Not a directory"},
        Case{.name = "ListInTwoLetterCasesIsReported",
             .list = "a\r\n",
             .targets = "a",
             .message = kListOpen,
             .args = {"FILES.BBS"},
             .files = {{"files.bbs", "a\r\n"}, {"Files.BBS", "b\r\n"}},
             .reason = "FILES.BBS: two files match it in another letter case: "
                       "Files.BBS, files.bbs",
             .letter_case = true},
        Case{.name = "MissingTargetFileIsReported",
             .list = "a\r\n",
             .targets = std::nullopt,
             .message = kTargetFileOpen,
             .reason = "korvelan.cfg: no such file in {dir}, the current "
                       "directory"},
        // What a finished run did, on the line before its message.
        Case{.name = "SummaryCountsTheLinesAndBytesRemoved",
             .list = "keep\r\ngo ABC\r\nstay\nalso ABC\r\r\nlast",
             .targets = "ABC\r\n",
             .result = "keep\r\nstay\r\nlast",
             .summary = "2 of 5 lines removed (19 bytes)"},
        Case{.name = "SummarySaysNothingWasToRemove",
             .list = "one\r\ntwo\r\n",
             .targets = "ABC\r\n",
             .summary = "nothing to remove: the list is left as it was"},
        Case{.name = "SummarySaysTheListWasRewritten",
             .list = "one\ntwo\n",
             .targets = "ABC\r\n",
             .result = "one\r\ntwo\r\n",
             .summary = "no line removed: the list was rewritten as DOS "
                        "text (CR LF line breaks, no stray CR)"},
        Case{.name = "SummarySaysTheStrayCrsWentToo",
             .list = "one\rx\r\ntwo\r\n",
             .targets = "ABC\r\n",
             .result = "onex\r\ntwo\r\n",
             .summary = "no line removed: the list was rewritten as DOS "
                        "text (CR LF line breaks, no stray CR)"},
        Case{.name = "SummarySaysTheTargetFileHoldsNoTarget",
             .list = "one\r\ntwo\r\n",
             .targets = "\r\n",
             .summary = "korvelan.cfg holds no target: no line removed"},
        Case{.name = "SummaryOfNoTargetSaysTheListWasRewritten",
             .list = "one\ntwo\r\n",
             .targets = "\r\n",
             .result = "one\r\ntwo\r\n",
             .summary = "korvelan.cfg holds no target: no line removed; the "
                        "list was rewritten as DOS text (CR LF line breaks, "
                        "no stray CR)"},
        Case{.name = "SummaryOfOneLine",
             .list = "only ABC\r\n",
             .targets = "ABC\r\n",
             .result = "",
             .summary = "1 of 1 line removed (10 bytes)"},
        Case{.name = "TargetAnywhereDropsTheLine",
             .list = "one\r\nxABCx\r\nabc\r\nA BC\r\nABC first\r\nlast ABC\r\n",
             .targets = "ABC\r\n",
             .result = "one\r\nabc\r\nA BC\r\n"},
        Case{.name = "LineWithTwoTargetsIsDroppedOnce",
             .list = "a\r\nFOO and BAR\r\nb\r\nBAR\r\nc\r\n",
             .targets = "FOO\r\nBAR\r\n",
             .result = "a\r\nb\r\nc\r\n"},
        Case{.name = "EmptyListBecomesEmpty",
             .list = "",
             .targets = "ABC\r\n",
             .result = ""},
        Case{.name = "EmptyTargetFileRewritesWithCrLf",
             .list = "a\nb\r\nc\n",
             .targets = "",
             .result = "a\r\nb\r\nc\r\n"},
        Case{.name = "LastLineKeepsHavingNoLineBreak",
             .list = "a\r\nlast",
             .targets = "x",
             .result = "a\r\nlast"},
        Case{.name = "LastLineWithoutLineBreakCanGo",
             .list = "a\r\nlast x",
             .targets = "x",
             .result = "a\r\n"},
        Case{.name = "FurtherArgumentsAreIgnored",
             .list = "a\r\nb\r\n",
             .targets = "b",
             .result = "a\r\n",
             .args = {"LIST", "OTHER", "MORE"}},
        // A slip that reads as an option never filters for real.
        Case{.name = "OptionAfterTheListIsRefused",
             .list = "a\r\nb\r\n",
             .targets = "b",
             .message = kNoOptions,
             .args = {"LIST", "--dry-run"}},
        Case{.name = "ShortOptionAfterTheListIsRefused",
             .list = "a\r\nb\r\n",
             .targets = "b",
             .message = kNoOptions,
             .args = {"LIST", "OTHER", "-n"}},
        Case{.name = "HelpAfterTheListIsRefused",
             .list = "a\r\nb\r\n",
             .targets = "b",
             .message = kNoOptions,
             .args = {"LIST", "--help"}},
        Case{.name = "OptionBeforeTheListIsRefused",
             .list = "a\r\nb\r\n",
             .targets = "b",
             .message = kNoOptions,
             .args = {"-n", "LIST"}},
        Case{.name = "DoubleDashBeforeTheListIsRefused",
             .list = "a\r\nb\r\n",
             .targets = "b",
             .message = kNoOptions,
             .args = {"--", "LIST"}},
        Case{.name = "OptionAloneIsRefused",
             .list = "a\r\nb\r\n",
             .targets = "b",
             .message = kNoOptions,
             .args = {"--dry-run"}},
        // A slip of tab completion: FILES.ZIP for FILES.BBS.
        Case{.name = "ZipArchiveIsNoList",
             .list = Bytes("PK\x03\x04\x14\x00\x00\x00\x08\x00b", 11),
             .targets = "b",
             .message = kNotAList},
        Case{.name = "DosProgramIsNoList",
             .list = Bytes("MZ\x90\x00\x03\x00\x00\x00\x04\x00\r\nb\r\n", 14),
             .targets = "b",
             .message = kNotAList},
        Case{.name = "ListWhoseFirstFileBeginsWithMzIsAList",
             .list = "MZTOOLS.ZIP  a tool\r\nb\r\n",
             .targets = "b",
             .result = "MZTOOLS.ZIP  a tool\r\n"},
        Case{.name = "OldTemporaryFileDoesNotMatter",
             .list = "a\r\nb\r\n",
             .targets = "b",
             .result = "a\r\n",
             .files = {{kOldTemp, Repeat('j', 3000)}}},
        Case{.name = "LfOnlyListAndStrayCrs",
             .list = "a\nb\rc\nd\r\r\n\re",
             .targets = "zz",
             .result = "a\r\nbc\r\nd\r\ne"},
        Case{.name = "DroppedCrJoinsATarget",
             .list = "AB\rC\r\nABD\r\n",
             .targets = "ABC",
             .result = "ABD\r\n"},
        Case{.name = "LineLongerThanTwoBlocksIsWrittenWhole",
             .list = kLine150 + "\r\n" + Repeat('b', 2 * BLOCK_SIZE + 79) +
                     "\r\nc",
             .targets = "zz",
             .result = kLine150 + "\r\n" + Repeat('b', 2 * BLOCK_SIZE + 79) +
                       "\r\nc"},
        Case{.name = "TargetLateInALongLineDropsItWhole",
             .list = "a\r\n" + kLine150 + "ABC" + kLine150 + "\r\nb\r\n",
             .targets = "ABC",
             .result = "a\r\nb\r\n"},
        Case{.name = "TargetAcrossABlockBorderIsFound",
             .list = "a\r\n" + Repeat('x', BLOCK_SIZE - 5) + "ABCD\r\nb\r\n",
             .targets = "ABCD",
             .result = "a\r\nb\r\n"},
        Case{.name = "LineLongerThanABlockWithTargetAtItsEnd",
             .list = "a\r\n" + Repeat('y', 70000) + "ABC\r\nb",
             .targets = "ABC",
             .result = "a\r\nb"},
        Case{.name = "NulBytesPassAndMatch",
             .list = Bytes("a\0b\r\nX\0Y\r\nXY\r\n\0\r\n", 17),
             .targets = Bytes("X\0Y\r\n", 5),
             .result = Bytes("a\0b\r\nXY\r\n\0\r\n", 12)},
        Case{.name = "HighBytesPassAndMatch",
             .list = "\xc9\xcd\xbb\r\n\xba GAMES \xba\r\n\xc8\xcd\xbc\r\n",
             .targets = "\xba G",
             .result = "\xc9\xcd\xbb\r\n\xc8\xcd\xbc\r\n"},
        Case{.name = "BytesBehindACtrlZAreKept",
             .list = "keep\r\ndrop ABC\r\n\x1a"
                     "after ABC\r\n\x1a",
             .targets = "ABC",
             .result = "keep\r\n\x1a"
                       "after ABC\r\n\x1a"},
        Case{.name = "TrailingCtrlZStays",
             .list = "a\r\nb\r\n\x1a",
             .targets = "b",
             .result = "a\r\n\x1a"},
        Case{.name = "CtrlZInsideAKeptLine",
             .list = "a\r\npart\r\x1a"
                     "rest\r\nmore\r\n",
             .targets = "zz",
             .result = "a\r\npart\x1a"
                       "rest\r\nmore\r\n"},
        Case{.name = "CtrlZInsideADroppedLine",
             .list = "a\r\nABC part\x1a"
                     "rest\r\n",
             .targets = "ABC",
             .result = "a\r\n\x1a"
                       "rest\r\n"},
        Case{.name = "BlankTargetLinesDropNothing",
             .list = "x\r\nABC\r\ny\r\n",
             .targets = "\r\n\r\nABC\r\n\r\n" + Repeat('n', 19) + "\r\n",
             .result = "x\r\ny\r\n"},
        Case{.name = "TargetLongerThan19IsRefused",
             .list = "a\r\n",
             .targets = "ok\r\n" + Repeat('n', 20) + "\r\n",
             .message = kTargetTooLong},
        // Notepad saves UTF-8 with a byte-order mark in front.
        Case{.name = "ByteOrderMarkOfTheTargetFileIsSkipped",
             .list = "a\r\nb REMOVED BY REQUEST\r\nc COMMERCIAL\r\nd\r\n",
             .targets = "\xef\xbb\xbfREMOVED BY REQUEST\r\nCOMMERCIAL\r\n",
             .result = "a\r\nd\r\n"},
        Case{.name = "ByteOrderMarkCountsOnlyAtTheStart",
             .list = "a\r\nb\r\n\xef\xbb\xbf"
                     "b\r\n",
             .targets = "x\r\n\xef\xbb\xbf"
                        "b\r\n",
             .result = "a\r\nb\r\n"},
        // Saved as Unicode (UTF-16), either way round.
        Case{.name = "Utf16TargetFileIsRefused",
             .list = "a REMOVED BY REQUEST\r\n",
             .targets = Utf16("REMOVED BY REQUEST\r\n"),
             .message = kTargetUtf16},
        Case{.name = "BigEndianUtf16TargetFileIsRefused",
             .list = std::string("a\0\r\nb\r\n", 6),
             .targets = std::string("\xfe\xff\0a\0\r\0\n", 8),
             .message = kTargetUtf16},
        // Notepad leaves a line of spaces easily; it would match nearly
        // every line.
        Case{.name = "TargetOfOnlySpacesIsRefused",
             .list = "a b\r\nc\r\n",
             .targets = "c\r\n \r\n",
             .message = kTargetBlank},
        Case{.name = "TargetOfOnlyTabsAndSpacesIsRefused",
             .list = "a\tb\r\n",
             .targets = "\t \t\r\n",
             .message = kTargetBlank},
        // A slip of tab completion, in any letter case or through a link.
        Case{.name = "TargetFileAsTheListIsRefused",
             .list = "a\r\n",
             .targets = "a\r\nb\r\n",
             .message = kListIsTargetFile,
             .args = {"korvelan.cfg"}},
        Case{.name = "TargetFileInAnotherCaseAsTheListIsRefused",
             .list = "a\r\n",
             .targets = "a\r\nb\r\n",
             .message = kListIsTargetFile,
             .args = {"korvelan.cfg"},
             .target_file_name = "KORVELAN.CFG"},
        Case{.name = "HelpShowsTheUsage",
             .list = "a\r\n",
             .targets = "a",
             .message = kHelp,
             .args = {"--help"}},
        Case{.name = "ShortHelpShowsTheUsage",
             .list = "a\r\n",
             .targets = "a",
             .message = kHelp,
             .args = {"-h"}},
        Case{.name = "QuestionMarkShowsTheUsage",
             .list = "a\r\n",
             .targets = "a",
             .message = kHelp,
             .args = {"-?"}},
        Case{.name = "SlashQuestionMarkShowsTheUsage",
             .list = "a\r\n",
             .targets = "a",
             .message = kHelp,
             .args = {"/?"}},
        Case{.name = "CapitalTargetFileName",
             .list = "a\r\nb\r\n",
             .targets = "b",
             .result = "a\r\n",
             .target_file_name = "KORVELAN.CFG"},
        Case{.name = "ExactTargetFileNameComesFirst",
             .list = "a\r\nb\r\n",
             .targets = "b",
             .result = "a\r\n",
             .files = {{"KORVELAN.CFG", "a"}}},
        Case{.name = "FirstNameInByteOrderComesNext",
             .list = "a\r\nb\r\n",
             .targets = "b",
             .result = "a\r\n",
             .target_file_name = "KORVELAN.CFG",
             .files = {{"Korvelan.cfg", "a"}, {"korvelan.cfgx", "a"}}}),
    CaseName<Case>);

// The list `dir`/LIST after a run on it must be what it was.
class StripTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("LIST", kList);
    dir_.Write("korvelan.cfg", "ABC\r\n");
  }
  ChildResult Run(Launch launch = {}) {
    if (launch.cwd.empty()) launch.cwd = dir_.path();
    if (launch.args.empty()) launch.args = {"LIST"};
    return RunProgram(Program(), launch);
  }
  void ExpectListUntouched() {
    EXPECT_TRUE(SameBytes(dir_.Read("LIST"), kList));
  }
  void ExpectListFiltered() {
    EXPECT_TRUE(SameBytes(dir_.Read("LIST"), kFiltered));
  }
  static bool Root() { return ::geteuid() == 0; }
  // Gives the file at `path` to the user nobody.
  static void GiveToNobody(const std::string& path) {
    ASSERT_EQ(::chown(path.c_str(), NobodyUid(), NobodyGid()), 0);
  }

  const std::string kList = "one\r\ntwo ABC\r\nthree\n" + Repeat('x', 5000);
  const std::string kFiltered = "one\r\nthree\r\n" + Repeat('x', 5000);
  Scratch dir_;
};

TEST_F(StripTest, NonRegularListIsRefusedWithoutBlocking) {
  ASSERT_EQ(::mkfifo(dir_.At("FIFO").c_str(), 0644), 0);
  ASSERT_EQ(::mkdir(dir_.At("DIR").c_str(), 0755), 0);
  for (const char* list : {"FIFO", "DIR", "/dev/null", "/dev/zero"}) {
    SCOPED_TRACE(list);
    const ChildResult run = Run({.args = {list}});
    EXPECT_EQ(run.status, 10);
    EXPECT_EQ(run.output, kListOpen);
  }
  EXPECT_EQ(CopiesIn(dir_.path()), std::vector<std::string>{});
}

TEST_F(StripTest, NonRegularTargetFileIsRefused) {
  ASSERT_EQ(::unlink(dir_.At("korvelan.cfg").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir_.At("KORVELAN.CFG").c_str(), 0644), 0);
  EXPECT_EQ(Run().output, kTargetFileOpen);
  ASSERT_EQ(::unlink(dir_.At("KORVELAN.CFG").c_str()), 0);
  ASSERT_EQ(::mkdir(dir_.At("korvelan.cfg").c_str(), 0755), 0);
  EXPECT_EQ(Run().output, kTargetFileOpen);
  ExpectListUntouched();
  EXPECT_EQ(CopiesIn(dir_.path()), std::vector<std::string>{});
}

// Files with a copy's name that are not a killed run's own copy are left
// as they are, whatever they are: what another user planted, a link, a
// second name of the target file or of another file, a folder, a FIFO.
TEST_F(StripTest, PlantedCopyNamesAreLeftAlone) {
  dir_.Write("victim", "precious\r\n");
  dir_.Write("MINE", "mine\r\n");
  struct Planted {
    const char* name;
    std::function<void(const std::string&)> make;
    bool posix_only;
  };
  const std::vector<Planted> planted = {
      {"a link",
       [&](const std::string& at) {
         ASSERT_EQ(::symlink("victim", at.c_str()), 0);
       },
       true},
      {"a dangling link",
       [&](const std::string& at) {
         ASSERT_EQ(::symlink("nowhere", at.c_str()), 0);
       },
       true},
      {"a FIFO",
       [&](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); },
       true},
      {"a folder",
       [&](const std::string& at) { ASSERT_EQ(::mkdir(at.c_str(), 0755), 0); },
       false},
      {"the target file's second name",
       [&](const std::string& at) {
         ASSERT_EQ(::link(dir_.At("korvelan.cfg").c_str(), at.c_str()), 0);
       },
       false},
      {"another file's second name",
       [&](const std::string& at) {
         ASSERT_EQ(::link(dir_.At("MINE").c_str(), at.c_str()), 0);
       },
       false},
  };
  for (const Planted& p : planted) {
    SCOPED_TRACE(p.name);
    if (p.posix_only && WindowsProgram()) continue;
    dir_.Write("LIST", kList);
    const std::string at = dir_.At("strip$$$.abc");
    p.make(at);
    struct stat before;
    ASSERT_EQ(::lstat(at.c_str(), &before), 0);
    const ChildResult run = Run();
    EXPECT_EQ(run.status, 10);
    EXPECT_EQ(run.output, kFinished);
    ExpectListFiltered();
    struct stat after;
    ASSERT_EQ(::lstat(at.c_str(), &after), 0) << "it is gone";
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(dir_.Read("victim"), "precious\r\n");
    EXPECT_EQ(dir_.Read("MINE"), "mine\r\n");
    EXPECT_EQ(dir_.Read("korvelan.cfg"), "ABC\r\n");
    std::error_code error;
    std::filesystem::remove(at, error);
    EXPECT_FALSE(error);
  }
}

// A copy that a killed run left is its user's to remove, whatever its mode;
// names that only look like one stay.
TEST_F(StripTest, OwnLeftoverCopiesAreRemoved) {
  dir_.Write("strip$$$.abc", "read-only", 0444);
  dir_.Write("strip$$$.k3x", "a killed run's copy");
  const std::vector<std::string> others = {kOldTemp, "strip$$$.ab",
                                           "strip$$$.abcd", "strip$$$.AB!"};
  for (const std::string& name : others) dir_.Write(name, "not a copy");
  EXPECT_EQ(Run().output, kFinished);
  ExpectListFiltered();
  EXPECT_EQ(CopiesIn(dir_.path()), std::vector<std::string>{});
  for (const std::string& name : others) EXPECT_TRUE(dir_.Exists(name)) << name;
}

// A leftover is removed, never written: whoever holds it open still reads
// what it held.
TEST_F(StripTest, LeftoverIsRemovedNeverWritten) {
  dir_.Write("strip$$$.old", "stale copy\r\n", 0644);
  const int reader = ::open(dir_.At("strip$$$.old").c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(Run().output, kFinished);
  std::string seen(64, '\0');
  const ssize_t n = ::pread(reader, seen.data(), seen.size(), 0);
  ::close(reader);
  seen.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  EXPECT_EQ(seen, "stale copy\r\n");
  EXPECT_FALSE(dir_.Exists("strip$$$.old"));
  ExpectListFiltered();
}

// Root too leaves another user's file alone: a copy that already took a
// list's owner, or a file planted under a copy's name.
TEST_F(StripTest, LeftoverOfAnotherUserStays) {
  if (!Root()) GTEST_SKIP() << "needs root to give a file away";
  dir_.Write("strip$$$.abc", "planted\r\n", 0666);
  GiveToNobody(dir_.At("strip$$$.abc"));
  EXPECT_EQ(Run().output, kFinished);
  ExpectListFiltered();
  EXPECT_EQ(dir_.Read("strip$$$.abc"), "planted\r\n");
}

// A list given through a symbolic link, or a chain of them, that may be
// followed: the file it finally names is filtered, with its copy made
// beside it, and the links stay as they were, as sed -i --follow-symlinks
// does; a board that keeps the list at the real path sees the filtering.
// One with nothing to remove keeps its inode.
TEST_F(StripTest, ListGivenThroughASymbolicLinkStaysALink) {
  if (WindowsProgram())
    GTEST_SKIP() << "Wine shows a Windows program no Unix symbolic link";
  Scratch board;
  ASSERT_EQ(::mkdir(board.At("files").c_str(), 0755), 0);
  for (const bool chain : {false, true}) {
    SCOPED_TRACE(chain ? "a chain of two links" : "one link");
    board.Write("files/PCBFILES.LST", kList);
    ASSERT_EQ(::unlink(dir_.At("LIST").c_str()), 0);
    std::error_code error;
    std::filesystem::remove(board.At("LINK"), error);
    if (chain) {
      ASSERT_EQ(::symlink("files/PCBFILES.LST", board.At("LINK").c_str()), 0);
      ASSERT_EQ(::symlink(board.At("LINK").c_str(), dir_.At("LIST").c_str()),
                0);
    } else {
      ASSERT_EQ(::symlink(board.At("files/PCBFILES.LST").c_str(),
                          dir_.At("LIST").c_str()),
                0);
    }
    EXPECT_EQ(Run().output, kFinished);
    struct stat st;
    ASSERT_EQ(::lstat(dir_.At("LIST").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
    EXPECT_TRUE(SameBytes(board.Read("files/PCBFILES.LST"), kFiltered));
    EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"LIST", "korvelan.cfg"}));
    EXPECT_EQ(board.Names(), chain ? (std::vector<std::string>{"LINK", "files"})
                                   : std::vector<std::string>{"files"});
    EXPECT_EQ(CopiesIn(board.At("files")), std::vector<std::string>{});
  }
  // The file the link names keeps its mode and owner, not the link's.
  board.Write("files/PCBFILES.LST", kList, 0640);
  if (Root()) {
    ASSERT_EQ(::chown(board.At("files/PCBFILES.LST").c_str(), NobodyUid(),
                      NobodyGid()),
              0);
  }
  EXPECT_EQ(Run().output, kFinished);
  struct stat kept;
  ASSERT_EQ(::stat(board.At("files/PCBFILES.LST").c_str(), &kept), 0);
  EXPECT_EQ(kept.st_mode & 07777, 0640u);
  if (Root()) {
    EXPECT_EQ(kept.st_uid, NobodyUid());
  }
  // Nothing to remove: the file the link names keeps its inode.
  struct stat before;
  ASSERT_EQ(::stat(board.At("files/PCBFILES.LST").c_str(), &before), 0);
  EXPECT_EQ(Run().output,
            kFinished.Because("nothing to remove: the list is left as it was"));
  struct stat after;
  ASSERT_EQ(::stat(board.At("files/PCBFILES.LST").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
}

// A symbolic link as the target file or as the list is followed only where
// it is the run's user's, or root's, or belongs to the owner of the file it
// names: so another user who may write the current directory, or the
// list's, cannot make a root run read a file that only root may read (and
// show it in the lines removed, or in a copy it writes beside the list).
struct LinkCase {
  const char* name;
  bool list;            // the link is the list, else the target file
  bool link_nobodys;    // the link belongs to nobody, else to root
  bool target_nobodys;  // the file it names belongs to nobody, else to root
  bool followed;
  friend void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }
};

// Why a case of planted links cannot run here, or "".
std::string CannotPlantLinks() {
  if (::geteuid() != 0) return "needs root to give links away";
  if (WindowsProgram()) {
    return "Wine shows a Windows program no Unix symbolic link";
  }
  return "";
}

void CheckPlantedLink(const LinkCase& c) {
  // The secret lies where only root can reach it: short lines, say PINs.
  Scratch hidden;
  const std::string secret = "4711\r\n0815\r\n";
  hidden.Write("SECRET", secret, 0600);
  if (c.target_nobodys) {
    ASSERT_EQ(::chown(hidden.At("SECRET").c_str(), NobodyUid(), NobodyGid()),
              0);
  }
  // The folder the run starts in, and the list's, belong to nobody.
  Scratch dir;
  ASSERT_EQ(::chown(dir.path().c_str(), NobodyUid(), NobodyGid()), 0);
  const std::string link = dir.At(c.list ? "LIST" : "korvelan.cfg");
  ASSERT_EQ(::symlink(hidden.At("SECRET").c_str(), link.c_str()), 0);
  if (c.link_nobodys) {
    ASSERT_EQ(::lchown(link.c_str(), NobodyUid(), NobodyGid()), 0);
  }
  const std::string candidates = "4711\r\n1234\r\n0815\r\n";
  if (c.list) {
    dir.Write("korvelan.cfg", "4711\r\n");
  } else {
    dir.Write("LIST", candidates);
  }
  const ChildResult run =
      RunProgram(Program(), {.cwd = dir.path(), .args = {"LIST"}});
  // A list's link that may be followed leads to the file it names, which
  // is filtered where it lies.
  EXPECT_EQ(hidden.Read("SECRET"), c.followed && c.list ? "0815\r\n" : secret);
  if (!c.followed) {
    EXPECT_EQ(run.output, c.list ? kListOpen : kTargetFileOpen);
    if (!c.list) {
      EXPECT_EQ(dir.Read("LIST"), candidates);
    }
    struct stat st;
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays as it was";
    EXPECT_EQ(CopiesIn(dir.path()), std::vector<std::string>{});
    return;
  }
  EXPECT_EQ(run.output, kFinished);
  if (c.list) {
    struct stat st;
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays as it was";
  } else {
    EXPECT_EQ(dir.Read("LIST"), "1234\r\n");
  }
}

class PlantedLinkTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(PlantedLinkTest, IsFollowedOnlyWhereItsOwnerMayLead) {
  const std::string why = CannotPlantLinks();
  if (!why.empty()) GTEST_SKIP() << why;
  CheckPlantedLink(GetParam());
}

const LinkCase kPlantedLinks[] = {
    {"AnotherUsersTargetFileLinkToRootsFile", false, true, false, false},
    {"AnotherUsersListLinkToRootsFile", true, true, false, false},
    {"RootsTargetFileLink", false, false, false, true},
    {"RootsListLink", true, false, false, true},
    {"AnotherUsersTargetFileLinkToTheirOwnFile", false, true, true, true},
    {"AnotherUsersListLinkToTheirOwnFile", true, true, true, true}};

INSTANTIATE_TEST_SUITE_P(Cases, PlantedLinkTest,
                         ::testing::ValuesIn(kPlantedLinks),
                         CaseName<LinkCase>);

// Root's own link files/PCBFILES.LST -> ../board/PCBFILES.LST, where the
// board user's link leads on to a file only root may read: a chain that
// every link of must be one its owner may lead a run along. As the list
// or as korvelan.cfg, it leads nowhere, and the secret is never read.
void CheckChain(bool list) {
  PlantedChain chain;
  const std::string name = list ? "PCBFILES.LST" : "korvelan.cfg";
  chain.Plant(name);
  const std::string candidates = "4711\r\n1234\r\n0815\r\n";
  if (list) {
    WriteFile(chain.At("files/korvelan.cfg"), "4711\r\n");
  } else {
    WriteFile(chain.At("files/PCBFILES.LST"), candidates);
  }
  const std::vector<std::string> before = chain.Names();
  const ChildResult run =
      RunProgram(Program(), {.cwd = chain.files(), .args = {"PCBFILES.LST"}});
  EXPECT_EQ(run.output, list ? kListOpen : kTargetFileOpen);
  EXPECT_TRUE(chain.Intact(name));
  EXPECT_EQ(chain.Names(), before) << "a file was made or removed";
  if (!list) {
    EXPECT_EQ(ReadFile(chain.At("files/PCBFILES.LST")), candidates);
  }
}

TEST(LinkChainTest, AsTheListLeadsNowhere) {
  const std::string why = CannotPlantLinks();
  if (!why.empty()) GTEST_SKIP() << why;
  CheckChain(true);
}

TEST(LinkChainTest, AsTheTargetFileLeadsNowhere) {
  const std::string why = CannotPlantLinks();
  if (!why.empty()) GTEST_SKIP() << why;
  CheckChain(false);
}

TEST_F(StripTest, ReplacedListKeepsItsAclAndUserAttributes) {
  if (WindowsProgram())
    GTEST_SKIP() << "POSIX ACLs; on Windows the DACL (windows_test)";
  const std::string list = dir_.At("LIST");
  const std::string acl = AclGranting(NobodyUid());
  if (::setxattr(list.c_str(), kAccessAcl, acl.data(), acl.size(), 0) != 0 ||
      ::setxattr(list.c_str(), "user.origin", "board", 5, 0) != 0) {
    GTEST_SKIP() << "no ACLs or user attributes here";
  }
  struct stat before;
  ASSERT_EQ(::stat(list.c_str(), &before), 0);
  EXPECT_EQ(Run().output, kFinished);
  ExpectListFiltered();
  struct stat after;
  ASSERT_EQ(::stat(list.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(Attribute(list, kAccessAcl), acl) << "the named user keeps access";
  EXPECT_EQ(Attribute(list, "user.origin"), "board");
}

// A default ACL of the directory gives a new file there named entries; the
// list had none, and its replacement must not bring them to life.
TEST_F(StripTest, AclInheritedFromTheDirectoryIsNotKept) {
  if (WindowsProgram())
    GTEST_SKIP() << "POSIX ACLs; on Windows the DACL (windows_test)";
  const std::string acl = AclGranting(NobodyUid());
  if (::setxattr(dir_.path().c_str(), kDefaultAcl, acl.data(), acl.size(), 0) !=
      0) {
    GTEST_SKIP() << "no ACLs here";
  }
  EXPECT_EQ(Run().output, kFinished);
  ExpectListFiltered();
  struct stat st;
  ASSERT_EQ(::stat(dir_.At("LIST").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(Attribute(dir_.At("LIST"), kAccessAcl), "");
}

// A copy that another run holds, locked, is in use: it stays.
TEST_F(StripTest, CopyThatAnotherRunHoldsStays) {
  if (WindowsProgram())
    GTEST_SKIP() << "a POSIX flock; Windows' locks are windows_test's";
  dir_.Write("strip$$$.abc", "another run's copy");
  const int held = ::open(dir_.At("strip$$$.abc").c_str(), O_RDWR);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const ChildResult run = Run();
  ::close(held);
  EXPECT_EQ(run.output, kFinished);
  ExpectListFiltered();
  EXPECT_EQ(dir_.Read("strip$$$.abc"), "another run's copy");
}

// A list named in another letter case, as DOS names are, is the one file
// whose name matches it so, and keeps its own name; where two match,
// neither is the list.
TEST_F(StripTest, ListNamedInAnotherCaseKeepsItsOwnName) {
  dir_.Write("pcbfiles.lst", kList);
  EXPECT_EQ(Run({.args = {"PCBFILES.LST"}}).output, kFinished);
  EXPECT_TRUE(SameBytes(dir_.Read("pcbfiles.lst"), kFiltered));
  EXPECT_EQ(dir_.Names(),
            (std::vector<std::string>{"LIST", "korvelan.cfg", "pcbfiles.lst"}));
  if (WindowsProgram()) return;  // names in two cases are one name there
  dir_.Write("pcbfiles.lst", kList);
  dir_.Write("PcbFiles.Lst", kList);
  EXPECT_EQ(Run({.args = {"PCBFILES.LST"}}).output, kListOpen);
  EXPECT_TRUE(SameBytes(dir_.Read("pcbfiles.lst"), kList));
  EXPECT_TRUE(SameBytes(dir_.Read("PcbFiles.Lst"), kList));
}

// The list given as a link to the target file is the target file too.
TEST_F(StripTest, LinkToTheTargetFileAsTheListIsRefused) {
  if (WindowsProgram())
    GTEST_SKIP() << "Wine shows a Windows program no Unix symbolic link";
  ASSERT_EQ(::symlink("korvelan.cfg", dir_.At("TARGETS").c_str()), 0);
  EXPECT_EQ(Run({.args = {"TARGETS"}}).output, kListIsTargetFile);
  EXPECT_EQ(dir_.Read("korvelan.cfg"), "ABC\r\n");
}

// --version names the version and the build.
TEST_F(StripTest, VersionNamesTheBuild) {
  const ChildResult run = Run({.args = {"--version"}});
  EXPECT_EQ(run.status, 10);
  ASSERT_EQ(
      run.output.rfind(Dos("Korvelan v" + std::string(VERSION) + "\n"), 0), 0u)
      << run.output;
  const bool extended = Program().find("krvl286") != std::string::npos;
  EXPECT_NE(run.output.find(extended ? "KRVL286" : "KRVL86"), std::string::npos)
      << run.output;
  ExpectListUntouched();
}

// On a terminal, a Windows console among them, a name beyond ASCII shows
// as its characters, not as the bytes of its UTF-8.
TEST_F(StripTest, NameBeyondAsciiShowsAsItselfOnATerminal) {
  const ChildResult run =
      Run({.args = {"CAF\xc3\x89.LST"}, .stdout_terminal = true});
  EXPECT_EQ(run.status, 10);
  EXPECT_NE(run.output.find("CAF\xc3\x89.LST: "), std::string::npos)
      << run.output;
  ExpectListUntouched();
}

// A file that has an option's name is a list like any other.
TEST_F(StripTest, FileNamedLikeAnOptionIsFiltered) {
  std::vector<std::string> names = {"--help", "-h", "--version", "-n", "--"};
  if (!WindowsProgram()) names.push_back("-?");
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    dir_.Write(name, kList);
    EXPECT_EQ(Run({.args = {name}}).output, kFinished);
    EXPECT_TRUE(SameBytes(dir_.Read(name), kFiltered));
  }
}

// The list's name may be anything, the old temporary file's too.
TEST_F(StripTest, ListNamedAsTheOldTemporaryFileIsFiltered) {
  dir_.Write(kOldTemp, kList);
  EXPECT_EQ(Run({.args = {kOldTemp}}).output, kFinished);
  EXPECT_TRUE(SameBytes(dir_.Read(kOldTemp), kFiltered));
  ExpectListUntouched();
}

TEST_F(StripTest, ListInAnotherDirectory) {
  Scratch other;
  other.Write("LIST", kList);
  const ChildResult run = Run({.args = {other.At("LIST")}});
  EXPECT_EQ(run.output, kFinished);
  EXPECT_TRUE(SameBytes(other.Read("LIST"), kFiltered));
  EXPECT_EQ(other.Names(), std::vector<std::string>{"LIST"});
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"LIST", "korvelan.cfg"}))
      << "nothing is written in the current directory";
}

TEST_F(StripTest, ListOnAnotherFileSystem) {
  const std::string elsewhere = OtherFileSystem(dir_.path());
  if (elsewhere.empty()) GTEST_SKIP() << "no second file system";
  Scratch other(elsewhere);
  other.Write("LIST", kList, 0640);
  const ChildResult run = Run({.args = {other.At("LIST")}});
  EXPECT_EQ(run.output, kFinished);
  EXPECT_TRUE(SameBytes(other.Read("LIST"), kFiltered));
  EXPECT_EQ(other.Names(), std::vector<std::string>{"LIST"});
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"LIST", "korvelan.cfg"}));
  if (WindowsProgram()) return;  // the DACL, windows_test's
  struct stat st;
  ASSERT_EQ(::stat(other.At("LIST").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A run that removes nothing writes nothing: the list keeps its inode, its
// times and every name it has; the copy comes and goes, empty.
TEST_F(StripTest, NothingToRemoveLeavesTheListAsItIs) {
  const std::string list = "one\r\ntwo\r\n" + Repeat('x', 3 * BLOCK_SIZE) +
                           "\r\nlast\r\n\x1a"
                           "after a Ctrl-Z\n";
  Scratch other;
  for (const std::string& path : {dir_.At("LIST"), other.At("LIST")}) {
    SCOPED_TRACE(path);
    WriteFile(path, list);
    const std::string second = path + ".LNK";
    ASSERT_EQ(::link(path.c_str(), second.c_str()), 0);
    const struct timespec past[2] = {{.tv_sec = 1000000000, .tv_nsec = 5},
                                     {.tv_sec = 1000000000, .tv_nsec = 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), past, 0), 0);
    struct stat before;
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    EXPECT_EQ(Run({.args = {path}}).output, kFinished);
    struct stat after;
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    EXPECT_TRUE(SameBytes(ReadFile(path), list));
    EXPECT_TRUE(SameBytes(ReadFile(second), list));
  }
  EXPECT_EQ(CopiesIn(dir_.path()), std::vector<std::string>{});
  EXPECT_EQ(CopiesIn(other.path()), std::vector<std::string>{});
}

// A list whose filtered copy differs from it anywhere, if only by a byte at
// its end, is replaced: a new file takes its name.
struct Differs {
  const char* name;
  std::string list;
  std::string filtered;
  friend void PrintTo(const Differs& c, std::ostream* os) { *os << c.name; }
};

class DiffersTest : public ::testing::TestWithParam<Differs> {};

TEST_P(DiffersTest, ReplacesTheList) {
  const Differs& c = GetParam();
  Scratch dir;
  dir.Write("LIST", c.list);
  dir.Write("korvelan.cfg", "ABC\r\n");
  struct stat before;
  ASSERT_EQ(::stat(dir.At("LIST").c_str(), &before), 0);
  EXPECT_EQ(RunProgram(Program(), {.cwd = dir.path(), .args = {"LIST"}}).output,
            kFinished);
  struct stat after;
  ASSERT_EQ(::stat(dir.At("LIST").c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "not replaced";
  EXPECT_TRUE(SameBytes(dir.Read("LIST"), c.filtered));
  EXPECT_EQ(CopiesIn(dir.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DiffersTest,
    ::testing::Values(
        Differs{"LastByte", Repeat('a', BLOCK_SIZE) + "\r\nlast\n",
                Repeat('a', BLOCK_SIZE) + "\r\nlast\r\n"},
        Differs{"LoneCr", "one\r\n" + Repeat('b', 2 * BLOCK_SIZE) + "\rb\r\n",
                "one\r\n" + Repeat('b', 2 * BLOCK_SIZE) + "b\r\n"},
        Differs{"LfOnly", "one\ntwo\n", "one\r\ntwo\r\n"},
        Differs{"OnlyLoneCrs", "\r\r", ""},
        Differs{"DroppedLine",
                "one\r\n" + Repeat('c', BLOCK_SIZE) + "\r\nABC\r\nlast\r\n",
                "one\r\n" + Repeat('c', BLOCK_SIZE) + "\r\nlast\r\n"},
        Differs{"DroppedLastLine", "one\r\ntwo ABC", "one\r\n"},
        Differs{"DroppedLongLine",
                "one\r\n" + Repeat('d', 3 * BLOCK_SIZE) + "ABC\r\nlast\r\n",
                "one\r\nlast\r\n"}),
    CaseName<Differs>);

// A 32-bit program with a 32-bit time_t cannot stat() such a file.
TEST_F(StripTest, ListDatedAfter2038IsFiltered) {
  const struct timespec times[2] = {{.tv_sec = 2240611200, .tv_nsec = 0},
                                    {.tv_sec = 2240611200, .tv_nsec = 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir_.At("LIST").c_str(), times, 0), 0);
  EXPECT_EQ(Run().output, kFinished);
  ExpectListFiltered();
}

TEST_F(StripTest, ReplacedListKeepsModeOwnerAndGroup) {
  if (WindowsProgram())
    GTEST_SKIP()
        << "POSIX owners and modes; on Windows the DACL (windows_test)";
  ASSERT_EQ(::chmod(dir_.At("LIST").c_str(), 0604), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(dir_.At("LIST").c_str(), NobodyUid(), NobodyGid()), 0);
  }
  EXPECT_EQ(Run().output, kFinished);
  ExpectListFiltered();
  struct stat st;
  ASSERT_EQ(::stat(dir_.At("LIST").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  if (root) {
    EXPECT_EQ(st.st_uid, NobodyUid());
    EXPECT_EQ(st.st_gid, NobodyGid());
  }
}

TEST_F(StripTest, FileSizeLimitFailsTheWriteAndKeepsTheList) {
  if (WindowsProgram()) GTEST_SKIP() << "RLIMIT_FSIZE is POSIX's";
  const ChildResult run = Run({.file_size_limit = 1024});
  EXPECT_EQ(run.signal, 0) << "SIGXFSZ must not end the run";
  EXPECT_EQ(run.status, 10);
  EXPECT_EQ(run.output, kTempWrite);
  ExpectListUntouched();
  EXPECT_EQ(CopiesIn(dir_.path()), std::vector<std::string>{});
}

// A folder that keeps its names (chattr +a, +i) would keep every copy made
// in it, since a copy there can be neither renamed nor removed: the run
// ends before it makes one. A list that keeps its name cannot be renamed
// over: the run says so and removes its copy. Either way the list stays as
// it was and nothing is left, however often the run is tried.
struct KeptNameCase {
  const char* name;
  bool folder;  // the folder keeps its names, else the list its own
  std::uint32_t flags;
  const Output* message;
  friend void PrintTo(const KeptNameCase& c, std::ostream* os) {
    *os << c.name;
  }
};

class KeptNameTest : public ::testing::TestWithParam<KeptNameCase> {};

TEST_P(KeptNameTest, LeavesNothingBehind) {
  const KeptNameCase& c = GetParam();
  if (WindowsProgram()) GTEST_SKIP() << "Windows has no such attributes";
  Scratch dir;
  const std::string list = "one\r\ntwo ABC\r\nthree\r\n";
  dir.Write("LIST", list);
  dir.Write("korvelan.cfg", "ABC\r\n");
  const ScopedInodeFlags kept(c.folder ? dir.path() : dir.At("LIST"), c.flags);
  if (!kept.set()) GTEST_SKIP() << "no chattr here: " << kept.error();
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    EXPECT_EQ(
        RunProgram(Program(), {.cwd = dir.path(), .args = {"LIST"}}).output,
        *c.message);
    EXPECT_EQ(dir.Read("LIST"), list);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"LIST", "korvelan.cfg"}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeptNameTest,
    ::testing::Values(
        KeptNameCase{"AppendOnlyFolder", true, INODE_APPEND_ONLY, &kTempOpen},
        KeptNameCase{"ImmutableFolder", true, INODE_IMMUTABLE, &kTempOpen},
        KeptNameCase{"AppendOnlyList", false, INODE_APPEND_ONLY, &kNotReplaced},
        KeptNameCase{"ImmutableList", false, INODE_IMMUTABLE, &kNotReplaced}),
    CaseName<KeptNameCase>);

// A small ext4 file system, loop-mounted for as long as it lives, of which
// half is reserved for root (mkfs.ext4 -m 50), with a folder `board` that
// the user nobody owns: where root's reserve matters.
class SmallFileSystem {
 public:
  SmallFileSystem() {
    const std::string image = scratch_.At("image");
    mount_ = scratch_.At("mount");
    const std::string make = "truncate -s 32M '" + image +
                             "' && mkfs.ext4 -q -F -b 4096 -m 50 '" + image +
                             "' && mkdir '" + mount_ + "' && mount -o loop '" +
                             image + "' '" + mount_ + "'";
    if (std::system((make + " >/dev/null 2>&1").c_str()) != 0) {
      error_ = "cannot make and loop-mount an ext4 image (" + make + ")";
      return;
    }
    mounted_ = true;
    const std::string board = this->board();
    if (::chmod(scratch_.path().c_str(), 0755) != 0 ||
        ::mkdir(board.c_str(), 0755) != 0 ||
        ::chown(board.c_str(), NobodyUid(), NobodyGid()) != 0) {
      error_ = "cannot give a folder to nobody";
    }
  }
  ~SmallFileSystem() {
    if (mounted_) {
      EXPECT_EQ(std::system(("umount '" + mount_ + "'").c_str()), 0) << mount_;
    }
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool usable() const { return mounted_ && error_.empty(); }
  const std::string& error() const { return error_; }
  std::string board() const { return mount_ + "/board"; }
  // What users without privilege may still take there.
  std::int64_t UsersFree() const {
    struct statvfs fs;
    if (::statvfs(mount_.c_str(), &fs) != 0) return -1;
    return static_cast<std::int64_t>(fs.f_bavail) *
           static_cast<std::int64_t>(fs.f_frsize);
  }

 private:
  Scratch scratch_;
  std::string mount_;
  bool mounted_ = false;
  std::string error_;
};

// Writes `bytes` at `path` as the user nobody, in a child process: the
// pieces of `bytes` other than its whole blocks of NULs, so that those
// stay holes. False if that fails.
bool MakeAsNobody(const std::string& path, const std::string& bytes) {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(NobodyGid()) != 0 ||
        ::setuid(NobodyUid()) != 0) {
      ::_exit(2);
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) {
      ::_exit(3);
    }
    for (std::size_t at = 0; at < bytes.size(); at += HOLE_SIZE) {
      const std::size_t n = std::min(HOLE_SIZE, bytes.size() - at);
      if (std::string_view(bytes).substr(at, n).find_first_not_of('\0') ==
          std::string_view::npos) {
        continue;
      }
      if (::pwrite(fd, bytes.data() + at, n, static_cast<off_t>(at)) !=
          static_cast<ssize_t>(n)) {
        ::_exit(4);
      }
    }
    ::_exit(::close(fd) == 0 ? 0 : 5);
  }
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// Lines of text, one of them a target's, of about `size` bytes: the list,
// and what the run leaves of it.
std::pair<std::string, std::string> TextList(std::int64_t size) {
  std::string list = "FIRST.ZIP  a game\r\nDROP.ZIP  ABC\r\n";
  std::string kept = "FIRST.ZIP  a game\r\n";
  char line[64];
  for (int i = 0; static_cast<std::int64_t>(list.size()) < size; ++i) {
    std::snprintf(line, sizeof line,
                  "FILE%06d.ZIP  12345  a shareware game\r\n", i);
    list += line;
    kept += line;
  }
  return {list, kept};
}

// A root run on a board user's list takes no more room than that user
// could: a sparse list's holes stay holes in its copy, and a copy that the
// user would have no room for fails as theirs would, where root's own
// list may take root's reserve. Each leaves nothing behind.
struct RoomCase {
  const char* name;
  bool nobodys;  // the list is the board user's, else root's
  enum class Shape {
    kHoleBehindTheTarget,  // the target's line, then a hole
    kHoleBeforeTheTarget,  // a line of a hole, held back, then the target's
    kTwoThirdsOfTheRoom,   // text, two thirds of what users may take
  } shape;
  const Output* message;
  friend void PrintTo(const RoomCase& c, std::ostream* os) { *os << c.name; }
};

class RoomTest : public ::testing::TestWithParam<RoomCase> {};

TEST_P(RoomTest, RootRunTakesNoMoreThanTheListsOwnerCould) {
  const RoomCase& c = GetParam();
  if (WindowsProgram()) GTEST_SKIP() << "Windows keeps no reserve for root";
  if (!CanBecomeNobody()) GTEST_SKIP() << "needs root to mount and be nobody";
  SmallFileSystem fs;
  if (!fs.usable()) GTEST_SKIP() << fs.error();
  const std::string list_path = fs.board() + "/LIST";
  WriteFile(fs.board() + "/korvelan.cfg", "ABC\r\n");
  // A hole far larger than the file system, root's reserve and all.
  const std::string hole(64 << 20, '\0');
  std::string list, kept;
  switch (c.shape) {
    case RoomCase::Shape::kHoleBehindTheTarget:
      list = "DROP.ZIP  ABC\r\n" + hole + "LAST.ZIP\r\n";
      kept = hole + "LAST.ZIP\r\n";
      break;
    case RoomCase::Shape::kHoleBeforeTheTarget:
      list = hole + "\r\nDROP.ZIP  ABC\r\nLAST.ZIP\r\n";
      kept = hole + "\r\nLAST.ZIP\r\n";
      break;
    case RoomCase::Shape::kTwoThirdsOfTheRoom:
      std::tie(list, kept) = TextList(fs.UsersFree() / 3 * 2);
      break;
  }
  if (c.nobodys) {
    ASSERT_TRUE(MakeAsNobody(list_path, list));
  } else {
    WriteFile(list_path, list);
  }
  const std::int64_t users_free = fs.UsersFree();
  const ChildResult run =
      RunProgram(Program(), {.cwd = fs.board(), .args = {"LIST"}});
  EXPECT_EQ(run.output, *c.message);
  const bool finished = c.message == &kFinished;
  const std::string& now = finished ? kept : list;
  EXPECT_TRUE(SameBytes(ReadFile(list_path), now));
  EXPECT_TRUE(TakesOnlyItsData(list_path, now));
  EXPECT_EQ(CopiesIn(fs.board()), std::vector<std::string>{});
  struct stat st;
  ASSERT_EQ(::stat(list_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, c.nobodys ? NobodyUid() : 0u);
  if (c.shape != RoomCase::Shape::kTwoThirdsOfTheRoom) {
    EXPECT_GE(fs.UsersFree(), users_free - (1 << 20))
        << "the copy took more than its data";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RoomTest,
    ::testing::Values(
        RoomCase{"SparseListKeepsItsHoles", true,
                 RoomCase::Shape::kHoleBehindTheTarget, &kFinished},
        RoomCase{"HeldBackHoleStaysAHole", true,
                 RoomCase::Shape::kHoleBeforeTheTarget, &kFinished},
        RoomCase{"UsersListOnlyTakesWhatTheUserMay", true,
                 RoomCase::Shape::kTwoThirdsOfTheRoom, &kTempWrite},
        RoomCase{"RootsOwnListMayTakeTheReserve", false,
                 RoomCase::Shape::kTwoThirdsOfTheRoom, &kFinished}),
    CaseName<RoomCase>);

// A list that could give a read error midway: /proc/self/mem, through the
// run's own link. The file the link names is the list, and its folder
// takes no copy: the run stops before it reads, and says where.
TEST_F(StripTest, ListInAFolderThatTakesNoCopyKeepsEverything) {
  if (WindowsProgram())
    GTEST_SKIP() << "Wine shows a Windows program no Unix symbolic link";
  ASSERT_EQ(::unlink(dir_.At("LIST").c_str()), 0);
  ASSERT_EQ(::symlink("/proc/self/mem", dir_.At("LIST").c_str()), 0);
  const ChildResult run = Run();
  EXPECT_EQ(run.output, kTempOpen.Saying("/proc/"));
  EXPECT_EQ(CopiesIn(dir_.path()), std::vector<std::string>{});
  struct stat st;
  ASSERT_EQ(::lstat(dir_.At("LIST").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(StripTest, ReadErrorOnTheTargetFileTouchesNothing) {
  ASSERT_EQ(::unlink(dir_.At("korvelan.cfg").c_str()), 0);
  ASSERT_EQ(::symlink("/proc/self/mem", dir_.At("korvelan.cfg").c_str()), 0);
  const ChildResult run = Run();
  EXPECT_EQ(run.output, kTargetFileRead);
  ExpectListUntouched();
  EXPECT_EQ(CopiesIn(dir_.path()), std::vector<std::string>{});
}

TEST_F(StripTest, FullStandardOutputGives255AndTheListIsStillFiltered) {
  const ChildResult run = Run({.stdout_path = "/dev/full"});
  EXPECT_EQ(run.status, 255);
  ExpectListFiltered();
  EXPECT_EQ(CopiesIn(dir_.path()), std::vector<std::string>{});
}

TEST_F(StripTest, BrokenPipeGives255AndTheListIsStillFiltered) {
  const ChildResult run = Run({.close_stdout_early = true});
  EXPECT_EQ(run.signal, 0) << "SIGPIPE must not end the run";
  EXPECT_EQ(run.status, 255);
  ExpectListFiltered();
}

TEST_F(StripTest, ClosedStandardDescriptorsTakeNoFileOfTheRun) {
  if (WindowsProgram()) GTEST_SKIP() << "POSIX descriptors";
  const ChildResult run = Run({.close_standard_fds = true});
  // Its message could not be written: no one saw it.
  EXPECT_EQ(run.status, 255);
  ExpectListFiltered();
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"LIST", "korvelan.cfg"}));
}

// Every block and table of the run is static: a run needs little stack,
// as grep does, and a small limit must not crash it halfway.
TEST_F(StripTest, SmallStackIsEnough) {
#if defined(KORVELAN_SANITIZED)
  GTEST_SKIP() << "the sanitizers' own frames need more";
#endif
  if (Emulated() || WindowsProgram()) {
    GTEST_SKIP() << "the emulator's stack is not the program's";
  }
  // Lines longer than a block, a target in one of them, and the list on
  // another file system when there is one, which copies the filtered list.
  const std::string list = "a\r\n" + Repeat('y', 3 * BLOCK_SIZE) + "ABC\r\n" +
                           Repeat('z', 2 * BLOCK_SIZE) + "\r\nb ABC\r\nc";
  const std::string filtered = "a\r\n" + Repeat('z', 2 * BLOCK_SIZE) + "\r\nc";
  const std::string elsewhere = OtherFileSystem(dir_.path());
  Scratch shm(elsewhere.empty() ? dir_.path() : elsewhere);
  for (const std::string& path : {dir_.At("LIST"), shm.At("LIST")}) {
    SCOPED_TRACE(path);
    WriteFile(path, list);
    const ChildResult run = Run({.args = {path}, .stack_limit = 64 * 1024});
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.output, kFinished);
    EXPECT_TRUE(SameBytes(ReadFile(path), filtered));
  }
  EXPECT_EQ(CopiesIn(dir_.path()), std::vector<std::string>{});
  EXPECT_EQ(CopiesIn(shm.path()), std::vector<std::string>{});
}

TEST_F(StripTest, MemoryDoesNotGrowWithTheLine) {
#if defined(KORVELAN_SANITIZED)
  GTEST_SKIP() << "sanitizers change the memory picture";
#endif
  // Written in chunks: a forked child starts with the test's own resident
  // memory, which must stay small for the child's peak to mean anything.
  constexpr std::size_t kChunk = 1 << 20;
  constexpr int kChunks = 32;
  {
    const std::string chunk = Repeat('m', kChunk);
    FILE* list = std::fopen(dir_.At("LIST").c_str(), "wb");
    ASSERT_NE(list, nullptr);
    std::fputs("a\r\n", list);
    for (int i = 0; i < kChunks; ++i)
      std::fwrite(chunk.data(), 1, kChunk, list);
    std::fputs("ABC\r\n", list);
    for (int i = 0; i < kChunks; ++i)
      std::fwrite(chunk.data(), 1, kChunk, list);
    std::fputs("\r\nb\r\n", list);
    ASSERT_EQ(std::fclose(list), 0);
  }
  const ChildResult run = Run();
  EXPECT_EQ(run.output, kFinished);
  EXPECT_TRUE(SameBytes(dir_.Read("LIST"),
                        "a\r\n" + Repeat('m', kChunk * kChunks) + "\r\nb\r\n"));
  if (Emulated()) {
    GTEST_SKIP() << "the peak memory measured is the emulator's, whose "
                    "translated code alone takes more";
  }
  EXPECT_LT(run.max_rss_kb, 8 * 1024) << "two 32 MiB lines went through";
}

// Root passes permission checks, so these run as the user nobody.
class StripAsNobodyTest : public StripTest {
 protected:
  void SetUp() override {
    if (!CanBecomeNobody()) GTEST_SKIP() << "needs root to become nobody";
    if (WindowsProgram()) GTEST_SKIP() << "Wine's prefix is not nobody's";
    StripTest::SetUp();
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0777), 0);
  }
};

TEST_F(StripAsNobodyTest, OwnReadOnlyLeftoverIsRemoved) {
  dir_.Write("strip$$$.abc", "read-only", 0444);
  GiveToNobody(dir_.At("strip$$$.abc"));
  GiveToNobody(dir_.At("LIST"));
  const ChildResult run = Run({.as_nobody = true});
  EXPECT_EQ(run.output, kFinished);
  ExpectListFiltered();
  EXPECT_EQ(CopiesIn(dir_.path()), std::vector<std::string>{});
}

// The copy cannot be given the list's owner or group, and is the runner's:
// the runner's group, which had no access, must not get the list's
// group's.
TEST_F(StripAsNobodyTest, GroupThatCannotBeKeptGetsNoAccess) {
  ASSERT_EQ(::chown(dir_.At("LIST").c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(dir_.At("LIST").c_str(), 0664), 0);
  ASSERT_NE(NobodyGid(), 0u);
  const ChildResult run = Run({.as_nobody = true});
  EXPECT_EQ(run.output, kFinished);
  ExpectListFiltered();
  struct stat st;
  ASSERT_EQ(::stat(dir_.At("LIST").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, NobodyUid());
  EXPECT_EQ(st.st_gid, NobodyGid());
  EXPECT_EQ(st.st_mode & 07777, 0604u);
}

// Where the list's folder may not change, no copy can be made beside the
// list: the run stops before the banner, and nothing is written anywhere.
TEST_F(StripAsNobodyTest, ListDirectoryThatMayNotChangeStopsTheRun) {
  std::vector<std::string> parents = {""};
  const std::string elsewhere = OtherFileSystem(dir_.path());
  if (!elsewhere.empty()) parents.push_back(elsewhere);
  for (const std::string& parent : parents) {
    SCOPED_TRACE(parent.empty() ? "another folder" : parent);
    Scratch other(parent);
    ASSERT_EQ(::chmod(other.path().c_str(), 0755), 0);
    other.Write("LIST", kList, 0666);
    const ChildResult run =
        Run({.args = {other.At("LIST")}, .as_nobody = true});
    EXPECT_EQ(run.output, kTempOpen);
    EXPECT_TRUE(SameBytes(other.Read("LIST"), kList));
    EXPECT_EQ(other.Names(), std::vector<std::string>{"LIST"});
    EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"LIST", "korvelan.cfg"}));
  }
}

// A second name of a file is read only where no one could have made it
// who may not read and write that file (fs.protected_hardlinks): a board
// user's hard link to a file only root may read, made as root makes it
// (the sysctl is global), is neither the target file nor the list of a
// root run; the operator's own hard link in their own folder is. A
// folder's owner may write it whatever its mode, which they may change.
struct HardLink {
  const char* name;
  bool list;            // the link is the list, else the target file
  bool folder_nobodys;  // the folder that holds it is nobody's, else root's
  bool read;
  unsigned folder_mode = 0755;  // set once the link is made
  friend void PrintTo(const HardLink& c, std::ostream* os) { *os << c.name; }
};

// Makes `to` a second name of `from` as the board user (nobody) makes it
// where the system lets them (fs.protected_hardlinks off), else as root
// makes it: true if the board user made it.
bool LinkAsBoardUser(const std::string& from, const std::string& to) {
  const char* const source = from.c_str();
  const char* const name = to.c_str();
  const uid_t uid = NobodyUid();
  const gid_t gid = NobodyGid();
  const pid_t child = ::fork();
  if (child == 0) {
    const bool made = ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 &&
                      ::setuid(uid) == 0 && ::link(source, name) == 0;
    ::_exit(made ? 0 : 1);
  }
  int status = -1;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  EXPECT_EQ(::link(source, name), 0) << to;
  return false;
}

// `made_by_board_user`: whether the board user made their links themself.
void CheckHardLink(const HardLink& c, bool* made_by_board_user = nullptr) {
  Scratch hidden, dir;
  ASSERT_EQ(::chmod(hidden.path().c_str(), 0755), 0);
  const std::string secret = "4711\r\n0815\r\n";
  hidden.Write("SECRET", secret, 0600);
  if (c.folder_nobodys) {
    ASSERT_EQ(::chown(dir.path().c_str(), NobodyUid(), NobodyGid()), 0);
  }
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string link = dir.At(c.list ? "LIST" : "korvelan.cfg");
  if (c.folder_nobodys) {
    const bool made = LinkAsBoardUser(hidden.At("SECRET"), link);
    if (made_by_board_user != nullptr) *made_by_board_user = made;
  } else {
    ASSERT_EQ(::link(hidden.At("SECRET").c_str(), link.c_str()), 0);
  }
  const std::string candidates = "4711\r\n1234\r\n0815\r\n";
  if (c.list) {
    dir.Write("korvelan.cfg", "4711\r\n");
  } else {
    dir.Write("LIST", candidates);
  }
  ASSERT_EQ(::chmod(dir.path().c_str(), c.folder_mode), 0);
  const ChildResult run =
      RunProgram(Program(), {.cwd = dir.path(), .args = {"LIST"}});
  EXPECT_EQ(hidden.Read("SECRET"), secret);
  if (!c.read) {
    EXPECT_EQ(run.output, c.list ? kListOpen : kTargetFileOpen);
    EXPECT_EQ(dir.Read("LIST"), c.list ? secret : candidates);
    struct stat st;
    ASSERT_EQ(::stat(link.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 2u) << "the link stays as it was";
    EXPECT_EQ(CopiesIn(dir.path()), std::vector<std::string>{});
    return;
  }
  EXPECT_EQ(run.output, kFinished);
  EXPECT_EQ(dir.Read("LIST"), c.list ? "0815\r\n" : "1234\r\n");
}

// Why a case of hard links cannot run here, or "".
std::string CannotPlantHardLinks() {
  if (::geteuid() != 0) return "needs root to give a folder away";
  if (WindowsProgram()) return "Windows links only what one may write";
  return "";
}

class HardLinkTest : public ::testing::TestWithParam<HardLink> {};

TEST_P(HardLinkTest, IsReadOnlyWhereItsMakerMayReadAndWriteIt) {
  const std::string why = CannotPlantHardLinks();
  if (!why.empty()) GTEST_SKIP() << why;
  CheckHardLink(GetParam());
}

const HardLink kHardLinks[] = {
    {"BoardUsersTargetFileLinkToRootsFile", false, true, false},
    {"BoardUsersListLinkToRootsFile", true, true, false},
    {"OperatorsOwnTargetFileLink", false, false, true},
    {"OperatorsOwnListLink", true, false, true},
    {"BoardUsersTargetFileLinkInTheirReadOnlyFolder", false, true, false, 0555},
    {"BoardUsersListLinkInTheirReadOnlyFolder", true, true, false, 0555}};

INSTANTIATE_TEST_SUITE_P(Cases, HardLinkTest, ::testing::ValuesIn(kHardLinks),
                         CaseName<HardLink>);

// The cases of planted links, chains and hard links once more with the
// system's own protections off (fs.protected_symlinks and
// fs.protected_hardlinks 0), as some systems have them: the run's own
// judgement is all that keeps a board user from root's files, and the
// board user makes their hard links themself. The sysctls are the
// machine's: CTest runs this alone (RUN_SERIAL), and the shards leave it
// out.
TEST(LinkProtectionOffTest, PlantedLinksStillLeadNowhere) {
  for (const std::string& why : {CannotPlantLinks(), CannotPlantHardLinks()}) {
    if (!why.empty()) GTEST_SKIP() << why;
  }
  const ScopedLinkProtection off(0, 0);
  if (!off.failure().empty()) GTEST_SKIP() << off.failure();
  for (const LinkCase& c : kPlantedLinks) {
    SCOPED_TRACE(c.name);
    CheckPlantedLink(c);
  }
  for (const bool list : {true, false}) {
    SCOPED_TRACE(list ? "a chain as the list" : "a chain as korvelan.cfg");
    CheckChain(list);
  }
  for (const HardLink& c : kHardLinks) {
    SCOPED_TRACE(c.name);
    bool made_by_board_user = false;
    CheckHardLink(c, &made_by_board_user);
    if (c.folder_nobodys) {
      EXPECT_TRUE(made_by_board_user) << "the system forbade it";
    }
  }
}

}  // namespace
}  // namespace korvelan::testing
