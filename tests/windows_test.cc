// The Windows programs (KORVELAN_PROGRAM, a korvelan.exe) under Wine, on
// what only Windows has: device names, drive letters and backslashes, wide
// file names, share modes, read-only files, DACLs, the console's Ctrl-C
// and the processor check at the entry point; and the same lists and
// messages as the Linux program (KORVELAN_LINUX_PROGRAM) gives.
// KORVELAN_TESTTOOL is testtool.exe, which holds files open and reads
// DACLs. Each starts through KORVELAN_WINE (windows/wine.sh).

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "generator.h"
#include "gtest/gtest.h"
#include "messages.h"
#include "patience.h"
#include "reference.h"
#include "support.h"

namespace korvelan::testing {
namespace {

const std::vector<std::string>& Wine() {
  static const std::vector<std::string> command = {
      ProgramFromEnv("KORVELAN_WINE")};
  return command;
}

ChildResult RunExe(const std::string& program, Launch launch) {
  launch.prefix = Wine();
  return RunProgram(program, launch);
}

// A list whose lines are kept or dropped by the target ABC.
class WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("LIST", kList);
    dir_.Write("korvelan.cfg", "ABC\r\n");
  }
  ChildResult Run(const std::string& list) {
    return RunExe(Program(), {.cwd = dir_.path(), .args = {list}});
  }

  const std::string kList =
      "keep 1\r\ndrop ABC\r\nkeep 2\n" + Repeat('x', 3000);
  const std::string kFiltered = "keep 1\r\nkeep 2\r\n" + Repeat('x', 3000);
  Scratch dir_;
};

// Names that open something other than a disk file, which must be refused
// at once, never read from or waited on.
TEST_F(WindowsTest, DeviceNamesAreRefusedWithoutBlocking) {
  for (const char* name :
       {"CON", "NUL", "COM1", "CONIN$", "nul.txt", "\\\\.\\pipe\\korvelan"}) {
    SCOPED_TRACE(name);
    const ChildResult run = Run(name);
    EXPECT_EQ(run.status, 10);
    EXPECT_EQ(run.output, kListOpen);
  }
  EXPECT_EQ(CopiesIn(dir_.path()), std::vector<std::string>{});
  EXPECT_TRUE(SameBytes(dir_.Read("LIST"), kList));
}

// A name longer than the program converts is refused whole, never cut to
// a part that could name another file; here the whole names the list.
TEST_F(WindowsTest, ArgumentTooLongToConvertOpensNothing) {
  std::string name;
  for (int i = 0; i < 7000; ++i) name += "./";
  const ChildResult run = Run(name + "LIST");
  EXPECT_EQ(run.status, 10);
  EXPECT_EQ(run.output, kListOpen);
  EXPECT_EQ(CopiesIn(dir_.path()), std::vector<std::string>{});
  EXPECT_TRUE(SameBytes(dir_.Read("LIST"), kList));
}

// Windows' own options, a slash and a letter or a question mark, are no
// more acted on than a dash's: refused before anything is opened. Any other
// further argument, a path among them, is ignored.
TEST_F(WindowsTest, SlashOptionsAreRefused) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"LIST", "/n"},
                                             {"LIST", "/?"},
                                             {"LIST", "-n"},
                                             {"/n", "LIST"},
                                             {"LIST", "/dryrun"}}) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    const ChildResult run =
        RunExe(Program(), {.cwd = dir_.path(), .args = args});
    EXPECT_EQ(run.output, kNoOptions);
    EXPECT_TRUE(SameBytes(dir_.Read("LIST"), kList));
  }
  const ChildResult ignored =
      RunExe(Program(), {.cwd = dir_.path(), .args = {"LIST", "/board/OTHER"}});
  EXPECT_EQ(ignored.output, kFinished);
  EXPECT_TRUE(SameBytes(dir_.Read("LIST"), kFiltered));
}

