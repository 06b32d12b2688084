// The bounded wait on its own, on a host whose sleeps return at once and
// move its clock on: how many steps each bound allows.

#include "patience.h"

#include <cerrno>
#include <cstdint>

#include "gtest/gtest.h"
#include "support.h"

namespace korvelan::testing {
namespace {

// A host whose clock stands still but for what its sleeps add.
void StillClock(FaultHost* host) {
  host->real_sleeps = false;
  host->still_clock = true;
}

// Steps taken until `wait` says no, at most `bound` of them.
template <typename Wait>
int StepsUntilNo(Wait wait, int bound) {
  int steps = 0;
  while (steps < bound && wait()) ++steps;
  return steps;
}

constexpr int kPatienceSteps = PATIENCE_MS / POLL_MS;
constexpr int kOverallSteps = OVERALL_MS / POLL_MS;

TEST(PatienceTest, WaitEndsWhenThePatienceIsSpent) {
  FaultHost host;
  StillClock(&host);
  Patience patience(host);
  EXPECT_EQ(StepsUntilNo([&] { return patience.Wait(); }, 10 * kOverallSteps),
            kPatienceSteps);
  EXPECT_EQ(host.slept_ms, PATIENCE_MS);
  EXPECT_FALSE(patience.OverallSpent());
}

// A wait whose patience starts again at every step still ends with the
// overall bound.
TEST(PatienceTest, RestartsEndWithTheOverallBound) {
  FaultHost host;
  StillClock(&host);
  Patience patience(host);
  const int steps = StepsUntilNo(
      [&] {
        patience.Restart();
        return patience.Wait();
      },
      10 * kOverallSteps);
  EXPECT_EQ(steps, kOverallSteps);
  EXPECT_TRUE(patience.OverallSpent());
}

TEST(PatienceTest, WaitOverallEndsWithTheOverallBound) {
  FaultHost host;
  StillClock(&host);
  Patience patience(host);
  EXPECT_EQ(
      StepsUntilNo([&] { return patience.WaitOverall(); }, 10 * kOverallSteps),
      kOverallSteps);
  EXPECT_TRUE(patience.OverallSpent());
}

// A host that cannot sleep or tell the time ends every wait at once,
// rather than spinning without a bound.
TEST(PatienceTest, HostThatCannotSleepOrTellTheTimeEndsTheWait) {
  for (const Call broken : {Call::kSleep, Call::kClock}) {
    SCOPED_TRACE(CallName(broken));
    FaultHost host;
    StillClock(&host);
    host.decide = FailEvery(broken, ENOSYS);
    Patience patience(host);
    EXPECT_FALSE(patience.Wait());
    EXPECT_FALSE(patience.WaitOverall());
    EXPECT_EQ(patience.OverallSpent(), broken == Call::kClock);
  }
}

}  // namespace
}  // namespace korvelan::testing
