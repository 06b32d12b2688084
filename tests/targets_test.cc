/*
 * Checks how a target file becomes a TargetTable, one layer at a time: LoadTargets over a
 * TextReader, SkipByteOrderMark on a bare descriptor, and LoadTargetFile, which does the whole job
 * by file name. The parameterized tests take their cases from tables: a case writes its bytes to a
 * file in a Scratch directory and states the status and the contents to expect. RealHost serves
 * where files simply work, FaultHost where a call has to fail or the log of calls is needed. A
 * refusal can leave earlier targets in the table, so status and contents are judged separately.
 */
#include "targets.h"

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"
#include "support.h"

namespace korvelan {
namespace {

using testing::Action;
using testing::Call;
using testing::FaultHost;
using testing::RealHost;
using testing::Record;
using testing::Scratch;

struct LoadCase {
  const char* name;
  std::string text;  // the target file
  // For any status but kLoaded the list of targets below stays empty, and the test does not look
  // at the table.
  LoadStatus status;
  std::vector<std::string> targets;  // when loaded
};

// Lines(1, 2) gives "T1\r\nT2\r\n". The numbers tell in a failed comparison which lines were
// loaded and which were not.
std::string Lines(int first, int count) {
  std::string text;
  for (int i = first; i < first + count; ++i) {
    text += "T" + std::to_string(i) + "\r\n";
  }
  return text;
}

// What Lines() with the same arguments should load, without the line breaks. Lines(1, 25) set
// against Names(1, 20) therefore says that the last five lines are left out.
std::vector<std::string> Names(int first, int count) {
  std::vector<std::string> names;
  for (int i = first; i < first + count; ++i) {
    names.push_back("T" + std::to_string(i));
  }
  return names;
}

// The longest target that fits. The cases add one character to it to get kTooLong, or a line
// break, a Ctrl-Z or the end of the file to show that none of these counts towards the length.
const std::string k19(19, 'n');

class LoadTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadTest, Loads) {
  const LoadCase& c = GetParam();
  Scratch scratch;
  scratch.Write("cfg", c.text);
  Host& host = RealHost();
  const int fd = host.Open(HERE, scratch.At("cfg").c_str(), kOpenRead);
  ASSERT_GE(fd, 0);
  // Declared before the reader that is given it, so that it is destroyed after the reader.
  std::vector<char> block(BLOCK_SIZE);
  TextReader reader(host, fd, block);
  TargetTable table;
  // A wrong status does not end the test here, so the descriptor is still closed below.
  EXPECT_EQ(LoadTargets(reader, &table), c.status);
  (void)host.Close(fd);
  // After a refusal the table may hold the lines that came before it, which these cases do not
  // describe.
  if (c.status != LoadStatus::kLoaded) return;
  std::vector<std::string> loaded;
  for (std::size_t i = 0; i < table.count(); ++i) {
    loaded.emplace_back(table.target(i));
  }
  EXPECT_EQ(loaded, c.targets);
}

// The cases stand on both sides of each limit: 19 characters load and 20 are refused, 20 targets
// load and a 21st is left out. The case with blank lines names T1 to T22 and still ends at T20, so
// empty lines use up no place. A text with a NUL inside is given its length, 7 bytes for tab, A,
// 0xff, NUL, B, CR and LF, because the literal alone would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadTest,
    ::testing::Values(
        LoadCase{"EmptyFileLoadsNothing", "", LoadStatus::kLoaded, {}},
        LoadCase{"CrLfLineLoadsWithoutCrOrLf",
                 "ABC\r\n",
                 LoadStatus::kLoaded,
                 {"ABC"}},
        LoadCase{"LastLineWithoutLineBreakLoadsWhole",
                 "ABC\nXYZ",
                 LoadStatus::kLoaded,
                 {"ABC", "XYZ"}},
        LoadCase{"SpacesBelongToTheTarget",
                 "  ABC \r\n",
                 LoadStatus::kLoaded,
                 {"  ABC "}},
        LoadCase{"LetterCaseIsKept",
                 "abc\nAbC\n",
                 LoadStatus::kLoaded,
                 {"abc", "AbC"}},
        LoadCase{"TabsAndHighBytesAndNulKept",
                 std::string("\tA\xff\0B\r\n", 7),
                 LoadStatus::kLoaded,
                 {std::string("\tA\xff\0B", 5)}},
        LoadCase{"TwentyFiveLinesLoadTheFirstTwenty", Lines(1, 25),
                 LoadStatus::kLoaded, Names(1, 20)},
        LoadCase{"BlankLinesLoadNothingAndDoNotCount",
                 "\r\n\n" + Lines(1, 10) + "\r\n\r\n" + Lines(11, 12),
                 LoadStatus::kLoaded, Names(1, 20)},
        LoadCase{"CtrlZEndsTheTargets",
                 "ONE\r\nTW\x1aO\r\nTHREE\r\n",
                 LoadStatus::kLoaded,
                 {"ONE", "TW"}},
        LoadCase{"NineteenCharactersFit",
                 k19 + "\r\nB\r\n",
                 LoadStatus::kLoaded,
                 {k19, "B"}},
        LoadCase{"NineteenCharactersLastLineFits",
                 "A\n" + k19,
                 LoadStatus::kLoaded,
                 {"A", k19}},
        LoadCase{"NineteenThenCtrlZFits",
                 k19 + "\x1a"
                       "more",
                 LoadStatus::kLoaded,
                 {k19}},
        LoadCase{"TwentyCharactersAreTooLong",
                 "A\n" + k19 + "x\n",
                 LoadStatus::kTooLong,
                 {}},
        LoadCase{"TooLongLastLineWithoutLineBreak",
                 k19 + "xyz",
                 LoadStatus::kTooLong,
                 {}},
        LoadCase{"LongLineBeyondTheTwentiethIsIgnored",
                 Lines(1, 20) + std::string(30, 'L') + "\n",
                 LoadStatus::kLoaded, Names(1, 20)},
        LoadCase{"LongTwentiethLineIsTooLong",
                 Lines(1, 19) + std::string(30, 'L') + "\n",
                 LoadStatus::kTooLong,
                 {}},
        LoadCase{"OnlySpacesAreRefused",
                 "ABC\r\n \r\nDEF\r\n",
                 LoadStatus::kBlank,
                 {}},
        LoadCase{
            "OnlySpacesAndTabsAreRefused", "\t \t", LoadStatus::kBlank, {}},
        LoadCase{"OnlySpacesBeyondTheTwentiethAreIgnored",
                 Lines(1, 20) + "   \r\n", LoadStatus::kLoaded, Names(1, 20)}),
    testing::CaseName<LoadCase>);

