// The two deliverables side by side: KRVL86_PROGRAM and KRVL286_PROGRAM.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "generator.h"
#include "gtest/gtest.h"
#include "messages.h"
#include "support.h"

namespace korvelan::testing {
namespace {

// The static is filled on the first call and lives until the process ends, so the reference may be
// kept, and later calls give the same path without asking the environment again.
const std::string& Krvl86() {
  static const std::string program = ProgramFromEnv("KRVL86_PROGRAM");
  return program;
}
const std::string& Krvl286() {
  static const std::string program = ProgramFromEnv("KRVL286_PROGRAM");
  return program;
}

// The shell's `command -v` prints what it finds and nothing for an unknown command, so empty
// output means absent. The name goes in unquoted and must be one plain word.
bool HaveCommand(const std::string& name) {
  return !CommandOutput("command -v " + name + " 2>/dev/null").empty();
}

struct Result {
  ChildResult run;
  std::string list;
};

// Each call works in a scratch directory of its own, so two programs given the same arguments
// start from the same bytes and neither sees the other's output. The prefix is for a launcher such
// as an emulator. Exit status and output are left for the caller to check.
Result RunOn(const std::string& program, const std::string& list,
             const std::string& target_file,
             std::vector<std::string> prefix = {}) {
  Scratch dir;
  dir.Write("LIST", list);
  dir.Write("korvelan.cfg", target_file);
  Result result;
  result.run = RunProgram(
      program,
      {.cwd = dir.path(), .args = {"LIST"}, .prefix = std::move(prefix)});
  result.list = dir.Read("LIST");
  // EXPECT rather than ASSERT, since gtest's fatal checks return without a value and cannot stand
  // in a function that returns one.
  EXPECT_EQ(CopiesIn(dir.path()), std::vector<std::string>{});
  return result;
}

TEST(BuildsTest, BothGiveByteIdenticalResults) {
  for (unsigned seed = 0; seed < 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const ListSample sample = MixedSample(seed);
    const std::string& list = sample.list;
    const std::string target_file = TargetFile(sample.targets);
    const Result a = RunOn(Krvl86(), list, target_file);
    const Result b = RunOn(Krvl286(), list, target_file);
    // The first run is held to fixed values and the second to the first; compared only with each
    // other, two builds that fail alike would pass.
    EXPECT_EQ(a.run.status, 10);
    EXPECT_EQ(a.run.output, kFinished);
    EXPECT_EQ(b.run.status, a.run.status);
    EXPECT_EQ(b.run.output, a.run.output);
    EXPECT_EQ(b.list, a.list);
  }
}

// Off x86-64 both are built for the host's own instruction set, and so
// must be one program, as the README and the man page say.
TEST(BuildsTest, AreOneProgramOffX86_64) {
#if defined(__x86_64__)
  GTEST_SKIP() << "on x86-64 the two builds differ by design";
#endif
  const std::string krvl86 = ReadFile(Krvl86());
  // Two empty reads would compare equal below, so the first must hold something.
  EXPECT_FALSE(krvl86.empty());
  EXPECT_TRUE(SameBytes(ReadFile(Krvl286()), krvl86))
      << "KRVL286 differs from KRVL86";
}

class OldProcessorTest : public ::testing::Test {
 protected:
  // A skip in SetUp keeps the test's body from running, so the tests below need no checks of their
  // own.
  void SetUp() override {
#if defined(KORVELAN_SANITIZED)
    GTEST_SKIP() << "sanitizer runtimes do not start under qemu-user";
#endif
#if !defined(__x86_64__)
    GTEST_SKIP() << "the x86-64 levels apply to x86-64 only";
#endif
    if (!HaveCommand("qemu-x86_64")) {
      GTEST_SKIP() << "qemu-x86_64 (Debian's qemu-user) is not installed";
    }
  }
  const std::string kList = "keep\r\ndrop ABC\r\n";
};

// The processor check has to come before any extended instruction, or the process would die of a
// signal instead of printing its message.
TEST_F(OldProcessorTest, ExtendedBuildRefusesABaselineProcessor) {
  Scratch dir;
  dir.Write("LIST", kList);
  dir.Write("korvelan.cfg", "ABC\r\n");
  const ChildResult run = RunProgram(
      Krvl286(), {.cwd = dir.path(),
                  .args = {"LIST"},
                  .prefix = {"/usr/bin/env", "qemu-x86_64", "-cpu", "qemu64"}});
  EXPECT_EQ(run.signal, 0) << "no illegal instruction";
  // A finished run exits with 10 as well, so the status alone does not show the refusal: the
  // message and the untouched list do.
  EXPECT_EQ(run.status, 10);
  EXPECT_EQ(run.output,
            "this korvelan is the KRVL286 build, which needs an x86-64-v3 "
            "processor (AVX2, BMI2, FMA)\r\nuse the KRVL86 build on this "
            "machine\r\n");
  EXPECT_EQ(dir.Read("LIST"), kList);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"LIST", "korvelan.cfg"}));
}

