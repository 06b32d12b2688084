// The block filter and the scanner against the plain reference, on many
// generated inputs, through this build's code path.

#include "filter.h"

#include <random>
#include <string>
#include <vector>

#include "filter_list.h"
#include "generator.h"
#include "gtest/gtest.h"
#include "reference.h"
#include "support.h"

namespace korvelan::testing {
namespace {

// Runs FilterList on `list`, reading at most `read_limit` bytes a call (0:
// as many as asked), into a file, with the output held back while it is
// the list's own if `hold_back`; returns the output: the file's bytes, or
// the list itself where the output was held back to the end, which it
// must have been exactly where the output is the list itself (unchanged).
std::string Filter(const std::string& list,
                   const std::vector<std::string>& targets,
                   std::size_t read_limit, FilterStatus* status,
                   bool hold_back = false, Counts* counts = nullptr) {
  Scratch dir;
  dir.Write("LIST", list);
  TargetTable table;
  for (const std::string& target : targets) table.Add(target);
  Host& real = RealHost();
  const int in = real.Open(HERE, dir.At("LIST").c_str(), kOpenRead);
  const int out =
      real.Open(HERE, dir.At("OUT").c_str(), kOpenReadWrite | kOpenCreateNew);
  EXPECT_GE(in, 0);
  EXPECT_GE(out, 0);
  FaultHost host;
  host.keep_log = false;
  host.decide = [&](const Record&, std::size_t) {
    return Action{0, read_limit};
  };
  std::vector<char> block(BLOCK_SIZE);
  CopyWriter writer(host, out, block, hold_back ? in : -1);
  FilterCounts counted;
  *status = FilterList(host, in, table, writer, &counted);
  if (counts != nullptr) {
    *counts = {counted.lines, counted.dropped_lines, counted.dropped_bytes};
  }
  EXPECT_TRUE(writer.Flush());
  (void)real.Close(in);
  (void)real.Close(out);
  const bool unchanged = ReferenceFilter(list, targets) == list;
  EXPECT_EQ(counted.unchanged, unchanged);
  if (hold_back) {
    EXPECT_EQ(writer.holding(), unchanged)
        << (unchanged ? "the list itself was written" : "nothing was written");
  }
  if (!writer.holding()) return dir.Read("OUT");
  EXPECT_EQ(dir.Read("OUT"), "") << "written while held back";
  EXPECT_EQ(writer.position(), static_cast<std::int64_t>(list.size()));
  return list;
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
    Counts counts;
    const std::string got =
        Filter(list, targets, limit, &status, seed % 2, &counts);
    EXPECT_NE(status, FilterStatus::kReadError);
    EXPECT_NE(status, FilterStatus::kWriteError);
    if (got != ReferenceFilter(list, targets)) {
      ADD_FAILURE() << "seed " << seed << ": " << list.size() << " bytes, "
                    << targets.size() << " targets, reads of " << limit;
      return;  // one seed to debug is enough
    }
    // What the run tells the operator it removed.
    if (counts != ReferenceCounts(list, targets)) {
      EXPECT_EQ(counts, ReferenceCounts(list, targets))
          << "seed " << seed << ": " << list.size() << " bytes, "
          << targets.size() << " targets, reads of " << limit;
      return;
    }
  }
}

// Lists on which the scanner switches to its automaton and back, inside a
// block and across blocks, with lines of every length.
TEST(FilterTest, MatchesTheReferenceOnHostileLists) {
  for (unsigned seed = 0; seed < 40; ++seed) {
    Generator generate(seed);
    const std::vector<std::string> targets = generate.HostileTargets();
    const std::string list =
        generate.HostileText(targets, generate.Uniform(1, 1500 * 1024));
    const std::size_t limit =
        seed % 2 == 0 ? 0 : generate.Uniform(100, 3 * BLOCK_SIZE / 2);
    FilterStatus status;
    Counts counts;
    const std::string got =
        Filter(list, targets, limit, &status, seed % 4 < 2, &counts);
    EXPECT_NE(status, FilterStatus::kReadError);
    EXPECT_NE(status, FilterStatus::kWriteError);
    ASSERT_TRUE(SameBytes(got, ReferenceFilter(list, targets)))
        << "seed " << seed << ": " << targets.size() << " targets, reads of "
        << limit;
    ASSERT_EQ(counts, ReferenceCounts(list, targets)) << "seed " << seed;
  }
}

// A case holds no expected output; the reference works it out from the list and the targets.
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
    for (const bool hold_back : {false, true}) {
      FilterStatus status;
      Counts counts;
      const std::string got =
          Filter(c.list, c.targets, limit, &status, hold_back, &counts);
      EXPECT_NE(status, FilterStatus::kReadError);
      EXPECT_NE(status, FilterStatus::kWriteError);
      EXPECT_TRUE(SameBytes(got, ReferenceFilter(c.list, c.targets)))
          << "reads of " << limit << (hold_back ? ", held back" : "");
      EXPECT_EQ(counts, ReferenceCounts(c.list, c.targets))
          << "reads of " << limit << (hold_back ? ", held back" : "");
    }
  }
}

// The odd 7 bytes keep the end of the run off a multiple of the block size.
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
        // The CR of a CR LF last in a block of a long line: the list stays
        // its own output (Filter checks unchanged against the reference).
        FilterCase{"CrLfAcrossASpillBorderKeepsTheListItsOwn",
                   Repeat('x', 2 * BLOCK_SIZE - 1) + "\r\ny\r\n",
                   {"ZZZZ"}},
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
        // CRs behind the last LF are no line's: a line that goes takes
        // them only where it ends with no LF.
        FilterCase{"StrayCrBehindTheLastLfBeforeCtrlZ",
                   "keep\r\nGONE\r\n\r\x1a",
                   {"GONE"}},
        FilterCase{"StrayCrsBehindTheLastLf", "keep\r\nGONE\r\n\r\r", {"GONE"}},
        FilterCase{
            "LastLineWithoutLfBeforeCtrlZ", "keep\r\nGONE\r\r\x1a", {"GONE"}},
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
    CaseName<FilterCase>);

TEST(FilterTest, ReadErrorIsReported) {
  Scratch dir;
  dir.Write("LIST", Repeat('a', 3 * BLOCK_SIZE));
  Host& real = RealHost();
  const int in = real.Open(HERE, dir.At("LIST").c_str(), kOpenRead);
  const int out =
      real.Open(HERE, dir.At("OUT").c_str(), kOpenReadWrite | kOpenCreateNew);
  FaultHost host;
  // The status alone is under test, so the writer is not flushed and OUT is not read.
  host.decide = FailNthRead(2);
  std::vector<char> block(BLOCK_SIZE);
  CopyWriter writer(host, out, block, -1);
  TargetTable table;
  EXPECT_EQ(FilterList(host, in, table, writer), FilterStatus::kReadError);
  (void)real.Close(in);
  (void)real.Close(out);
}

}  // namespace
}  // namespace korvelan::testing