// Wine shows the Linux file system as drive Z:.
TEST_F(WindowsTest, DriveLetterAndBackslashPaths) {
  ASSERT_EQ(::mkdir(dir_.At("SUB").c_str(), 0755), 0);
  std::string z_path = "Z:" + dir_.At("SUB\\LIST.B");
  for (char& c : z_path) c = c == '/' ? '\\' : c;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"SUB\\LIST.A", "SUB/LIST.A"},
      {z_path, "SUB/LIST.B"},
      {".\\SUB/LIST.C", "SUB/LIST.C"},
  };
  for (const auto& [argument, file] : cases) {
    SCOPED_TRACE(argument);
    dir_.Write(file, kList);
    EXPECT_EQ(Run(argument).output, kFinished);
    EXPECT_TRUE(SameBytes(dir_.Read(file), kFiltered));
  }
  EXPECT_EQ(CopiesIn(dir_.path()), std::vector<std::string>{});
  EXPECT_EQ(CopiesIn(dir_.At("SUB")), std::vector<std::string>{});
}

// The name reaches the program as UTF-8 bytes, Wine makes it UTF-16, and
// the program must open the file by its wide name.
TEST_F(WindowsTest, ListWhoseNameIsNotAscii) {
  for (const char* name : {"\xc3\x84RGER.LST", "\xd1\x84\xd0\xb0\xd0\xb9.lst",
                           "\xe6\x96\x87\xe4\xbb\xb6.lst"}) {
    SCOPED_TRACE(name);
    dir_.Write(name, kList);
    EXPECT_EQ(Run(name).output, kFinished);
    EXPECT_TRUE(SameBytes(dir_.Read(name), kFiltered));
  }
}

TEST_F(WindowsTest, ReadOnlyListIsNotReplaced) {
  ASSERT_EQ(::chmod(dir_.At("LIST").c_str(), 0444), 0);
  EXPECT_EQ(Run("LIST").output, kNotReplaced);
  EXPECT_TRUE(SameBytes(dir_.Read("LIST"), kList));
  EXPECT_EQ(CopiesIn(dir_.path()), std::vector<std::string>{});
}

const std::string& TestTool() {
  static const std::string tool = ProgramFromEnv("KORVELAN_TESTTOOL");
  return tool;
}

TEST_F(WindowsTest, ReplacedListKeepsItsDacl) {
  ASSERT_EQ(::chmod(dir_.At("LIST").c_str(), 0640), 0);
  const auto dacl = [&] {
    return RunExe(TestTool(), {.cwd = dir_.path(), .args = {"dacl", "LIST"}})
        .output;
  };
  const std::string before = dacl();
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(Run("LIST").output, kFinished);
  EXPECT_TRUE(SameBytes(dir_.Read("LIST"), kFiltered));
  EXPECT_EQ(dacl(), before);
}

// Random lists and targets (CR, LF, Ctrl-Z, NUL and high bytes among them)
// give the same list and the same messages, byte for byte, as on Linux.
TEST(WindowsAndLinuxTest, GiveByteIdenticalResults) {
  const std::string linux_program = ProgramFromEnv("KORVELAN_LINUX_PROGRAM");
  for (unsigned seed = 0; seed < 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const ListSample sample = MixedSample(seed);
    const std::string& list = sample.list;
    const std::string target_file = TargetFile(sample.targets);
    Scratch on_linux, on_windows;
    for (const Scratch* dir : {&on_linux, &on_windows}) {
      dir->Write("LIST", list);
      dir->Write("korvelan.cfg", target_file);
    }
    const ChildResult a =
        RunProgram(linux_program, {.cwd = on_linux.path(), .args = {"LIST"}});
    const ChildResult b =
        RunExe(Program(), {.cwd = on_windows.path(), .args = {"LIST"}});
    EXPECT_EQ(a.status, 10);
    EXPECT_EQ(b.status, a.status);
    EXPECT_EQ(b.output, a.output);
    EXPECT_TRUE(SameBytes(on_windows.Read("LIST"), on_linux.Read("LIST")));
  }
}

