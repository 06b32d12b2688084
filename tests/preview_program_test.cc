// The built korvelan-preview (KORVELAN_PREVIEW) beside the built korvelan
// (KORVELAN_PROGRAM), on real files in scratch folders: the lines it says
// would go are the lines korvelan removes, and its exit status follows
// Unix conventions.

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

// The path is looked up once, on the first call, and the reference stays good for the rest of the
// run.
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
    // Each match is 8 bytes long, so the step of 8 lands on the line number and also keeps the
    // next search from finding the same match again.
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
    // This must come after the preview, since korvelan rewrites LIST in place and the collected
    // numbers count lines of the original.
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

}  // namespace
}  // namespace korvelan::testing
