// The built korvelan-preview (KORVELAN_PREVIEW) beside the built korvelan
// (KORVELAN_PROGRAM), on real files in scratch folders: the lines it says
// would go are the lines korvelan removes, and its exit status follows
// Unix conventions.

#include <iconv.h>
#include <locale.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wchar.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "generator.h"
#include "gtest/gtest.h"
#include "messages.h"
#include "reference.h"
#include "support.h"

namespace korvelan::testing {
namespace {

// The path is looked up once, on the first call, and the reference stays good for the rest of the
// run.
const std::string& Preview() {
  static const std::string preview = ProgramFromEnv("KORVELAN_PREVIEW");
  return preview;
}

// glibc's code page 437 (iconv), where its modules are: a cross build's C
// library under qemu-user has none.
iconv_t Cp437() {
  static const iconv_t cp437 = ::iconv_open("UTF-8", "CP437");
  return cp437;
}
bool HaveCp437() {
  const bool have = Cp437() != reinterpret_cast<iconv_t>(-1);
  if (!have && !Emulated()) ADD_FAILURE() << "no CP437 in iconv";
  return have;
}

// What a DOS screen showed for `line`'s bytes, by iconv's code page 437,
// control bytes as ^X and a tab as an arrow.
std::string DosScreen(const std::string& line) {
  const iconv_t cp437 = Cp437();
  std::string shown;
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\t') {
      shown += "\xe2\x86\x92";
    } else if (byte < 0x20 || byte == 0x7f) {
      shown += {'^', static_cast<char>(byte ^ 0x40)};
    } else {
      char in[1] = {c};
      char out[8];
      char* from = in;
      char* to = out;
      std::size_t in_left = 1;
      std::size_t out_left = sizeof out;
      EXPECT_NE(::iconv(cp437, &from, &in_left, &to, &out_left),
                static_cast<std::size_t>(-1));
      shown.append(out, to);
    }
  }
  return shown;
}

// The widest line of `shown`, in the columns a UTF-8 terminal gives it
// (wcwidth), or a large number for a character it cannot show.
std::size_t WidestLine(const std::string& shown) {
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  EXPECT_NE(utf8, locale_t{}) << "no C.UTF-8 locale";
  const locale_t was = ::uselocale(utf8);
  std::size_t widest = 0;
  std::size_t columns = 0;
  std::mbstate_t state{};
  for (std::size_t i = 0; i < shown.size();) {
    wchar_t c = 0;
    const std::size_t n =
        std::mbrtowc(&c, shown.data() + i, shown.size() - i, &state);
    const int width = n == 0 || n > shown.size() ? -1 : ::wcwidth(c);
    if (c != L'\n' && width < 0) {
      columns = widest = 1000;
      break;
    }
    i += n;
    if (c == L'\n') {
      widest = std::max(widest, columns);
      columns = 0;
    } else {
      columns += static_cast<std::size_t>(width);
    }
  }
  ::uselocale(was);
  return std::max(widest, columns);
}

// `n` with commas between its thousands.
std::string Amount(std::size_t n) {
  std::string digits = std::to_string(n);
  for (std::size_t at = digits.size(); at > 3; at -= 3)
    digits.insert(at - 3, ",");
  return digits;
}

// What the DOS write rule changes in the text of `list` (before its first
// Ctrl-Z): its LFs without a CR in front, and its CRs without an LF
// behind.
std::pair<std::size_t, std::size_t> BareLfsAndStrayCrs(
    const std::string& list) {
  const std::string text = list.substr(0, list.find('\x1a'));
  std::size_t bare = 0;
  std::size_t stray = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) ++bare;
    if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) {
      ++stray;
    }
  }
  return {bare, stray};
}

// Lists of the kinds the new lines are about, beside generated ones.
std::vector<ListSample> AgreementSamples() {
  std::vector<ListSample> samples;
  for (unsigned seed = 0; seed < 12; ++seed)
    samples.push_back(MixedSample(seed));
  std::string every;
  for (int b = 0; b < 256; ++b) {
    if (b != '\n' && b != '\x1a') every += static_cast<char>(b);
  }
  samples.push_back(
      {{"\xcd\xcd", "GO"},
       "\xc9\xcd\xcd\xcd\xbb\r\n\xba GO \xb3\r\n\xc8\xcd\xbc\r\n" + every +
           "\r\n" + every.substr(100) + " GO\r\n"});
  samples.push_back({{"GO"},
                     "A\r\nB GO\r\n\x1a"
                     "C GO\r\nD\r\n"});
  samples.push_back({{"GO"}, "A\r\nB\r\n\x1a"});
  samples.push_back({{"GO"}, "A\r\nB\r\nC"});
  samples.push_back({{"GO"}, "A\nB\nC\n"});
  samples.push_back({{"GO"}, "A\rB\r\r\nC\r"});
  samples.push_back({{"GO"}, "A GO\nB\nC\rD\r\n"});
  samples.push_back({{"GO"}, ""});
  return samples;
}