// Two runs from two directories on one list, named in two spellings, as
// Windows takes a name: in another letter case, by its 8.3 short name, with
// a trailing dot or space, which Windows drops. The lock is the name's as
// the directory holds it: the second waits for the first's lock or sees
// the list change, and filters what the first one left, so that neither
// run's removals are lost.
TEST(WindowsConcurrencyTest, TwoRunsOnOneListKeepBothRemovals) {
  Scratch lists, first, second;
  first.Write("korvelan.cfg", "REMOVED\r\n");
  second.Write("korvelan.cfg", "WAREZ\r\n");
  const std::string list = RealisticList(2 << 20, 21);
  const std::string filtered = ReferenceFilter(list, {"REMOVED", "WAREZ"});
  const std::string name = "pcbfiles.list";  // no 8.3 name
  lists.Write(name, list);
  const ChildResult short_name = RunProgram(
      TestTool(),
      {.cwd = lists.path(), .args = {"short", name}, .prefix = Wine()});
  ASSERT_EQ(short_name.status, 0);
  std::string eight_three = short_name.output;
  while (!eight_three.empty() &&
         (eight_three.back() == '\n' || eight_three.back() == '\r')) {
    eight_three.pop_back();
  }
  ASSERT_NE(eight_three, name);
  for (const std::string& spelling :
       {std::string("PCBFILES.LIST"), eight_three, name + ".", name + " "}) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(spelling + ", round " + std::to_string(round));
      lists.Write(name, list);
      Child a = Spawn(
          Program(),
          {.cwd = first.path(), .args = {lists.At(name)}, .prefix = Wine()});
      Child b = Spawn(Program(), {.cwd = second.path(),
                                  .args = {lists.At(spelling)},
                                  .prefix = Wine()});
      EXPECT_EQ(Finish(a).output, kFinished);
      EXPECT_EQ(Finish(b).output, kFinished);
      ASSERT_TRUE(SameBytes(lists.Read(name), filtered));
      ASSERT_EQ(lists.Names(), std::vector<std::string>{name});
    }
  }
}

// A board program that appends 400 lines, each by opening, appending and
// closing the list, while five runs filter it one after another: every line
// is kept. A run keeps writers off from its last look through its rename,
// and a writer then finds the list refused, and tries again, as a board
// does on a sharing violation.
TEST(WindowsConcurrencyTest, FourHundredAppendsDuringFiveRunsAreAllKept) {
  Scratch lists, dir;
  dir.Write("korvelan.cfg", "WAREZ\r\n");
  const std::string list = RealisticList(1 << 20, 22);
  lists.Write("LIST", list);
  Child board = Spawn(TestTool(), {.cwd = lists.path(),
                                   .args = {"append", "LIST", "400", "5"},
                                   .prefix = Wine()});
  for (int run = 0; run < 5; ++run) {
    EXPECT_EQ(RunExe(Program(), {.cwd = dir.path(), .args = {lists.At("LIST")}})
                  .output,
              kFinished)
        << "run " << run;
  }
  EXPECT_TRUE(ReadUntil(board, "done")) << board.output;
  EXPECT_EQ(Finish(board).status, 0);
  std::string uploads;
  for (int n = 0; n < 400; ++n) {
    char line[64];
    std::snprintf(line, sizeof line, "UPLOAD%05d.ZIP  a new game\r\n", n);
    uploads += line;
  }
  const std::string filtered = ReferenceFilter(list, {"WAREZ"});
  const std::string got = lists.Read("LIST");
  ASSERT_GE(got.size(), filtered.size());
  EXPECT_TRUE(SameBytes(got.substr(0, filtered.size()), filtered));
  EXPECT_TRUE(SameBytes(got.substr(filtered.size()), uploads));
}

