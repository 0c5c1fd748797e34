/*
 * Compares the version that RtlGetVersion reports with 6.2: 6.1 gives false, 6.2 and 10.0 give
 * true.
 */
#include "ctl/service/nested_jobs.h"

#include <windows.h>

#include "platform/admin_api.h"

namespace ctl {

bool SystemNestsJobs() {
  OSVERSIONINFOW version = {};
  version.dwOSVersionInfoSize = sizeof version;
  if (platform::Admin().RtlGetVersion(&version) != 0) return true;
  return version.dwMajorVersion > 6 || (version.dwMajorVersion == 6 && version.dwMinorVersion >= 2);
}

}  // namespace ctl
