#include "targets.h"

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
  LoadStatus status;
  std::vector<std::string> targets;  // when loaded
};

std::string Lines(int first, int count) {
  std::string text;
  for (int i = first; i < first + count; ++i) {
    text += "T" + std::to_string(i) + "\r\n";
  }
  return text;
}

std::vector<std::string> Names(int first, int count) {
  std::vector<std::string> names;
  for (int i = first; i < first + count; ++i) {
    names.push_back("T" + std::to_string(i));
  }
  return names;
}

const std::string k19(19, 'n');

class LoadTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadTest, Loads) {
  const LoadCase& c = GetParam();
  Scratch scratch;
  scratch.Write("cfg", c.text);
  Host& host = RealHost();
  const int fd = host.Open(HERE, scratch.At("cfg").c_str(), kOpenRead);
  ASSERT_GE(fd, 0);
  std::vector<char> block(BLOCK_SIZE);
  TextReader reader(host, fd, block);
  TargetTable table;
  EXPECT_EQ(LoadTargets(reader, &table), c.status);
  (void)host.Close(fd);
  if (c.status != LoadStatus::kLoaded) return;
  std::vector<std::string> loaded;
  for (std::size_t i = 0; i < table.count(); ++i) {
    loaded.emplace_back(table.target(i));
  }
  EXPECT_EQ(loaded, c.targets);
}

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
  void Target(int line, std::string_view text, LoadStatus status) override {
    events.push_back(std::to_string(line) + " " + std::string(text) + " " +
                     std::to_string(static_cast<int>(status)));
  }
  void Ignored(int line) override {
    events.push_back(std::to_string(line) + " ignored");
  }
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
  EXPECT_EQ(RealHost().Lseek(fd, 0, SEEK_CUR), c.offset);
  (void)RealHost().Close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, ByteOrderMarkTest,
    ::testing::Values(MarkCase{"None", "ABC\r\n", ByteOrderMark::kNone, 0},
                      MarkCase{"Empty", "", ByteOrderMark::kNone, 0},
                      MarkCase{"Utf8",
                               "\xef\xbb\xbf"
                               "ABC",
                               ByteOrderMark::kUtf8, 3},
                      MarkCase{"Utf16LittleEndian",
                               std::string("\xff\xfe"
                                           "A\0",
                                           4),
                               ByteOrderMark::kUtf16, 0},
                      MarkCase{"Utf16BigEndian", std::string("\xfe\xff\0A", 4),
                               ByteOrderMark::kUtf16, 0},
                      MarkCase{"OneByteOfAMark", "\xff", ByteOrderMark::kNone,
                               0}),
    testing::CaseName<MarkCase>);

TEST(LoadTargetsTest, ReadErrorEndsLoading) {
  Scratch scratch;
  scratch.Write("cfg", Lines(1, 3));
  const int fd = RealHost().Open(HERE, scratch.At("cfg").c_str(), kOpenRead);
  ASSERT_GE(fd, 0);
  FaultHost host;
  host.decide = testing::FailNthRead(2, 1);  // the first brings one byte
  std::vector<char> block(BLOCK_SIZE);
  TextReader reader(host, fd, block);
  TargetTable table;
  EXPECT_EQ(LoadTargets(reader, &table), LoadStatus::kError);
  (void)RealHost().Close(fd);
}

TEST(TargetTableTest, KeepsTargetsAndTheLongest) {
  TargetTable table;
  EXPECT_EQ(table.longest(), 0u);
  table.Add("ABC");
  table.Add(std::string_view("N\0L", 3));
  table.Add(std::string(19, 'x'));
  ASSERT_EQ(table.count(), 3u);
  EXPECT_EQ(table.target(1), std::string_view("N\0L", 3));
  EXPECT_EQ(table.longest(), 19u);
}

}  // namespace
}  // namespace korvelan