// A board that appends a line at every moment the list lets a writer in,
// the run stopped there each time (testtool interleave): among them the
// moment in which Windows' rename lets go of the list. Every line is kept,
// in order, and the old list leaves no name behind.
TEST(WindowsConcurrencyTest, AppendsAtEveryMomentTheListLetsThemInAreKept) {
  Scratch lists;
  lists.Write("korvelan.cfg", "WAREZ\r\n");
  const std::string list = RealisticList(1 << 20, 23);
  const std::string filtered = ReferenceFilter(list, {"WAREZ"});
  for (int round = 0; round < 6; ++round) {
    const std::string pause = std::to_string(2 + round % 2);
    SCOPED_TRACE("round " + std::to_string(round) + ", " + pause + " ms");
    lists.Write("LIST", list);
    const ChildResult board = RunExe(
        TestTool(), {.cwd = lists.path(),
                     .args = {"interleave", "LIST", Program(), "LIST", pause}});
    ASSERT_EQ(board.status, 0) << board.output;
    const std::size_t count_at = board.output.rfind("appended ");
    ASSERT_NE(count_at, std::string::npos) << board.output;
    const unsigned long count =
        std::strtoul(board.output.c_str() + count_at + 9, nullptr, 10);
    EXPECT_GT(count, 0u);
    std::string uploads;
    for (unsigned long n = 0; n < count; ++n) {
      char line[64];
      std::snprintf(line, sizeof line, "UPLOAD%05lu.ZIP  a new game\r\n", n);
      uploads += line;
    }
    EXPECT_TRUE(SameBytes(lists.Read("LIST"), filtered + uploads));
    EXPECT_EQ(lists.Names(),
              (std::vector<std::string>{"LIST", "korvelan.cfg"}));
  }
}

// testtool.exe opens a file with a share mode and keeps it open until it
// is killed.
class HeldFileTest : public WindowsTest {
 protected:
  Child Hold(const std::string& name, const std::string& share) {
    Child child = Spawn(
        TestTool(),
        {.cwd = dir_.path(), .args = {"hold", name, share}, .prefix = Wine()});
    EXPECT_TRUE(ReadUntil(child, "held")) << child.output;
    return child;
  }
  static void Release(Child& held) {
    if (held.pid > 0) ::kill(held.pid, SIGKILL);  // never kill(-1)
    (void)Finish(held);
  }
};

// A board that holds the list open for writing for good (without
// FILE_SHARE_DELETE, so that Windows renames nothing over it either): the
// run waits for it for the overall minute, gives up and says why, and its
// copy goes.
TEST_F(HeldFileTest, ListHeldOpenForWritingIsNotReplaced) {
  Child held = Hold("LIST", "read-write");
  const ChildResult run = Run("LIST");
  Release(held);
  EXPECT_EQ(run.output, kHeldOpen);
  EXPECT_TRUE(SameBytes(dir_.Read("LIST"), kList));
  EXPECT_EQ(CopiesIn(dir_.path()), std::vector<std::string>{});
}

// A reader that holds it open without FILE_SHARE_DELETE for good: Windows
// renames nothing over it, the run gives up after the patience, and its
// copy goes.
TEST_F(HeldFileTest, ListHeldByAReaderWithoutShareDeleteIsNotReplaced) {
  Child held = Hold("LIST", "reader");
  const ChildResult run = Run("LIST");
  Release(held);
  EXPECT_EQ(run.output, kNotReplaced);
  EXPECT_TRUE(SameBytes(dir_.Read("LIST"), kList));
  EXPECT_EQ(CopiesIn(dir_.path()), std::vector<std::string>{});
}

// One that holds it for a while (a reader, another run) is waited for.
TEST_F(HeldFileTest, ListHeldForAWhileIsReplacedOnceLetGo) {
  Child held = Spawn(TestTool(), {.cwd = dir_.path(),
                                  .args = {"hold", "LIST", "read-write", "2"},
                                  .prefix = Wine()});
  ASSERT_TRUE(ReadUntil(held, "held")) << held.output;
  const ChildResult run = Run("LIST");
  EXPECT_TRUE(ReadUntil(held, "let go")) << "the run was done before";
  (void)Finish(held);
  EXPECT_EQ(run.output, kFinished);
  EXPECT_TRUE(SameBytes(dir_.Read("LIST"), kFiltered));
  EXPECT_EQ(CopiesIn(dir_.path()), std::vector<std::string>{});
}

// A copy that another program holds open without sharing is not the
// run's to remove: it stays, and the run takes a name of its own.
TEST_F(HeldFileTest, CopyHeldByAnotherProgramStays) {
  dir_.Write("strip$$$.abc", "another program's\r\n");
  Child held = Hold("strip$$$.abc", "none");
  const ChildResult run = Run("LIST");
  Release(held);
  EXPECT_EQ(run.output, kFinished);
  EXPECT_TRUE(SameBytes(dir_.Read("LIST"), kFiltered));
  EXPECT_EQ(dir_.Read("strip$$$.abc"), "another program's\r\n");
}