// A watcher hears of every line: loaded, refused, and where the lines that
// are ignored begin; loading goes on past a refusal, which it returns.
class Heard : public TargetWatcher {
 public:
  // Joins line, text and the number of the status with single spaces, so one comparison covers
  // what was told and in which order.
  void Target(int line, std::string_view text, LoadStatus status) override {
    events.push_back(std::to_string(line) + " " + std::string(text) + " " +
                     std::to_string(static_cast<int>(status)));
  }
  void Ignored(int line) override {
    events.push_back(std::to_string(line) + " ignored");
  }
  // Both kinds of event share this list, which shows that Ignored() comes after the last target
  // and not among them.
  std::vector<std::string> events;
};

TEST(LoadTargetsTest, WatcherHearsOfEveryLine) {
  Scratch scratch;
  std::string text = "ONE\r\n\r\n" + k19 + "xx\r\n  \r\n";
  for (int i = 2; i <= 20; ++i) text += "T" + std::to_string(i) + "\r\n";
  text += "\r\nLATE\r\nLATER\r\n";
  scratch.Write("cfg", text);
  const int fd = RealHost().Open(HERE, scratch.At("cfg").c_str(), kOpenRead);
  ASSERT_GE(fd, 0);
  std::vector<char> block(BLOCK_SIZE);
  TextReader reader(RealHost(), fd, block);
  TargetTable table;
  Heard heard;
  EXPECT_EQ(LoadTargets(reader, &table, &heard), LoadStatus::kTooLong);
  (void)RealHost().Close(fd);
  const auto loaded = std::to_string(static_cast<int>(LoadStatus::kLoaded));
  std::vector<std::string> expected = {
      "1 ONE " + loaded,
      "3 " + k19 + " " + std::to_string(static_cast<int>(LoadStatus::kTooLong)),
      "4    " + std::to_string(static_cast<int>(LoadStatus::kBlank))};
  for (int i = 2; i <= 20; ++i) {
    expected.push_back(std::to_string(i + 3) + " T" + std::to_string(i) + " " +
                       loaded);
  }
  expected.push_back("25 ignored");
  EXPECT_EQ(heard.events, expected);
  EXPECT_EQ(table.count(), MAX_TARGETS);
}

