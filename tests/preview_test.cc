// korvelan-preview in this process, through a FaultHost over real files:
// what it shows, that it agrees with korvelan line for line, and that it
// touches nothing.

#include "preview.h"

#include <sys/stat.h>
#if !defined(_WIN32)
#include <fcntl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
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
  for (std::size_t at = 0;
       (at = shown.find("\n  line ", at)) != std::string::npos;) {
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

// What is wrong with `shown` as text for a terminal: bytes that are no
// UTF-8, or a control character (C0 but LF, DEL, C1); "" if nothing.
std::string TerminalTrouble(const std::string& shown) {
  for (std::size_t i = 0; i < shown.size();) {
    const auto lead = static_cast<unsigned char>(shown[i]);
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x06 ? 2
                               : (lead >> 4) == 0x0e ? 3
                               : (lead >> 3) == 0x1e ? 4
                                                     : 0;
    if (length == 0 || i + length > shown.size()) {
      return "no UTF-8 at " + std::to_string(i);
    }
    std::uint32_t c = length == 1 ? lead : lead & (0x7f >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(shown[i + k]);
      if ((next & 0xc0) != 0x80) return "no UTF-8 at " + std::to_string(i);
      c = (c << 6) | (next & 0x3f);
    }
    if ((c < 0x20 && c != '\n') || (c >= 0x7f && c < 0xa0)) {
      return "control character " + std::to_string(c) + " at " +
             std::to_string(i);
    }
    i += length;
  }
  return "";
}

// The columns of the widest line of `shown`: one a character (each that
// the preview writes is one column wide).
std::size_t WidestLine(const std::string& shown) {
  std::size_t widest = 0;
  std::size_t columns = 0;
  for (const char c : shown) {
    if (c == '\n') {
      widest = std::max(widest, columns);
      columns = 0;
    } else if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) {
      ++columns;
    }
  }
  return std::max(widest, columns);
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
            "BIG.ZIP " +
                Repeat('x', 200) +
                " WAREZ x\n"
                "CTRL.ZIP \x01\x7f kept\r\n"
                "last line WAREZ end");
  const Preview p = RunOn(dir, {"FILES.LST"});
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.err, "");
  EXPECT_EQ(p.out,
            "korvelan.cfg:\n"
            "  target 1: [REMOVED\xc2\xb7"
            "BY\xc2\xb7REQUEST]\n"
            "  target 2: [WAREZ\xc2\xb7]\n"
            "    warning: it ends with a space or a tab, which counts\n"
            "  target 3: [\xe2\x86\x92OLD]\n"
            "    warning: it begins with a space or a tab, which counts\n"
            "FILES.LST:\n"
            "  line 2 goes, for target 1: DOOM.ZIP  ** REMOVED BY REQUEST **\n"
            "  line 3 stays, under line 2:           | the description\n"
            "  line 4 stays, under line 2: \xe2\x86\x92| and more of it\n"
            "  line 7 goes, for target 2: COPY.ZIP  WAREZ copy\n"
            "  line 8 goes, for target 2: BIG.ZIP " +
                Repeat('x', 30) +
                "\xe2\x80\xa6 (216 bytes)\n"
                "  line 10 goes, for target 2: last line WAREZ end\n"
                "4 of 10 lines would be removed (294 of 420 bytes)\n"
                "2 description lines stay behind\n");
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
                "  line 2: [nnnnnnnnnnnnnnnnnnn\xe2\x80\xa6]\n    warning: "
                "longer than "
                "19 bytes: korvelan refuses the target file\n"},
        Refusal{"OnlySpaces", "A\r\n \t\r\nB\r\n",
                "  line 2: [\xc2\xb7\xe2\x86\x92]\n    warning: only spaces or "
                "tabs: korvelan refuses the target file\n  target 2: [B]\n"},
        Refusal{"Utf16",
                std::string("\xff\xfe"
                            "A\0\r\0\n\0",
                            8),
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

// korvelan refuses an archive before its target file: the preview says so,
// and shows none of its "lines".
TEST(PreviewTest, ArchiveIsRefusedAsKorvelanRefusesIt) {
  Scratch dir;
  dir.Write("korvelan.cfg", "PK\r\n");
  dir.Write("FILES.ZIP", std::string("PK\x03\x04\x14\0\0\0\r\nPK", 12));
  const Preview p = RunOn(dir, {"FILES.ZIP"});
  EXPECT_EQ(p.status, 0);
  EXPECT_NE(p.out.find("korvelan would refuse it: it is an archive or a"),
            std::string::npos)
      << p.out;
  EXPECT_EQ(p.out.find("goes"), std::string::npos) << p.out;
}

// Runs korvelan on LIST in `dir`, which must finish; the list's status
// before and after.
void RunKorvelan(const Scratch& dir, FileStatus* before, FileStatus* after) {
  ASSERT_EQ(RealHost().Stat(HERE, dir.At("LIST").c_str(), before), 0);
  FaultHost host;
  ASSERT_EQ(RunInProcess(host, dir.path(), {"LIST"}), 10);
  ASSERT_EQ(host.out, kFinished);
  ASSERT_EQ(RealHost().Stat(HERE, dir.At("LIST").c_str(), after), 0);
}

// Its removed lines and korvelan's kept lines together make the list, line
// for line, on generated lists and on lists of every kind of line end; and
// it says that korvelan will leave the list as it is just when it does.
TEST(PreviewTest, AgreesWithKorvelanLineForLine) {
  std::vector<ListSample> samples;
  for (unsigned seed = 0; seed < 60; ++seed)
    samples.push_back(MixedSample(seed));
  samples.push_back({{"ABC"},
                     "a\nb ABC\rc\nd\r\r\n\x1a"
                     "e ABC\r\n"});
  samples.push_back({{"ABC", "b"}, "AB\rC\r\nx\r\nlast b"});
  samples.push_back({{std::string("\0", 1)}, std::string("a\0\r\nb\r\n", 7)});
  samples.push_back({{"yy"}, Repeat('y', 3 * BLOCK_SIZE) + "\r\nz\r\n"});
  for (std::size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE("sample " + std::to_string(i));
    const ListSample& sample = samples[i];
    Scratch dir;
    WriteSample(dir, sample);
    const Preview p = RunOn(dir, {"LIST"});
    ASSERT_EQ(p.status, 0) << p.err;
    const std::set<std::size_t> removed = Removed(p.out);
    FileStatus before;
    FileStatus after;
    ASSERT_NO_FATAL_FAILURE(RunKorvelan(dir, &before, &after));
    EXPECT_EQ(p.out.find("korvelan will leave the list as it is") !=
                  std::string::npos,
              SameState(before, after))
        << p.out;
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
    // Text for a person, which a Windows console shows as such.
    EXPECT_NE(r.call, Call::kWrite);
    if (r.call == Call::kWriteText) {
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

// No byte of the list or of the target file reaches the terminal as it
// is: every one of them shows as a DOS screen showed it, in UTF-8 without
// a control character (an escape sequence, a C1 CSI, OSC or ST byte).
TEST(PreviewTest, EveryByteShowsAsADosScreenShowedIt) {
  Scratch dir;
  // Every byte but the line breaks' and the Ctrl-Z, 18 to a target and 8
  // to a list line, behind a target that all lines hold; then a Ctrl-Z,
  // and what follows it shows nowhere.
  std::string every;
  for (int b = 0; b < 256; ++b) {
    if (b != '\r' && b != '\n' && b != 0x1a) every += static_cast<char>(b);
  }
  std::string targets = "#\r\n";
  for (std::size_t i = 0; i < every.size(); i += 18) {
    targets += every.substr(i, 18) + "\r\n";
  }
  std::string list;
  for (std::size_t i = 0; i < every.size(); i += 8) {
    list += "#" + every.substr(i, 8) + "\r\n";
  }
  dir.Write("korvelan.cfg", targets);
  dir.Write("LIST", list +
                        "\x1a\x1b[2J\x9b"
                        "31m\r\n");
  const Preview p = RunOn(dir, {"LIST"});
  ASSERT_EQ(p.status, 0) << p.err;
  EXPECT_EQ(TerminalTrouble(p.out), "") << p.out;
  EXPECT_LE(WidestLine(p.out), 80u) << p.out;
  EXPECT_NE(p.out.find("32 of 32 lines would be removed"), std::string::npos)
      << p.out;
  // Bytes 0x93 to 0x9A, and 0x9B (CSI) to 0xA2, ST and OSC among them.
  EXPECT_NE(p.out.find("  line 19 goes, for target 1: #\xc3\xb4\xc3\xb6\xc3\xb2"
                       "\xc3\xbb\xc3\xb9\xc3\xbf\xc3\x96\xc3\x9c\n"
                       "  line 20 goes, for target 1: #\xc2\xa2\xc2\xa3\xc2\xa5"
                       "\xe2\x82\xa7\xc6\x92\xc3\xa1\xc3\xad\xc3\xb3\n"),
            std::string::npos)
      << p.out;
  for (const char* glyph :
       {"\xc3\x84",      // 0x8E
        "\xe2\x94\x82",  // 0xB3
        "\xe2\x96\x88",  // 0xDB
        "#^@^A^B^C^D^E^F^G", "#^H\xe2\x86\x92^K", "^[^\\^]^^^_ !", "~^?",
        "\xe2\x96\xa0\xc2\xa0\n",  // 0xFE, 0xFF
        "  target 2: [^@^A^B^C^D^E^F^G^H\xe2\x86\x92^K^L^N^O^P^Q^R^S]"}) {
    EXPECT_NE(p.out.find(glyph), std::string::npos) << glyph << "\n" << p.out;
  }
}

#if !defined(_WIN32)
// A name that the board's users chose (korvelan-preview *.LST) shows
// without its control bytes, on either output.
TEST(PreviewTest, ListNameShowsWithoutItsControlBytes) {
  Scratch dir;
  dir.Write("korvelan.cfg", "A\r\n");
  // CSI raw and as UTF-8 (C2 9B), and NEL as UTF-8 (C2 85).
  const std::string name =
      "L\x1b]0;x\x07\x9b"
      "2J\xc2\x9b\xc2\x85\xc3\x84.LST";
  dir.Write(name, "A\r\n");
  const Preview shown = RunOn(dir, {name});
  EXPECT_EQ(TerminalTrouble(shown.out), "") << shown.out;
  EXPECT_NE(shown.out.find("\nL\\x1B]0;x\\x07\\x9B2J\\xC2\\x9B\\xC2\\x85"
                           "\xc3\x84.LST:\n"),
            std::string::npos)
      << shown.out;
  const Preview missing = RunOn(dir, {name + "\x1b"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(TerminalTrouble(missing.err), "") << missing.err;
}
#endif  // !defined(_WIN32)

// A list line that does not fit is cut, with "…" and its length in bytes,
// so that the whole output line is at most 80 columns, wherever a byte
// takes two columns (^X) or three bytes of UTF-8 (a box); line numbers are
// digits alone.
struct Cut {
  const char* name;
  std::string line;  // its text, behind 1,233 lines that stay
  std::string shown;
};

class PreviewCutTest : public ::testing::TestWithParam<Cut> {};

TEST_P(PreviewCutTest, FitsEightyColumns) {
  const Cut& c = GetParam();
  Scratch dir;
  dir.Write("korvelan.cfg", "GO\r\n");
  std::string list;
  for (int i = 1; i < 1234; ++i) list += "x\r\n";
  dir.Write("LIST", list + c.line + "\r\nx\r\n");
  const Preview p = RunOn(dir, {"LIST"});
  ASSERT_EQ(p.status, 0) << p.err;
  EXPECT_NE(p.out.find("\n  line 1234 goes, for target 1: " + c.shown + "\n"),
            std::string::npos)
      << p.out;
  EXPECT_LE(WidestLine(p.out), 80u) << p.out;
  EXPECT_NE(p.out.find("1 of 1,235 lines would be removed"), std::string::npos)
      << p.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PreviewCutTest,
    ::testing::Values(
        // 80 - 32 columns: the line fits exactly.
        Cut{"FitsWhole", "GO" + Repeat('a', 46), "GO" + Repeat('a', 46)},
        Cut{"OneTooMany", "GO" + Repeat('a', 47),
            "GO" + Repeat('a', 34) + "\xe2\x80\xa6 (49 bytes)"},
        Cut{"Controls", "GO" + Repeat('\x01', 40),
            "GO" +
                [] {
                  std::string carets;
                  for (int i = 0; i < 17; ++i) carets += "^A";
                  return carets;
                }() +
                "\xe2\x80\xa6 (42 bytes)"},
        Cut{"Boxes", "GO" + Repeat('\xcd', 100),
            [] {
              std::string boxes = "GO";
              for (int i = 0; i < 33; ++i) boxes += "\xe2\x95\x90";
              return boxes + "\xe2\x80\xa6 (102 bytes)";
            }()},
        Cut{"Long", "GO" + Repeat('a', 2 * BLOCK_SIZE),
            "GO" + Repeat('a', 29) + "\xe2\x80\xa6 (131,074 bytes)"}),
    CaseName<Cut>);

// What korvelan does that no line shows: what follows a Ctrl-Z stays as it
// is, LF and stray CRs change, or the list is left as it is; each as the
// run then does it.
struct Notice {
  const char* name;
  std::string list;
  std::string said;  // the preview's last lines, from the counts on
};

class PreviewNoticeTest : public ::testing::TestWithParam<Notice> {};

TEST_P(PreviewNoticeTest, SaysWhatTheRunWillDo) {
  const Notice& c = GetParam();
  Scratch dir;
  dir.Write("korvelan.cfg", "GO\r\n");
  dir.Write("LIST", c.list);
  const Preview p = RunOn(dir, {"LIST"});
  ASSERT_EQ(p.status, 0) << p.err;
  const std::size_t counts = p.out.find(" lines would be removed");
  ASSERT_NE(counts, std::string::npos) << p.out;
  EXPECT_EQ(p.out.substr(p.out.rfind('\n', counts) + 1), c.said);
  EXPECT_LE(WidestLine(p.out), 80u) << p.out;
  // The run does what it said: it leaves the list, its very file, as it
  // is, or it writes what the DOS rules make of it.
  FileStatus before;
  FileStatus after;
  ASSERT_NO_FATAL_FAILURE(RunKorvelan(dir, &before, &after));
  const bool left = c.said.find("leave the list as it is") != std::string::npos;
  EXPECT_EQ(SameFile(before, after), left);
  EXPECT_TRUE(SameBytes(dir.Read("LIST"), ReferenceFilter(c.list, {"GO"})));
  EXPECT_EQ(ReferenceFilter(c.list, {"GO"}) == c.list, left);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PreviewNoticeTest,
    ::testing::Values(
        Notice{"DosForm", "a\r\nb\r\nc",
               "0 of 3 lines would be removed (0 of 7 bytes)\n"
               "0 description lines stay behind\n"
               "korvelan will leave the list as it is\n"},
        Notice{"Empty", "",
               "0 of 0 lines would be removed (0 of 0 bytes)\n"
               "0 description lines stay behind\n"
               "korvelan will leave the list as it is\n"},
        Notice{"BareLfs", "a\nb\r\nc\n",
               "0 of 3 lines would be removed (0 of 7 bytes)\n"
               "0 description lines stay behind\n"
               "nothing to remove, but korvelan will rewrite the list: its 2 "
               "LF line breaks\n  become CR LF\n"},
        Notice{"StrayCrs", "a\rb\r\r\nc\r",
               "0 of 2 lines would be removed (0 of 8 bytes)\n"
               "0 description lines stay behind\n"
               "nothing to remove, but korvelan will rewrite the list: its 3 "
               "stray CRs are\n  dropped\n"},
        Notice{"Both", "\r\na\n\r",
               "0 of 2 lines would be removed (0 of 5 bytes)\n"
               "0 description lines stay behind\n"
               "nothing to remove, but korvelan will rewrite the list: its 1 "
               "LF line break\n  becomes CR LF, and its 1 stray CR is "
               "dropped\n"},
        Notice{"KeptLinesChange", "GO\na\nb\rc\r\n",
               "1 of 3 lines would be removed (3 of 10 bytes)\n"
               "0 description lines stay behind\n"
               "the lines that stay change too: their 1 LF line break "
               "becomes CR LF, and their 1\n  stray CR is dropped\n"},
        Notice{"CtrlZTail",
               "a\r\nb\r\x1a"
               "GO\nc\r",
               "0 of 2 lines would be removed (0 of 11 bytes)\n"
               "0 description lines stay behind\n"
               "the text ends at byte 5 with a Ctrl-Z; the 6 bytes behind it "
               "are kept as they\n  are, not filtered\n"
               "nothing to remove, but korvelan will rewrite the list: its 1 "
               "stray CR is dropped\n"},
        Notice{"CtrlZLast", "a\r\nGO\r\n\x1a",
               "1 of 2 lines would be removed (4 of 8 bytes)\n"
               "0 description lines stay behind\n"
               "the text ends with a Ctrl-Z, the list's last byte, which "
               "stays\n"}),
    CaseName<Notice>);

// A target that an editor saved as UTF-8 matches no DOS list: it says so,
// naming the letter and its byte there. Its length is in bytes.
struct Utf8Target {
  const char* name;
  std::string target;
  std::string said;  // "" for no warning
};

class PreviewUtf8Test : public ::testing::TestWithParam<Utf8Target> {};

TEST_P(PreviewUtf8Test, WarnsOfWhatNoDosListHolds) {
  const Utf8Target& c = GetParam();
  Scratch dir;
  dir.Write("korvelan.cfg", "A\r\n" + c.target + "\r\n");
  dir.Write("LIST", "A\r\n");
  const Preview p = RunOn(dir, {"LIST"});
  ASSERT_EQ(p.status, 0) << p.err;
  EXPECT_LE(WidestLine(p.out), 80u) << p.out;
  if (c.said.empty()) {
    EXPECT_EQ(p.out.find("UTF-8"), std::string::npos) << p.out;
  } else {
    EXPECT_NE(p.out.find(c.said), std::string::npos) << p.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PreviewUtf8Test,
    ::testing::Values(
        Utf8Target{
            "Umlaut", "M\xc3\x84RZ",
            "  target 2: [M\xe2\x94\x9c\xc3\xa4RZ]\n    warning: target 2 "
            "is UTF-8 text: a DOS list holds \xc3\x84 as one byte (8E "
            "in code\n      page 437), so it will not match such a "
            "list; save korvelan.cfg in code\n      page 437 (OEM), as a "
            "DOS editor does, not as UTF-8 or ANSI\n"},
        Utf8Target{"NoByte", "5 \xe2\x82\xac",
                   "is UTF-8 text: code page 437 has no U+20AC, so no DOS "
                   "list\n      holds it, and this target matches only a "
                   "list that is UTF-8 text too\n"},
        Utf8Target{"DosBytes", "M\x8eRZ", ""}, Utf8Target{"Ascii", "MARZ", ""},
        Utf8Target{"TooLong", Repeat('\xc3', 1) + "\x84" + Repeat('x', 18),
                   "longer than 19 bytes: korvelan refuses the target file"}),
    CaseName<Utf8Target>);

#if !defined(_WIN32)
// The target file found in another letter case is named as it is.
TEST(PreviewTest, NamesTheTargetFileItRead) {
  Scratch dir;
  dir.Write("KORVELAN.CFG", "\xc3\x84\r\n");
  dir.Write("LIST", "A\r\n");
  const Preview p = RunOn(dir, {"LIST"});
  ASSERT_EQ(p.status, 0) << p.err;
  EXPECT_EQ(p.out.substr(0, 14), "KORVELAN.CFG:\n") << p.out;
  EXPECT_NE(p.out.find("save KORVELAN.CFG in code"), std::string::npos)
      << p.out;
}
#endif  // !defined(_WIN32)

// A closed pipe (korvelan-preview LIST | head) ends it at once and
// quietly: it reads no more of the list. Any other failed write ends it
// too, with a message.
struct WriteFailure {
  const char* name;
  int error;
  int status;
  std::string err;
};

class PreviewWriteFailureTest : public ::testing::TestWithParam<WriteFailure> {
};

TEST_P(PreviewWriteFailureTest, EndsAtOnce) {
  const WriteFailure& c = GetParam();
  Scratch dir;
  dir.Write("korvelan.cfg", "GO\r\n");
  std::string list;
  while (list.size() < 40 * BLOCK_SIZE) list += "A GO line that goes\r\n";
  dir.Write("LIST", list);
  FaultHost host;
  std::size_t failed_at = 0;
  host.decide = [&](const Record& r, std::size_t index) {
    if (r.call == Call::kWriteText && r.fd == 1) {
      if (failed_at == 0) failed_at = index;
      return Action{c.error, 0};
    }
    return Action{};
  };
  EXPECT_EQ(PreviewInProcess(host, dir.path(), {"LIST"}), c.status);
  EXPECT_EQ(host.err, c.err);
  ASSERT_NE(failed_at, 0u);
  for (std::size_t i = failed_at; i < host.log.size(); ++i) {
    EXPECT_NE(host.log[i].call, Call::kRead) << "read on after the failure";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PreviewWriteFailureTest,
    ::testing::Values(WriteFailure{"ClosedPipe", EPIPE, PREVIEW_PIPE_CLOSED,
                                   ""},
                      WriteFailure{"DiskFull", ENOSPC, 1,
                                   "korvelan-preview: standard output: write "
                                   "error\n"}),
    CaseName<WriteFailure>);

// Unix conventions: errors on standard error, naming the file and the
// reason as korvelan does; 1 unless both files were read; --help and
// --version.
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
  // The reason in the system's words, as korvelan gives it.
  std::string err = c.err;
  if (const std::size_t at = err.find("{ENOENT}"); at != std::string::npos) {
    char words[512];
    ASSERT_EQ(RealHost().ErrorText(ENOENT, words, sizeof words), 0);
    err.replace(at, 8, words);
  }
  EXPECT_EQ(p.err.substr(0, err.size()), err);
  if (c.err.empty()) {
    EXPECT_EQ(p.err, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PreviewInvocationTest,
    ::testing::Values(
        Invocation{
            "Help", {"--help"}, true, 0, "usage: korvelan-preview LIST\n", ""},
        Invocation{
            "ShortHelp", {"-h"}, true, 0, "usage: korvelan-preview LIST\n", ""},
        Invocation{"Version",
                   {"--version"},
                   true,
                   0,
                   "korvelan-preview " + std::string(VERSION) + "\n",
                   ""},
        Invocation{"NoList", {}, true, 1, "", "usage: korvelan-preview LIST\n"},
        Invocation{"TwoLists",
                   {"LIST", "LIST"},
                   true,
                   1,
                   "",
                   "usage: korvelan-preview LIST\n"},
        Invocation{"MissingList",
                   {"NOPE"},
                   true,
                   1,
                   "",
                   "korvelan-preview: NOPE: {ENOENT}\n"},
        Invocation{"Folder",
                   {"."},
                   true,
                   1,
                   "",
                   "korvelan-preview: .: it is a folder\n"},
        Invocation{"MissingTargetFile",
                   {"LIST"},
                   false,
                   1,
                   "",
                   "korvelan-preview: korvelan.cfg: no such file in "},
        Invocation{"ListFine", {"LIST"}, true, 0, "korvelan.cfg:\n", ""}),
    CaseName<Invocation>);

}  // namespace
}  // namespace korvelan::testing