// Any program can hold a mutex of the lock's name: a run waits for it for
// the patience alone, and then goes on without it. The lock is the list's
// however either names it: by its directory's identity and its name in
// any letter case, whether through the drive letter Wine gives the Linux
// file system, a \\?\ path or the Unix path.
TEST_F(HeldFileTest, ListLockHeldByAnotherProgramDelaysTheRunByThePatience) {
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Run("LIST").output, kFinished);
  const double work = Seconds(std::chrono::steady_clock::now() - start);
  std::string windows_path = "Z:" + dir_.At("list");
  for (char& c : windows_path) c = c == '/' ? '\\' : c;
  const std::vector<std::pair<std::string, std::string>> spellings = {
      {"LIST", "LIST"},
      {windows_path, dir_.At("LIST")},
      {"\\\\?\\" + windows_path, "list"},
  };
  for (const auto& [locked, run_on] : spellings) {
    SCOPED_TRACE(locked + " locked, " + run_on + " run on");
    dir_.Write("LIST", kList);
    Child held =
        Spawn(TestTool(),
              {.cwd = dir_.path(), .args = {"lock", locked}, .prefix = Wine()});
    ASSERT_TRUE(ReadUntil(held, "held")) << held.output;
    const auto again = std::chrono::steady_clock::now();
    const ChildResult run = Run(run_on);
    const double took = Seconds(std::chrono::steady_clock::now() - again);
    Release(held);
    EXPECT_EQ(run.output, kFinished);
    EXPECT_TRUE(SameBytes(dir_.Read("LIST"), kFiltered));
    EXPECT_GE(took, PATIENCE_MS / 1000.0) << "it did wait";
    // Far below the lock's 30 s, with room for a loaded machine.
    EXPECT_LT(took, PATIENCE_MS / 1000.0 + 4 * work + 5)
        << "its work alone took " << work;
  }
}

// A program that holds the lock for 7 s, longer than the patience: the
// run goes on without it and finishes.
TEST_F(HeldFileTest, ListLockHeldForSevenSecondsDelaysTheRunByThePatience) {
  Child held = Spawn(
      TestTool(),
      {.cwd = dir_.path(), .args = {"lock", "LIST", "7"}, .prefix = Wine()});
  ASSERT_TRUE(ReadUntil(held, "held")) << held.output;
  const auto start = std::chrono::steady_clock::now();
  const ChildResult run = Run("LIST");
  const double took = Seconds(std::chrono::steady_clock::now() - start);
  (void)Finish(held);
  EXPECT_EQ(run.output, kFinished);
  EXPECT_TRUE(SameBytes(dir_.Read("LIST"), kFiltered));
  EXPECT_GE(took, PATIENCE_MS / 1000.0) << "it did wait";
}

// Two runs on a large list half a second apart: the second waits for the
// first, or goes on while the first still reads, and the first's rename
// waits for it to let go; both finish, and both runs' removals are kept.
TEST(WindowsConcurrencyTest, TwoRunsOnALargeListHalfASecondApartBothFinish) {
  Scratch lists, first, second;
  first.Write("korvelan.cfg", "REMOVED\r\n");
  second.Write("korvelan.cfg", "WAREZ\r\n");
  const std::string list = RealisticList(200 << 20, 22);
  lists.Write("LIST", list);
  Child a = Spawn(
      Program(),
      {.cwd = first.path(), .args = {lists.At("LIST")}, .prefix = Wine()});
  // Paces the second run; nothing waits on the time.
  ::usleep(500000);
  Child b = Spawn(
      Program(),
      {.cwd = second.path(), .args = {lists.At("LIST")}, .prefix = Wine()});
  EXPECT_EQ(Finish(a).output, kFinished);
  EXPECT_EQ(Finish(b).output, kFinished);
  EXPECT_TRUE(SameBytes(lists.Read("LIST"),
                        ReferenceFilter(list, {"REMOVED", "WAREZ"})));
  EXPECT_EQ(lists.Names(), std::vector<std::string>{"LIST"});
}