// The start of the target file: a UTF-8 byte-order mark is skipped, a
// UTF-16 one, either way round, tells that the file is no text to read.
struct MarkCase {
  const char* name;
  std::string start;
  ByteOrderMark mark;
  std::int64_t offset;  // where reading goes on
};

class ByteOrderMarkTest : public ::testing::TestWithParam<MarkCase> {};

TEST_P(ByteOrderMarkTest, IsTold) {
  const MarkCase& c = GetParam();
  Scratch scratch;
  scratch.Write("cfg", c.start);
  const int fd = RealHost().Open(HERE, scratch.At("cfg").c_str(), kOpenRead);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(SkipByteOrderMark(RealHost(), fd), c.mark);
  // Seeking by 0 from the current position moves nothing and returns the offset: 3 behind a UTF-8
  // mark, 0 where nothing was skipped.
  EXPECT_EQ(RealHost().Lseek(fd, 0, SEEK_CUR), c.offset);
  (void)RealHost().Close(fd);
}

// The literals are split after a mark because a letter such as A would be read as one more hex
// digit of the escape before it. A lone 0xff is no mark: it counts as text, and reading starts at
// 0 with that byte.
INSTANTIATE_TEST_SUITE_P(
    Starts, ByteOrderMarkTest,
    ::testing::Values(MarkCase{"None", "ABC\r\n", ByteOrderMark::kText, 0},
                      MarkCase{"Empty", "", ByteOrderMark::kText, 0},
                      MarkCase{"Utf8",
                               "\xef\xbb\xbf"
                               "ABC",
                               ByteOrderMark::kText, 3},
                      MarkCase{"Utf16LittleEndian",
                               std::string("\xff\xfe"
                                           "A\0",
                                           4),
                               ByteOrderMark::kUtf16, 0},
                      MarkCase{"Utf16BigEndian", std::string("\xfe\xff\0A", 4),
                               ByteOrderMark::kUtf16, 0},
                      MarkCase{"OneByteOfAMark", "\xff", ByteOrderMark::kText,
                               0}),
    testing::CaseName<MarkCase>);

TEST(LoadTargetsTest, ReadErrorEndsLoading) {
  Scratch scratch;
  scratch.Write("cfg", Lines(1, 3));
  const int fd = RealHost().Open(HERE, scratch.At("cfg").c_str(), kOpenRead);
  ASSERT_GE(fd, 0);
  FaultHost host;
  // The second read fails when only the T of T1 has arrived, so the error strikes inside a line
  // and must not pass for the end of the file.
  host.decide = testing::FailNthRead(2, 1);  // the first brings one byte
  std::vector<char> block(BLOCK_SIZE);
  TextReader reader(host, fd, block);
  TargetTable table;
  EXPECT_EQ(LoadTargets(reader, &table), LoadStatus::kError);
  (void)RealHost().Close(fd);
}

#if defined(_WIN32)
constexpr bool kIgnoresCase = true;
#else
constexpr bool kIgnoresCase = false;
#endif

// The target file of the current directory, loaded as a run and the
// preview load it: what stops a run, in the run's order, with every
// descriptor it opened closed again on every path.
struct TargetFileCase {
  const char* name;
  std::string file_name;  // "": no target file
  std::string text;
  bool is_the_list;  // the list is given as the target file
  Call fail;         // fails the first such call with EIO (kClock: none)
  TargetFileStatus status;
  // Targets in the table afterwards, for failures too: "A\r\n \r\n" is refused at its second line
  // with A already loaded, which makes 1.
  std::size_t loaded;
  // GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw
  // bytes of the struct.
  friend void PrintTo(const TargetFileCase& c, std::ostream* os) {
    *os << c.name;
  }
};

class LoadTargetFileTest : public ::testing::TestWithParam<TargetFileCase> {};