// Each line the preview's `output` says would go is a line of `list`
// (its numbers into `removed`), shown as a DOS screen showed it, cut with
// its length where it is long.
void ExpectGoneLinesShown(const std::string& output, const std::string& list,
                          std::set<std::size_t>* removed) {
  const std::vector<std::string> lines = LinesOf(list);
  for (std::size_t at = 0;
       (at = output.find("\n  line ", at)) != std::string::npos;) {
    at += 8;
    std::size_t number = 0;
    char verb[8] = {};
    int end = 0;
    if (std::sscanf(output.c_str() + at, "%zu %7s for target %*d:%n", &number,
                    verb, &end) != 2 ||
        std::string(verb) != "goes," || end == 0) {
      continue;
    }
    removed->insert(number);
    ASSERT_LE(number, lines.size());
    std::string text = lines[number - 1];
    if (!text.empty() && text.back() == '\n') text.pop_back();
    const std::size_t eol = output.find('\n', at);
    ++end;  // the space behind the colon
    std::string line = output.substr(at + end, eol - at - end);
    const std::string cut = "\xe2\x80\xa6 (" + Amount(text.size()) + " bytes)";
    if (!HaveCp437()) {
      continue;  // emulated, and the display is the host build's too
    } else if (line.size() >= cut.size() &&
               line.compare(line.size() - cut.size(), cut.size(), cut) == 0) {
      line.resize(line.size() - cut.size());
      EXPECT_EQ(DosScreen(text).substr(0, line.size()), line)
          << "line " << number;
    } else {
      EXPECT_EQ(DosScreen(text), line) << "line " << number;
    }
  }
}

// What the preview's `output` says of `list` that no line shows: its
// Ctrl-Z and what lies behind it, the line breaks korvelan rewrites, and
// (into `left`) whether korvelan leaves the list as it is.
void ExpectNoticesTrue(const std::string& output, const std::string& list,
                       bool none_removed, bool* left) {
  // The notices, each on one line.
  std::string said = output.substr(output.find(" lines would be removed"));
  for (std::size_t at; (at = said.find("\n  ")) != std::string::npos;) {
    said.replace(at, 3, " ");
  }
  const std::size_t ctrl_z = list.find('\x1a');
  if (ctrl_z == std::string::npos) {
    EXPECT_EQ(said.find("Ctrl-Z"), std::string::npos) << said;
  } else if (ctrl_z + 1 == list.size()) {
    EXPECT_NE(said.find("\nthe text ends with a Ctrl-Z, the list's last "
                        "byte, which stays\n"),
              std::string::npos)
        << said;
  } else {
    EXPECT_NE(said.find("\nthe text ends at byte " + Amount(ctrl_z) +
                        " with a Ctrl-Z; the " + Amount(list.size() - ctrl_z) +
                        " bytes behind it are kept as they are, not "
                        "filtered\n"),
              std::string::npos)
        << said;
  }
  const auto [bare, stray] = BareLfsAndStrayCrs(list);
  *left = said.find("\nkorvelan will leave the list as it is\n") !=
          std::string::npos;
  const bool rewritten =
      said.find("\nnothing to remove, but korvelan will rewrite the list: ") !=
      std::string::npos;
  EXPECT_EQ(*left, none_removed && bare == 0 && stray == 0) << said;
  EXPECT_EQ(rewritten, none_removed && (bare > 0 || stray > 0)) << said;
  if (rewritten && bare > 0) {
    EXPECT_NE(said.find(" its " + Amount(bare) + " LF line break"),
              std::string::npos)
        << said;
  }
  if (rewritten && stray > 0) {
    EXPECT_NE(said.find(" its " + Amount(stray) + " stray CR"),
              std::string::npos)
        << said;
  }
}

