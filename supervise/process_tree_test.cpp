#include "supervise/process_tree.h"

#include <gtest/gtest.h>

namespace {

JOBOBJECT_EXTENDED_LIMIT_INFORMATION LimitsOf(HANDLE job) {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  EXPECT_TRUE(::QueryInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                                          sizeof limits, nullptr));
  return limits;
}

TEST(ProcessTreeJob, PriorityAndProcessorsBecomeLimitsOnlyWhenGiven) {
  constexpr DWORD kPriorityAndAffinity = JOB_OBJECT_LIMIT_PRIORITY_CLASS | JOB_OBJECT_LIMIT_AFFINITY;
  struct Case {
    supervise::TreeLimits limits;
    DWORD flags;  // of kPriorityAndAffinity
  };
  const Case cases[] = {
      {{}, 0},
      {{BELOW_NORMAL_PRIORITY_CLASS, 0}, JOB_OBJECT_LIMIT_PRIORITY_CLASS},
      {{0, 0x1}, JOB_OBJECT_LIMIT_AFFINITY},
      {{HIGH_PRIORITY_CLASS, 0x1}, kPriorityAndAffinity},
  };
  for (const Case& c : cases) {
    const platform::UniqueKernelHandle job = supervise::CreateProcessTreeJob(c.limits);
    const auto limits = LimitsOf(job.Get()).BasicLimitInformation;
    EXPECT_NE(limits.LimitFlags & JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE, 0u);
    EXPECT_EQ(limits.LimitFlags & kPriorityAndAffinity, c.flags);
    if (c.limits.PriorityClass != 0) {
      EXPECT_EQ(limits.PriorityClass, c.limits.PriorityClass);
    }
    if (c.limits.AffinityMask != 0) {
      EXPECT_EQ(limits.Affinity, c.limits.AffinityMask);
    }
  }
}

}  // namespace
