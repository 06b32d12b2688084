// The matchers against a plain search, through this build's code path: the
// prefilter, the automaton, and the scanner that switches between them.

#include "match/scan.h"

#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "generator.h"
#include "gtest/gtest.h"
#include "reference.h"

namespace korvelan::testing {
namespace {

TargetTable TableOf(const std::vector<std::string>& targets) {
  TargetTable table;
  for (const std::string& target : targets) table.Add(target);
  return table;
}

// `text` with the slack behind it that the matchers may read, filled with
// bytes that would complete a target if they counted.
std::string Padded(const std::string& text,
                   const std::vector<std::string>& targets) {
  std::string padded = text;
  for (std::size_t i = 0; i < SCAN_SLACK; ++i) {
    padded += targets.empty() ? 'x' : targets[i % targets.size()][0];
  }
  return padded;
}

// Whether `found` is an answer the scanner may give for text: `size` when
// no target occurs, else the start of an occurrence such that none lies
// wholly in front of it.
::testing::AssertionResult IsAnswer(std::string_view text,
                                    const std::vector<std::string>& targets,
                                    std::size_t found) {
  const std::size_t first = NaiveFind(text, targets);
  if (first == text.size()) {
    if (found == text.size()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "found " << found << " in a text of " << text.size()
           << " bytes without a target";
  }
  if (found >= text.size()) {
    return ::testing::AssertionFailure() << "missed the target at " << first;
  }
  bool starts = false;
  for (const std::string& target : targets) {
    starts = starts || NaiveAt(text, found, target);
  }
  if (!starts) {
    return ::testing::AssertionFailure() << "no target starts at " << found;
  }
  const std::size_t in_front = NaiveFind(text.substr(0, found), targets);
  if (in_front != found) {
    return ::testing::AssertionFailure()
           << "a target at " << in_front << " lies wholly in front of "
           << found;
  }
  return ::testing::AssertionSuccess();
}

// The end of the occurrence that ends first, or text.size().
std::size_t FirstEnd(std::string_view text,
                     const std::vector<std::string>& targets) {
  for (std::size_t end = 0; end < text.size(); ++end) {
    for (const std::string& target : targets) {
      if (target.size() <= end + 1 &&
          NaiveAt(text, end + 1 - target.size(), target)) {
        return end;
      }
    }
  }
  return text.size();
}

// Target sets and texts of both kinds, realistic and hostile, with the
// table the targets make and the text as the matchers read it.
struct Sample {
  std::vector<std::string> targets;
  std::string text;
  TargetTable table;
  std::string padded;
};

Sample MakeSample(unsigned seed) {
  Generator generate(seed);
  Sample sample;
  if (seed % 2 == 0) {
    sample.targets = generate.Targets();
    sample.text = generate.Body(generate.Uniform(0, 3000), kTargetAlphabet);
  } else {
    sample.targets = generate.HostileTargets();
    sample.text = generate.HostileText(
        sample.targets, generate.Uniform(0, 3) == 0 ? 200 : 40000);
  }
  sample.table = TableOf(sample.targets);
  sample.padded = Padded(sample.text, sample.targets);
  return sample;
}

TEST(ScannerTest, MatchesBytesExactlyAnywhere) {
  TargetTable table;
  TargetScanner empty(table);
  std::string text = "anything" + std::string(SCAN_SLACK, '\0');
  EXPECT_EQ(empty.Find(text.data(), 8), 8u) << "an empty table finds nothing";

  const std::vector<std::string> targets = {"ABC", std::string("N\0L", 3),
                                            "\xe9t\xe9"};
  TargetScanner scanner(TableOf(targets));
  const struct {
    std::string text;
    std::size_t found;
  } cases[] = {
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

// The automaton finds the occurrence that ends first.
TEST(AutomatonTest, FindsTheFirstEnd) {
  for (unsigned seed = 0; seed < 1500; ++seed) {
    const Sample sample = MakeSample(seed);
    const Verifier verifier(sample.table);
    const Automaton automaton(sample.table);
    const std::string& padded = sample.padded;
    const std::size_t size = sample.text.size();
    const std::size_t found = automaton.Find(padded.data(), size, verifier);
    const std::size_t end = FirstEnd(sample.text, sample.targets);
    ASSERT_TRUE(IsAnswer(sample.text, sample.targets, found))
        << "seed " << seed;
    if (end == size) continue;
    bool ends_there = false;
    for (const std::string& target : sample.targets) {
      ends_there = ends_there || (found + target.size() == end + 1 &&
                                  NaiveAt(sample.text, found, target));
    }
    ASSERT_TRUE(ends_there) << "seed " << seed << ": found " << found
                            << ", the first end is " << end;
  }
}

// Unhurried, the prefilter finds the first start; pressed, it gives up
// without having passed a target.
TEST(PrefilterTest, FindsTheFirstStartOrGivesUpBeforeIt) {
  for (unsigned seed = 0; seed < 1500; ++seed) {
    const Sample sample = MakeSample(seed);
    const Verifier verifier(sample.table);
    const Prefilter prefilter(sample.table);
    const std::string& padded = sample.padded;
    const std::size_t size = sample.text.size();
    const std::size_t first = NaiveFind(sample.text, sample.targets);
    const PrefilterResult unhurried =
        prefilter.Find(padded.data(), size, verifier, SIZE_MAX);
    ASSERT_FALSE(unhurried.gave_up);
    ASSERT_EQ(unhurried.at, first) << "seed " << seed;
    for (std::size_t budget : {0, 1, 7, 100}) {
      const PrefilterResult pressed =
          prefilter.Find(padded.data(), size, verifier, budget);
      if (pressed.gave_up) {
        ASSERT_LE(pressed.at, first)
            << "seed " << seed << ", budget " << budget;
      } else {
        ASSERT_EQ(pressed.at, first)
            << "seed " << seed << ", budget " << budget;
      }
    }
  }
}

#if KORVELAN_HAS_BYTES
// Sets of one-byte targets from all 256 values, so that every pair of
// nibbles and both halves of the bitmap come up, and in the baseline build
// runs of every width, at both ends of the byte values; the sets that do
// not fit are left to the prefilter.
TEST(ByteSetTest, FindsTheFirstByteOfTheSet) {
  std::mt19937 random(1993);
  for (int round = 0; round < 4000; ++round) {
    std::vector<std::string> targets;
    std::vector<char> near;  // the set's bytes and those beside them
    const auto add = [&](unsigned byte) {
      targets.push_back(std::string(1, static_cast<char>(byte)));
      near.push_back(static_cast<char>(byte - 1));
      near.push_back(static_cast<char>(byte));
      near.push_back(static_cast<char>(byte + 1));
    };
    if (round % 2 == 0) {
      const int count = 2 + static_cast<int>(random() % (MAX_TARGETS - 1));
      for (int i = 0; i < count; ++i) add(random() % 256);
    } else {
      // Runs, the first or the last one at times at 0 or 255.
      const unsigned runs = 1 + random() % 8;
      for (unsigned r = 0; r < runs && targets.size() < MAX_TARGETS; ++r) {
        unsigned first = random() % 256;
        if (r == 0 && random() % 4 == 0) first = 0;
        if (r == 0 && random() % 4 == 0) first = 253;
        const unsigned width = random() % 4;
        for (unsigned b = first;
             b <= first + width && b < 256 && targets.size() < MAX_TARGETS;
             ++b) {
          add(b);
        }
      }
      if (targets.size() == 1) add(targets[0][0] == 'a' ? 'b' : 'a');
    }
    std::string text(random() % 200, '\0');
    for (char& c : text) {
      c = random() % 4 == 0 ? near[random() % near.size()]
                            : static_cast<char>(random() % 256);
    }
    const TargetTable table = TableOf(targets);
    if (!ByteSet::Fits(table)) continue;
    const ByteSet set(table);
    const std::string padded = Padded(text, targets);
    ASSERT_EQ(set.Find(padded.data(), text.size()), NaiveFind(text, targets))
        << "round " << round;
  }
}
#endif

// The scanner as the filter calls it: on and on through one text, each
// search starting behind the last answer, so that it switches to the
// automaton and back inside a text and across texts.
TEST(ScannerTest, GivesAnAnswerOnEveryStretchOfText) {
  for (unsigned seed = 0; seed < 300; ++seed) {
    const Sample sample = MakeSample(seed);
    TargetScanner scanner(sample.table);
    const std::string& padded = sample.padded;
    Generator generate(seed + 1000);
    std::size_t from = 0;
    while (from < sample.text.size()) {
      // Texts of a few bytes to a block and more, as regions come.
      const std::size_t size = std::min(sample.text.size() - from,
                                        generate.Uniform(1, 2 * BLOCK_SIZE));
      const std::string_view text(sample.text.data() + from, size);
      const std::size_t found = scanner.Find(padded.data() + from, size);
      ASSERT_TRUE(IsAnswer(text, sample.targets, found))
          << "seed " << seed << ", text at " << from;
      from += found == size ? size : found + 1;
    }
  }
}

// The lines that hold a target in text[search, size), the first line
// starting at search, each as (start, end), the end just behind its LF or at
// size.
std::vector<std::pair<std::size_t, std::size_t>> NaiveLines(
    std::string_view text, std::size_t search,
    const std::vector<std::string>& targets) {
  std::vector<std::pair<std::size_t, std::size_t>> lines;
  for (std::size_t start = search; start < text.size();) {
    const std::size_t lf = text.find('\n', start);
    const std::size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
    const std::string_view line = text.substr(start, end - start);
    if (NaiveFind(line, targets) != line.size()) lines.push_back({start, end});
    start = end;
  }
  return lines;
}

// Up to 400 bytes of text: LFs and target bytes in shares that vary from
// call to call, and bytes of no target.
std::string LinesOfTargetBytes(const std::vector<std::string>& targets,
                               std::mt19937& random) {
  const std::size_t lf_share = 1 + random() % 40;
  const std::size_t target_share = random() % 3 == 0 ? 200 : 1 + random() % 60;
  std::string text(random() % 400, '\0');
  for (char& c : text) {
    const std::size_t pick = random() % 1000;
    if (pick < lf_share * 5) {
      c = '\n';
    } else if (pick < lf_share * 5 + target_share) {
      const std::string& target = targets[random() % targets.size()];
      c = target[random() % target.size()];
    } else {
      c = static_cast<char>('k' + random() % 8);
    }
  }
  return text;
}

// The filter's loop over lines, and Find, for each kind of table the scanner
// treats apart (one byte, bytes, longer targets), on texts of few to most lines
// holding a target, their lines and sizes across the 64-byte steps, the
// slack behind them full of targets and LFs that must not count.
TEST(ScannerTest, CallsBackForEveryLineWithATargetInOrder) {
  const std::vector<std::vector<std::string>> tables = {
      {"e"},
      {"\xff"},
      {std::string(1, '\0')},
      {"e", "#", "\xe9"},
      {"e", "ab"},
      {"ab", "bca", "zzz"},
  };
  std::mt19937 random(1993);
  for (int round = 0; round < 3000; ++round) {
    const std::vector<std::string>& targets = tables[round % tables.size()];
    const std::string text = LinesOfTargetBytes(targets, random);
    const std::size_t search = text.empty() ? 0 : random() % (text.size() + 1);
    std::string padded = text;
    for (std::size_t i = 0; i < SCAN_SLACK; ++i) {
      padded += i % 3 == 0 ? '\n' : targets[i % targets.size()][0];
    }
    const auto expected = NaiveLines(text, search, targets);
    TargetScanner scanner(TableOf(targets));
    // Find alone, as a line longer than a block is searched.
    const std::string_view rest(text.data() + search, text.size() - search);
    ASSERT_TRUE(IsAnswer(rest, targets,
                         scanner.Find(padded.data() + search, rest.size())))
        << "round " << round;
    std::vector<std::pair<std::size_t, std::size_t>> found;
    ASSERT_TRUE(ForEachLineWithATarget(scanner, padded.data(), search,
                                       text.size(),
                                       [&](std::size_t start, std::size_t end) {
                                         found.push_back({start, end});
                                         return true;
                                       }));
    ASSERT_EQ(found, expected) << "round " << round << ", search " << search
                               << " in " << ::testing::PrintToString(text);
    // Stopped at the k-th line, it calls back no further and says so.
    if (expected.empty()) continue;
    const std::size_t stop = random() % expected.size();
    found.clear();
    ASSERT_FALSE(
        ForEachLineWithATarget(scanner, padded.data(), search, text.size(),
                               [&](std::size_t start, std::size_t end) {
                                 found.push_back({start, end});
                                 return found.size() <= stop;
                               }));
    ASSERT_EQ(found.size(), stop + 1) << "round " << round;
    ASSERT_EQ(found.back(), expected[stop]) << "round " << round;
  }
}

}  // namespace
}  // namespace korvelan::testing