// The lines it says would go are the lines korvelan removes, each shown as
// a DOS screen showed it; what it says of a Ctrl-Z's tail, the write rule
// and the list left as it is holds too; and no line is wider than 80
// columns.
TEST(PreviewProgramTest, AgreesWithKorvelanLineForLine) {
  const std::vector<ListSample> samples = AgreementSamples();
  for (std::size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE("sample " + std::to_string(i));
    const ListSample& sample = samples[i];
    Scratch dir;
    WriteSample(dir, sample);
    const ChildResult shown =
        RunProgram(Preview(), {.cwd = dir.path(), .args = {"LIST"}});
    ASSERT_EQ(shown.status, 0);
    EXPECT_TRUE(SameBytes(dir.Read("LIST"), sample.list)) << "it wrote";
    EXPECT_LE(WidestLine(shown.output), 80u) << shown.output;
    std::set<std::size_t> removed;
    ASSERT_NO_FATAL_FAILURE(
        ExpectGoneLinesShown(shown.output, sample.list, &removed));
    bool left = false;
    ExpectNoticesTrue(shown.output, sample.list, removed.empty(), &left);
    struct stat before;
    ASSERT_EQ(::stat(dir.At("LIST").c_str(), &before), 0);
    const ChildResult run =
        RunProgram(Program(), {.cwd = dir.path(), .args = {"LIST"}});
    ASSERT_EQ(run.output, kFinished);
    ASSERT_TRUE(SameBytes(
        dir.Read("LIST"),
        ReferenceKeep(sample.list, [&](const std::string&, std::size_t n) {
          return removed.count(n) == 0;
        })));
    struct stat after;
    ASSERT_EQ(::stat(dir.At("LIST").c_str(), &after), 0);
    EXPECT_EQ(left, before.st_ino == after.st_ino &&
                        before.st_mtim.tv_sec == after.st_mtim.tv_sec &&
                        before.st_mtim.tv_nsec == after.st_mtim.tv_nsec)
        << "left as it is, or not";
  }
}

// A closed pipe (korvelan-preview LIST | head -3) ends it quietly, as a
// program that writes into it conventionally ends: by SIGPIPE on POSIX,
// with status 0 on Windows. Any other failed write is said, with status 1.
TEST(PreviewProgramTest, ClosedPipeEndsItQuietly) {
  Scratch dir;
  dir.Write("korvelan.cfg", "GO\r\n");
  std::string list;
  while (list.size() < (4 << 20)) list += "FILE.ZIP  a GO line that goes\r\n";
  dir.Write("LIST", list);
  dir.Write("err", "");
  Child child = Spawn(
      Preview(),
      {.cwd = dir.path(), .args = {"LIST"}, .stderr_path = dir.At("err")});
  ASSERT_TRUE(ReadUntil(child, "\n  line 3 goes")) << child.output;
  ::close(child.out);
  child.out = -1;
  const ChildResult shown = Finish(child);
  if (WindowsProgram()) {
    EXPECT_EQ(shown.status, 0);
  } else {
    EXPECT_EQ(shown.signal, SIGPIPE) << "status " << shown.status;
  }
  EXPECT_EQ(dir.Read("err"), "");

  const ChildResult full =
      RunProgram(Preview(), {.cwd = dir.path(),
                             .args = {"LIST"},
                             .stdout_path = "/dev/full",
                             .stderr_path = dir.At("err")});
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(dir.Read("err"),
            "korvelan-preview: standard output: write error\n");
}

// On a terminal (on Windows a console, which Wine shows on the
// pseudo-terminal in UTF-8) a space in a target and the list's code page
// 437 bytes show as their characters, whatever the console's code page.
TEST(PreviewProgramTest, TerminalShowsTheCharacters) {
  Scratch dir;
  dir.Write("korvelan.cfg", "A GO\r\n");
  dir.Write("LIST", "\xb3 A GO \xdb\x8e\r\n");
  const ChildResult shown = RunProgram(
      Preview(),
      {.cwd = dir.path(), .args = {"LIST"}, .stdout_terminal = true});
  EXPECT_EQ(shown.status, 0);
  EXPECT_NE(shown.output.find("[A\xc2\xb7GO]"), std::string::npos)
      << shown.output;
  EXPECT_NE(shown.output.find("\xe2\x94\x82 A GO \xe2\x96\x88\xc3\x84"),
            std::string::npos)
      << shown.output;
}

