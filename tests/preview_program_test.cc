// The built korvelan-preview (KORVELAN_PREVIEW) beside the built korvelan
// (KORVELAN_PROGRAM), on real files in scratch folders: the lines it says
// would go are the lines korvelan removes, and its exit status follows
// Unix conventions.

#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "generator.h"
#include "gtest/gtest.h"
#include "messages.h"
#include "reference.h"
#include "support.h"

namespace korvelan::testing {
namespace {

const std::string& Preview() {
  static const std::string preview = ProgramFromEnv("KORVELAN_PREVIEW");
  return preview;
}

TEST(PreviewProgramTest, AgreesWithKorvelanLineForLine) {
  for (unsigned seed = 0; seed < 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const ListSample sample = MixedSample(seed);
    Scratch dir;
    dir.Write("LIST", sample.list);
    dir.Write("korvelan.cfg", TargetFile(sample.targets));
    const ChildResult shown =
        RunProgram(Preview(), {.cwd = dir.path(), .args = {"LIST"}});
    ASSERT_EQ(shown.status, 0);
    EXPECT_TRUE(SameBytes(dir.Read("LIST"), sample.list)) << "it wrote";
    std::set<std::size_t> removed;
    for (std::size_t at = 0;
         (at = shown.output.find("\n  line ", at)) != std::string::npos;) {
      at += 8;
      std::size_t number = 0;
      char verb[8] = {};
      if (std::sscanf(shown.output.c_str() + at, "%zu %7s", &number, verb) ==
              2 &&
          std::string(verb) == "goes,") {
        removed.insert(number);
      }
    }
    const ChildResult run =
        RunProgram(Program(), {.cwd = dir.path(), .args = {"LIST"}});
    ASSERT_EQ(run.output, kFinished);
    ASSERT_TRUE(SameBytes(
        dir.Read("LIST"),
        ReferenceKeep(sample.list, [&](const std::string&, std::size_t n) {
          return removed.count(n) == 0;
        })));
  }
}

TEST(PreviewProgramTest, ExitStatusTellsWhetherBothFilesWereRead) {
  Scratch dir;
  dir.Write("LIST", "a\r\nb ABC\r\n");
  const auto status = [&](const std::vector<std::string>& args) {
    return RunProgram(Preview(), {.cwd = dir.path(), .args = args}).status;
  };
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
  EXPECT_NE(shown.output.find("cannot be opened"), std::string::npos)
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
