// The block filter and the scanner against the plain reference, on many
// generated inputs, through this build's code path.

#include "filter.h"

#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "reference.h"
#include "scan.h"
#include "support.h"

namespace korvelan::testing {
namespace {

// Bytes that make lines, line breaks, CR trouble and target hits likely.
const std::string kAlphabet =
    std::string("ABCab \r\n\x1a\xcd\t", 11) + std::string(1, '\0');
const std::string kTargetAlphabet =
    std::string("ABCab \xcd\t", 8) + std::string(1, '\0');

class Generator {
 public:
  explicit Generator(unsigned seed) : random_(seed) {}

  std::size_t Uniform(std::size_t low, std::size_t high) {
    return std::uniform_int_distribution<std::size_t>(low, high)(random_);
  }

  // A line body of `length` bytes; CRs and Ctrl-Z only now and then.
  std::string Body(std::size_t length, const std::string& letters) {
    std::string body;
    for (std::size_t i = 0; i < length; ++i) {
      char c = letters[Uniform(0, letters.size() - 1)];
      if ((c == '\r' || c == '\x1a' || c == '\n') && Uniform(0, 30) != 0) {
        c = 'a';
      }
      body += c;
    }
    return body;
  }

  std::vector<std::string> Targets() {
    std::vector<std::string> targets;
    const std::size_t count =
        Uniform(0, 3) == 0 ? Uniform(0, 20) : Uniform(1, 6);
    for (std::size_t i = 0; i < count; ++i) {
      std::string target =
          Body(Uniform(1, Uniform(0, 3) == 0 ? 19 : 4), kTargetAlphabet);
      // Prefixes and overlaps of one another.
      if (!targets.empty() && Uniform(0, 3) == 0) {
        const std::string& other = targets[Uniform(0, targets.size() - 1)];
        target = other.substr(0, Uniform(1, other.size())) + target;
        target.resize(std::min<std::size_t>(target.size(), 19));
      }
      targets.push_back(target);
    }
    return targets;
  }

  // A list of lines of every kind, some near or beyond a block's size, with
  // targets planted at block borders.
  std::string List(const std::vector<std::string>& targets) {
    std::string list;
    const std::size_t lines = Uniform(0, 400);
    for (std::size_t i = 0; i < lines; ++i) {
      std::size_t length = Uniform(0, 120);
      switch (Uniform(0, 100)) {
        case 0:
          length = Uniform(BLOCK_SIZE - 40, BLOCK_SIZE + 40);
          break;
        case 1:
          length = Uniform(0, 3 * BLOCK_SIZE);
          break;
        case 2:
          length = Uniform(300, 5000);
          break;
        default:
          break;
      }
      list += Body(length, kAlphabet);
      if (!targets.empty() && Uniform(0, 6) == 0) {
        // Put a target where a block border falls, or anywhere.
        const std::string& target = targets[Uniform(0, targets.size() - 1)];
        const std::size_t border =
            (list.size() / BLOCK_SIZE + 1) * BLOCK_SIZE - Uniform(0, 20);
        if (border > list.size() && border - list.size() < 200) {
          list += Body(border - list.size(), "Bb ");
        }
        list += target;
      }
      switch (Uniform(0, 9)) {
        case 0:
          list += "\n";
          break;
        case 1:
          list += "\r\r\n";
          break;
        case 2:
          break;  // runs on into the next line
        default:
          list += "\r\n";
          break;
      }
    }
    if (Uniform(0, 8) == 0)
      list += "\x1a" + Body(Uniform(0, 3 * BLOCK_SIZE), kAlphabet);
    return list;
  }