TEST_F(OldProcessorTest, BaselineBuildRunsThere) {
  const Result result =
      RunOn(Krvl86(), kList, "ABC\r\n",
            {"/usr/bin/env", "qemu-x86_64", "-cpu", "qemu64"});
  EXPECT_EQ(result.run.output, kFinished);
  EXPECT_EQ(result.list, "keep\r\n");
}

// The model `max` offers every feature the emulator has, so the build refused under `qemu64` gets
// past its check here.
TEST_F(OldProcessorTest, ExtendedBuildRunsOnAnExtendedProcessor) {
  const Result result = RunOn(Krvl286(), kList, "ABC\r\n",
                              {"/usr/bin/env", "qemu-x86_64", "-cpu", "max"});
  EXPECT_EQ(result.run.output, kFinished);
  EXPECT_EQ(result.list, "keep\r\n");
}

TEST(LinkageTest, BothLinkOnlyTheStandardLibraries) {
#if defined(KORVELAN_SANITIZED)
  GTEST_SKIP() << "sanitizer runtimes are linked in";
#endif
  if (!HaveCommand("readelf")) GTEST_SKIP() << "readelf is not installed";
  std::set<std::string> allowed = {"libc.so.6", "libstdc++.so.6", "libm.so.6",
                                   "libgcc_s.so.1"};
  // On ARM the program names glibc's dynamic loader too (for symbols it
  // takes from it), which is part of libc6 as well.
#if defined(__aarch64__)
  allowed.insert("ld-linux-aarch64.so.1");
#elif defined(__arm__)
  allowed.insert("ld-linux-armhf.so.3");
#endif
  for (const std::string& program : {Krvl86(), Krvl286()}) {
    std::istringstream dynamic(CommandOutput("readelf -d " + program));
    std::string line;
    int needed = 0;
    while (std::getline(dynamic, line)) {
      const std::size_t open = line.find("Shared library: [");
      if (open == std::string::npos) continue;
      // The searched text is 17 characters long, so the name starts right behind the bracket: with
      // `Shared library: [libm.so.6]` at 0, start is 17, the closing bracket is at 26, and the 9
      // characters between are the name.
      const std::size_t start = open + 17;
      const std::string library =
          line.substr(start, line.find(']', start) - start);
      EXPECT_TRUE(allowed.count(library)) << program << " needs " << library;
      ++needed;
    }
    // Without this, empty output from readelf would pass, as the loop would check nothing.
    EXPECT_GT(needed, 0) << program << ": no dynamic section read";
  }
}

TEST(LinkageTest, BaselineBuildHasNoExtendedRegisters) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "x86-64 only";
#endif
  if (!HaveCommand("objdump")) GTEST_SKIP() << "objdump is not installed";
  const std::string code =
      CommandOutput("objdump -d --no-show-raw-insn " + Krvl86());
  // Something was disassembled: the filter's code among it.
  ASSERT_NE(code.find("ListFilter"), std::string::npos)
      << "objdump showed no code of " << Krvl86();
  // The search relies on objdump's default AT&T syntax, which writes registers with a percent
  // sign. `%xmm` is not looked for, as SSE2 belongs to the x86-64 baseline.
  EXPECT_EQ(code.find("%ymm"), std::string::npos)
      << "AVX registers in the baseline build";
  EXPECT_EQ(code.find("%zmm"), std::string::npos)
      << "AVX-512 registers in the baseline build";
}

}  // namespace
}  // namespace korvelan::testing
