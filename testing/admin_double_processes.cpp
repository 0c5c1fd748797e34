// The double's process rights (see admin_double.h).
#include "testing/admin_double.h"

namespace testing_support {

namespace {

// What GetPriorityClass and GetProcessAffinityMask need; PROCESS_QUERY_INFORMATION includes
// the limited right on Windows.
constexpr DWORD kQueryRights = PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_QUERY_INFORMATION;

bool MayQuery(const std::map<HANDLE, DWORD>& access, HANDLE process) {
  const auto found = access.find(process);
  if (found == access.end() || (found->second & kQueryRights) != 0) return true;
  ::SetLastError(ERROR_ACCESS_DENIED);
  return false;
}

}  // namespace

HANDLE AdminDouble::OpenProcess(DWORD access, BOOL inherit, DWORD process_id) {
  const HANDLE process = RealAdminApi::OpenProcess(access, inherit, process_id);
  if (process != nullptr) process_access[process] = access;  // a reused value: the new rights
  return process;
}

DWORD AdminDouble::GetPriorityClass(HANDLE process) {
  if (!MayQuery(process_access, process)) return 0;
  return RealAdminApi::GetPriorityClass(process);
}

BOOL AdminDouble::GetProcessAffinityMask(HANDLE process, DWORD_PTR* process_mask,
                                         DWORD_PTR* system_mask) {
  if (!MayQuery(process_access, process)) return FALSE;
  return RealAdminApi::GetProcessAffinityMask(process, process_mask, system_mask);
}

}  // namespace testing_support