 private:
  std::mt19937 random_;
};

// Runs FilterList on `list`, reading at most `read_limit` bytes a call (0:
// as many as asked), into a file; returns the file's bytes.
std::string Filter(const std::string& list,
                   const std::vector<std::string>& targets,
                   std::size_t read_limit, FilterStatus* status) {
  Scratch dir;
  dir.Write("LIST", list);
  TargetTable table;
  for (const std::string& target : targets) table.Add(target);
  const int in = ::open(dir.At("LIST").c_str(), O_RDONLY);
  const int out = ::open(dir.At("OUT").c_str(), O_RDWR | O_CREAT, 0600);
  EXPECT_GE(in, 0);
  EXPECT_GE(out, 0);
  FaultHost host;
  host.keep_log = false;
  host.decide = [&](const Record&, std::size_t) {
    return Action{0, read_limit};
  };
  std::vector<char> block(BLOCK_SIZE);
  TextWriter writer(host, out, block, Buffering::kFull);
  *status = FilterList(host, in, table, writer);
  EXPECT_TRUE(writer.Flush());
  ::close(in);
  ::close(out);
  return dir.Read("OUT");
}

TEST(FilterTest, MatchesTheReferenceOnGeneratedLists) {
  for (unsigned seed = 0; seed < 300; ++seed) {
    Generator generate(seed);
    const std::vector<std::string> targets = generate.Targets();
    const std::string list = generate.List(targets);
    // Short reads put block borders anywhere, down to between every byte.
    std::size_t limit = 0;
    if (seed % 3 == 1) limit = generate.Uniform(1, 3 * BLOCK_SIZE / 2);
    if (seed % 3 == 2) {
      limit = list.size() < 100000 ? generate.Uniform(1, 4)
                                   : generate.Uniform(100, 5000);
    }
    FilterStatus status;
    const std::string got = Filter(list, targets, limit, &status);
    EXPECT_EQ(status, FilterStatus::kDone);
    if (got != ReferenceFilter(list, targets)) {
      ADD_FAILURE() << "seed " << seed << ": " << list.size() << " bytes, "
                    << targets.size() << " targets, reads of " << limit;
      return;  // one seed to debug is enough
    }
  }
}

struct FilterCase {
  const char* name;
  std::string list;
  std::vector<std::string> targets;
};

class FilterCaseTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterCaseTest, MatchesTheReference) {
  const FilterCase& c = GetParam();
  for (std::size_t limit :
       {std::size_t{0}, std::size_t{1000}, std::size_t{1}}) {
    if (limit == 1 && c.list.size() > 300000) continue;
    FilterStatus status;
    const std::string got = Filter(c.list, c.targets, limit, &status);
    EXPECT_EQ(status, FilterStatus::kDone);
    EXPECT_TRUE(got == ReferenceFilter(c.list, c.targets))
        << "reads of " << limit << ": got " << got.size() << " bytes";
  }
}

const std::string kLong = Repeat('x', 3 * BLOCK_SIZE + 7);

INSTANTIATE_TEST_SUITE_P(
    Cases, FilterCaseTest,
    ::testing::Values(
        FilterCase{"Empty", "", {"A"}},
        FilterCase{"NoTargets", "a\nb\r\nc\rd", {}},
        FilterCase{"LongLineKept", "a\r\n" + kLong + "\r\nb", {"ABC"}},
        FilterCase{
            "TargetAtTheEndOfALongLine", "a\r\n" + kLong + "ABC\r\nb", {"ABC"}},
        FilterCase{
            "TargetAcrossASpillBorder",
            "a\r\n" + Repeat('x', BLOCK_SIZE + 1) + "ABC" + kLong + "\r\nb\r\n",
            {"ABC"}},
        FilterCase{"CrAtASpillBorder",
                   Repeat('x', 2 * BLOCK_SIZE - 1) + "\r\nA\rB\r\n",
                   {"AB"}},
        FilterCase{"CrAcrossASpillBorderJoinsATarget",
                   Repeat('x', 2 * BLOCK_SIZE - 2) + "A\rBC" + kLong,
                   {"ABC"}},
        FilterCase{"TargetOneByteIntoTheNextBlock",
                   Repeat('x', 2 * BLOCK_SIZE - 1) + "ABC" + kLong + "\r\nb",
                   {"ABC"}},
        FilterCase{"TargetTwoBytesIntoTheNextBlock",
                   Repeat('x', 2 * BLOCK_SIZE - 2) + "ABC" + kLong + "\r\nb",
                   {"ABC"}},
        FilterCase{"BareEmptyLineAfterCrLf", "a\r\n\n\r\n\nb\r\n\n", {"Z"}},
        FilterCase{"LongDroppedLineBeforeCtrlZ",
                   "keep\r\n" + kLong + "ABC" + kLong +
                       "\x1a"
                       "tail",
                   {"ABC"}},
        FilterCase{"PureBlocks",
                   [] {
                     std::string list;
                     for (int i = 0; i < 5000; ++i) {
                       list += "FILE" + std::to_string(i) +
                               (i % 7 == 0 ? ".ZIP  DOOM demo\r\n"
                                           : ".ARJ  a utility\r\n");
                     }
                     return list;
                   }(),
                   {"DOOM", "ARJ  a utility 9"}},
        FilterCase{"LfOnlyWithStrayCrs",
                   [] {
                     std::string list;
                     for (int i = 0; i < 5000; ++i) {
                       list += "line " + std::to_string(i) +
                               (i % 11 == 0 ? " \rA\rBC\n" : " ok\n");
                     }
                     return list;
                   }(),
                   {"ABC"}}),
    [](const ::testing::TestParamInfo<FilterCase>& info) {
      return info.param.name;
    });

TEST(FilterTest, ReadErrorIsReported) {
  Scratch dir;
  dir.Write("LIST", Repeat('a', 3 * BLOCK_SIZE));
  const int in = ::open(dir.At("LIST").c_str(), O_RDONLY);
  const int out = ::open(dir.At("OUT").c_str(), O_RDWR | O_CREAT, 0600);
  FaultHost host;
  int reads = 0;
  host.decide = [&](const Record& record, std::size_t) {
    return Action{record.call == Call::kRead && ++reads == 2 ? EIO : 0, 0};
  };
  std::vector<char> block(BLOCK_SIZE);
  TextWriter writer(host, out, block, Buffering::kFull);
  TargetTable table;
  EXPECT_EQ(FilterList(host, in, table, writer), FilterStatus::kReadError);
  ::close(in);
  ::close(out);
}

TEST(ScannerTest, MatchesBytesExactlyAnywhere) {
  TargetTable table;
  const TargetScanner empty(table);
  std::string text = "anything" + std::string(SCAN_SLACK, '\0');
  EXPECT_EQ(empty.Find(text.data(), 8), 8u) << "an empty table finds nothing";
  table.Add("ABC");
  table.Add(std::string_view("N\0L", 3));
  table.Add("\xe9t\xe9");
  const TargetScanner scanner(table);
  struct {
    std::string text;
    std::size_t found;  // the text's size: not found
  } const cases[] = {
      {"xABCx", 1},
      {"ABC", 0},
      {"abc", 3},
      {"A BC", 4},
      {"zzzAB", 5},  // a target that would run past the end does not count
      {std::string("N\0L", 3), 0},
      {"NL", 2},
      {"caf\xe9t\xe9!", 3},
      {"", 0},
  };
  for (const auto& c : cases) {
    const std::string padded = c.text + std::string(SCAN_SLACK, 'C');
    EXPECT_EQ(scanner.Find(padded.data(), c.text.size()), c.found)
        << ::testing::PrintToString(c.text);
  }
}

// The scanner's answer is the first position at which a target fits.
TEST(ScannerTest, FindsTheFirstTargetLikeTheNaiveSearch) {
  for (unsigned seed = 0; seed < 3000; ++seed) {
    Generator generate(seed);
    const std::vector<std::string> targets = generate.Targets();
    TargetTable table;
    for (const std::string& target : targets) table.Add(target);
    const TargetScanner scanner(table);
    std::string text = generate.Body(generate.Uniform(0, 300), kTargetAlphabet);
    const std::size_t size = text.size();
    // Slack that could complete a target: it must not count.
    text += generate.Body(SCAN_SLACK, kTargetAlphabet);
    ASSERT_EQ(scanner.Find(text.data(), size),
              NaiveFind(std::string_view(text.data(), size), targets))
        << "seed " << seed;
  }
}

}  // namespace
}  // namespace korvelan::testing