TEST_P(LoadTargetFileTest, SaysWhatStopsARunAndClosesWhatItOpened) {
  const TargetFileCase& c = GetParam();
  Scratch scratch;
  scratch.Write("LIST", "a line\r\n");
  if (!c.file_name.empty()) scratch.Write(c.file_name, c.text);
  const std::string list_name = c.is_the_list ? c.file_name : "LIST";
  FileStatus list;
  // Asked of RealHost, so this call is neither made to fail nor logged. In the case IsTheList it
  // describes korvelan.cfg itself.
  ASSERT_EQ(RealHost().Stat(HERE, scratch.At(list_name).c_str(), &list), 0);
  FaultHost host;
  bool failed = false;
  host.decide = [&](const Record& r, std::size_t) {
    if (failed || r.call != c.fail) return Action{};
    // The close to fail is that of the file read, which a reopen made.
    if (r.call == Call::kClose &&
        std::none_of(host.log.begin(), host.log.end(), [&](const Record& e) {
          return e.call == Call::kReopen && e.made == r.fd;
        })) {
      return Action{};
    }
    // Set once, so that at most one call fails and what follows, such as closing the descriptors,
    // works again.
    failed = true;
    return Action{EIO, 0};
  };
  std::vector<char> block(BLOCK_SIZE);
  TargetTable table;
  TargetFile file;
  TargetFileStatus status;
  {
    // LoadTargetFile is given no directory and looks in the current one, so the call runs inside
    // the scratch directory; the braces end the change before the checks.
    testing::ScopedChdir in(scratch.path());
    status = LoadTargetFile(host, list, block, &table, nullptr, &file);
  }
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(table.count(), c.loaded);
  if (status == TargetFileStatus::kReadError) {
    EXPECT_EQ(file.error, EIO);
  }
  // Windows' file systems open a name in another letter case as it is.
  const std::string name = file.name.data();
  const bool opened_as_asked = name == "korvelan.cfg";
  EXPECT_TRUE(name == (c.file_name.empty() ? "korvelan.cfg" : c.file_name) ||
              (kIgnoresCase && opened_as_asked))
      << name;
  // Replays the log: an open adds its descriptor, a reopen the one it made, and a close takes its
  // descriptor out even if that close was made to fail. What remains was never closed.
  std::set<int> open;
  for (const Record& r : host.log) {
    if (r.call == Call::kOpen && !r.failed) open.insert(r.fd);
    if (r.call == Call::kReopen && !r.failed) open.insert(r.made);
    if (r.call == Call::kClose) open.erase(r.fd);
  }
  EXPECT_TRUE(open.empty()) << "a descriptor is left open";
}

// The call that fails picks the stage: kPread hits the look at the byte-order mark, kRead the
// lines, and kClose comes when A is already loaded, hence the count of 1 with kReadError.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadTargetFileTest,
    ::testing::Values(
        TargetFileCase{"Loaded", "korvelan.cfg", "A\r\nB\r\n", false,
                       Call::kClock, TargetFileStatus::kLoaded, 2},
        TargetFileCase{"InCapitals", "KORVELAN.CFG", "A\r\n", false,
                       Call::kClock, TargetFileStatus::kLoaded, 1},
        TargetFileCase{"Missing", "", "", false, Call::kClock,
                       TargetFileStatus::kNotOpened, 0},
        // Refused first, whatever its lines hold.
        TargetFileCase{"IsTheList", "korvelan.cfg",
                       std::string("\xff\xfe", 2) + std::string(30, 'x'), true,
                       Call::kClock, TargetFileStatus::kIsTheList, 0},
        TargetFileCase{"Utf16", "korvelan.cfg",
                       std::string("\xff\xfe"
                                   "A\0",
                                   4),
                       false, Call::kClock, TargetFileStatus::kUtf16, 0},
        TargetFileCase{"TooLong", "korvelan.cfg", std::string(20, 'x'), false,
                       Call::kClock, TargetFileStatus::kTooLong, 0},
        TargetFileCase{"Blank", "korvelan.cfg", "A\r\n \r\n", false,
                       Call::kClock, TargetFileStatus::kBlank, 1},
        TargetFileCase{"MarkUnreadable", "korvelan.cfg", "A\r\n", false,
                       Call::kPread, TargetFileStatus::kReadError, 0},
        TargetFileCase{"LinesUnreadable", "korvelan.cfg", "A\r\n", false,
                       Call::kRead, TargetFileStatus::kReadError, 0},
        TargetFileCase{"CloseFails", "korvelan.cfg", "A\r\n", false,
                       Call::kClose, TargetFileStatus::kReadError, 1}),
    testing::CaseName<TargetFileCase>);

TEST(TargetTableTest, KeepsTargetsAndTheLongest) {
  TargetTable table;
  EXPECT_EQ(table.longest(), 0u);
  table.Add("ABC");
  // The length is given because the view would otherwise end at the NUL; the table has to keep all
  // 3 bytes.
  table.Add(std::string_view("N\0L", 3));
  table.Add(std::string(19, 'x'));
  ASSERT_EQ(table.count(), 3u);
  EXPECT_EQ(table.target(1), std::string_view("N\0L", 3));
  EXPECT_EQ(table.longest(), 19u);
}

}  // namespace
}  // namespace korvelan