// Runs in one directory on lists of their own share nothing: all finish.
TEST(WindowsConcurrencyTest, RunsInOneDirectoryOnTheirOwnListsAllFinish) {
  constexpr int kRuns = 4;
  Scratch dir;
  dir.Write("korvelan.cfg", "REMOVED\r\n");
  const std::string list = RealisticList(1 << 20, 23);
  const std::string filtered = ReferenceFilter(list, {"REMOVED"});
  std::vector<Child> runs;
  for (int i = 0; i < kRuns; ++i) dir.Write("LIST" + std::to_string(i), list);
  for (int i = 0; i < kRuns; ++i) {
    runs.push_back(Spawn(Program(), {.cwd = dir.path(),
                                     .args = {"LIST" + std::to_string(i)},
                                     .prefix = Wine()}));
  }
  for (int i = 0; i < kRuns; ++i) {
    EXPECT_EQ(Finish(runs[i]).output, kFinished) << "run " << i;
    EXPECT_TRUE(SameBytes(dir.Read("LIST" + std::to_string(i)), filtered))
        << "run " << i;
  }
  EXPECT_EQ(CopiesIn(dir.path()), std::vector<std::string>{});
}

// Wine makes SIGINT the console's Ctrl-C. On a terminal the banner shows
// at once, once the copy is made and the handler long installed: it marks
// the filtering.
TEST(WindowsInterruptTest, CtrlCRemovesTheCopy) {
  Scratch dir;
  WriteEndlessNulList(dir.At("LIST"));
  dir.Write("korvelan.cfg", std::string("\0\r\n", 3));
  Child child = Spawn(Program(), {.cwd = dir.path(),
                                  .args = {"LIST"},
                                  .stdout_terminal = true,
                                  .prefix = Wine()});
  ASSERT_TRUE(ReadUntil(child, "please wait")) << child.output;
  ASSERT_EQ(CopiesIn(dir.path()).size(), 1u);
  ASSERT_EQ(::kill(child.pid, SIGINT), 0);
  const ChildResult run = Finish(child);
  // STATUS_CONTROL_C_EXIT (0xC000013A), as far as a Unix status shows it.
  EXPECT_EQ(run.status, 0x3a);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"LIST", "korvelan.cfg"}));
  struct stat st;
  ASSERT_EQ(::stat(dir.At("LIST").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, kEndlessSize);
}

// A PE file has no .preinit_array: KRVL286's processor check must be the
// entry point itself, compiled for the baseline, so that nothing of the
// extended build runs before it.
TEST(WindowsBuildTest, ProcessorCheckIsTheEntryPoint) {
  const std::string krvl286 = ProgramFromEnv("KRVL286_PROGRAM");
  const auto output = CommandOutput;
  const std::string objdump = "x86_64-w64-mingw32-objdump";
  const std::string start = output(objdump + " -f " + krvl286 +
                                   " | sed -n 's/^start address 0x0*//p'");
  const std::string entry =
      output("x86_64-w64-mingw32-nm " + krvl286 +
             " | sed -n 's/^0*\\([0-9a-f]*\\) T KorvelanEntry$/\\1/p'");
  ASSERT_FALSE(entry.empty()) << "no KorvelanEntry in " << krvl286;
  EXPECT_EQ(start, entry) << "the entry point is not the processor check";
  // Nothing the check runs uses the extended registers: the entry and the
  // test it calls, each disassembled (some instructions) and without them.
  for (const std::string symbol : {"KorvelanEntry", "HasX86_64_V3"}) {
    SCOPED_TRACE(symbol);
    const std::string check =
        output(objdump + " -d --no-show-raw-insn " + krvl286 +
               " | sed -n '/<[^>]*" + symbol + "[^>]*>:/,/^$/p'");
    ASSERT_GE(std::count(check.begin(), check.end(), '\n'), 5)
        << "not disassembled";
    EXPECT_EQ(check.find("%ymm"), std::string::npos);
    EXPECT_EQ(check.find("%zmm"), std::string::npos);
  }
}

}  // namespace
}  // namespace korvelan::testing
