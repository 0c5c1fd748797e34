/*
 * Drives the policy with a clock moved by hand, so that long runs and waits take no real time. One
 * RunAndEnd call is a whole cycle of run, end, wait and new start, and the next call builds on the
 * count and delay it leaves, so the order of the expectations matters.
 */
#include "host/restart_policy.h"

#include <gtest/gtest.h>

#include <vector>

namespace host {
namespace {

// The policy on a clock the test moves: each run lasts as long as the test says.
struct PolicyOnTestClock {
  ULONGLONG now = 5000;
  TRestartPolicy policy;
  // The clock reads now through this, so the object must stay where it was built.
  explicit PolicyOnTestClock(const RestartSettings& settings)
      : policy(settings, [this] { return now; }) {
    policy.Started();
  }
  // The program runs for Ran ms, ends, and (unless the policy gives up) waits and starts again.
  std::optional<DWORD> RunAndEnd(ULONGLONG ran) {
    now += ran;
    const auto delay = policy.Ended();
    if (delay) {
      // The wait passes before Started, so it is not counted in the next run.
      now += *delay;
      policy.Started();
    }
    return delay;
  }
};

TEST(RestartPolicy, DelayDoublesWhileRunsStayShortUpToTheLongestAndStartsOverAfterALongRun) {
  PolicyOnTestClock clock({.DelayMilliseconds = 1000, .MaxDelayMilliseconds = 5000,
                           .ResetSeconds = 60, .Limit = 0});
  std::vector<DWORD> delays;
  for (int end = 0; end < 5; ++end) delays.push_back(*clock.RunAndEnd(100));
  EXPECT_EQ(delays, (std::vector<DWORD>{1000, 2000, 4000, 5000, 5000}));
  EXPECT_EQ(clock.RunAndEnd(59999), 5000u) << "just short of the reset time: still short";
  EXPECT_EQ(clock.RunAndEnd(60000), 1000u) << "a run as long as the reset time starts over";
  EXPECT_EQ(clock.RunAndEnd(10), 2000u);
  // Five from the loop and three after it: a long run resets the delay, not this total.
  EXPECT_EQ(clock.policy.Restarts(), 8u);
  EXPECT_EQ(clock.policy.LastRunMilliseconds(), 10u);
}

TEST(RestartPolicy, ZeroDelayStaysZeroAndAFirstDelayOverTheLongestIsCut) {
  PolicyOnTestClock zero({.DelayMilliseconds = 0, .MaxDelayMilliseconds = 60000});
  for (int end = 0; end < 3; ++end) EXPECT_EQ(zero.RunAndEnd(1), 0u);
  PolicyOnTestClock over({.DelayMilliseconds = 9000, .MaxDelayMilliseconds = 3000});
  EXPECT_EQ(over.RunAndEnd(1), 3000u);
  EXPECT_EQ(over.RunAndEnd(1), 3000u);
}

TEST(RestartPolicy, LimitGivesUpAfterThatManyRestartsInARowAndALongRunRenewsIt) {
  PolicyOnTestClock clock({.DelayMilliseconds = 10, .MaxDelayMilliseconds = 1000,
                           .ResetSeconds = 2, .Limit = 2});
  EXPECT_TRUE(clock.RunAndEnd(5));
  EXPECT_TRUE(clock.RunAndEnd(5));
  // 2000 ms reaches the 2 s reset, so the count returns to 0 before the limit is checked;
  // otherwise the two restarts already made would give nullopt here.
  EXPECT_EQ(clock.RunAndEnd(2000), 10u) << "a long run: the count starts over";
  EXPECT_EQ(clock.RunAndEnd(5), 20u);
  EXPECT_FALSE(clock.RunAndEnd(5)) << "the third restart in a row is over the limit";
  EXPECT_EQ(clock.policy.Restarts(), 4u) << "giving up is no restart";
}

}  // namespace
}  // namespace host
