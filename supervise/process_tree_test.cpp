#include "supervise/process_tree.h"

#include <gtest/gtest.h>

#include "platform/win_api.h"
#include "testing/os_double.h"

namespace {

// Real Windows that keeps the limits given to the job: Wine accepts them but answers a query
// with none, so they are read where the host gives them.
class JobLimitsOs : public testing_support::OsDouble {
 public:
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION given = {};
  BOOL SetInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS info_class, void* info,
                               DWORD size) override {
    if (info_class == JobObjectExtendedLimitInformation && size == sizeof given)
      given = *static_cast<JOBOBJECT_EXTENDED_LIMIT_INFORMATION*>(info);
    return RealWinApi::SetInformationJobObject(job, info_class, info, size);
  }
};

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
    JobLimitsOs os;
    platform::ScopedWinApi scoped(os);
    const platform::UniqueKernelHandle job = supervise::CreateProcessTreeJob(c.limits);
    ASSERT_TRUE(job);
    const auto& limits = os.given.BasicLimitInformation;
    EXPECT_NE(limits.LimitFlags & JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE, 0u);
    EXPECT_EQ(limits.LimitFlags & kPriorityAndAffinity, c.flags);
    EXPECT_EQ(limits.PriorityClass, c.limits.PriorityClass);
    EXPECT_EQ(limits.Affinity, c.limits.AffinityMask);
  }
}

}  // namespace