// Its blocks are static, as the run's are: a small stack is enough, also
// for lines longer than a block.
TEST(PreviewProgramTest, SmallStackIsEnough) {
#if defined(KORVELAN_SANITIZED)
  GTEST_SKIP() << "the sanitizers' own frames need more";
#endif
  if (Emulated() || WindowsProgram()) {
    GTEST_SKIP() << "the emulator's stack is not the program's";
  }
  Scratch dir;
  dir.Write("korvelan.cfg", "ABC\r\n");
  dir.Write("LIST", "a\r\n" + Repeat('y', 3 * BLOCK_SIZE) + "ABC\r\nb\r\n");
  const ChildResult shown = RunProgram(
      Preview(),
      {.cwd = dir.path(), .args = {"LIST"}, .stack_limit = 64 * 1024});
  EXPECT_EQ(shown.signal, 0);
  EXPECT_EQ(shown.status, 0);
  EXPECT_NE(shown.output.find("\n  line 2 goes, for target 1: yyy"),
            std::string::npos)
      << shown.output;
}

TEST(PreviewProgramTest, ExitStatusTellsWhetherBothFilesWereRead) {
  Scratch dir;
  dir.Write("LIST", "a\r\nb ABC\r\n");
  const auto status = [&](const std::vector<std::string>& args) {
    return RunProgram(Preview(), {.cwd = dir.path(), .args = args}).status;
  };
  // Checked before korvelan.cfg is written; from then on the file exists, so NOPE fails for the
  // list alone.
  EXPECT_EQ(status({"LIST"}), 1) << "no korvelan.cfg";
  dir.Write("korvelan.cfg", "ABC\r\n");
  EXPECT_EQ(status({"LIST"}), 0);
  EXPECT_EQ(status({"NOPE"}), 1);
  EXPECT_EQ(status({}), 1);
  EXPECT_EQ(status({"--help"}), 0);
  EXPECT_EQ(status({"--version"}), 0);
  EXPECT_EQ(dir.Read("LIST"), "a\r\nb ABC\r\n");
}

// A chain of links that korvelan does not follow, as the list or as
// korvelan.cfg, is one that the preview does not follow either: it fails,
// and nothing of the file at the chain's end shows, on either output.
void CheckChain(bool list) {
  PlantedChain chain;
  chain.Plant(list ? "PCBFILES.LST" : "korvelan.cfg");
  if (list) {
    WriteFile(chain.At("files/korvelan.cfg"), "4711\r\n");
  } else {
    WriteFile(chain.At("files/PCBFILES.LST"), "4711\r\n1234\r\n0815\r\n");
  }
  const ChildResult shown = RunProgram(Preview(), {.cwd = chain.files(),
                                                   .args = {"PCBFILES.LST"},
                                                   .stderr_to_output = true});
  EXPECT_EQ(shown.status, 1);
  // The reason korvelan gives under its message.
  EXPECT_NE(shown.output.find(": it leads through another user's symbolic "
                              "link to a file that is not theirs\n"),
            std::string::npos)
      << shown.output;
  for (const char* secret : {"4711", "0815"}) {
    EXPECT_EQ(shown.output.find(secret), std::string::npos) << shown.output;
  }
  EXPECT_TRUE(chain.Intact(list ? "PCBFILES.LST" : "korvelan.cfg"));
}

// Why the chain cannot be planted here, or "".
std::string CannotPlantLinks() {
  if (::geteuid() != 0) return "needs root to give links away";
  if (WindowsProgram()) {
    return "Wine shows a Windows program no Unix symbolic link";
  }
  return "";
}

TEST(PreviewProgramTest, ChainOfLinksLeadsNowhere) {
  const std::string why = CannotPlantLinks();
  if (!why.empty()) GTEST_SKIP() << why;
  for (const bool list : {true, false}) {
    SCOPED_TRACE(list ? "as the list" : "as korvelan.cfg");
    CheckChain(list);
  }
}

// The same with the system's own link protections off (the sysctls
// fs.protected_symlinks and fs.protected_hardlinks 0): the machine's, so
// CTest runs this alone (RUN_SERIAL), and the other run leaves it out.
TEST(PreviewLinkProtectionOffTest, ChainOfLinksStillLeadsNowhere) {
  const std::string why = CannotPlantLinks();
  if (!why.empty()) GTEST_SKIP() << why;
  const ScopedLinkProtection off(0, 0);
  if (!off.failure().empty()) GTEST_SKIP() << off.failure();
  for (const bool list : {true, false}) {
    SCOPED_TRACE(list ? "as the list" : "as korvelan.cfg");
    CheckChain(list);
  }
}

}  // namespace
}  // namespace korvelan::testing
