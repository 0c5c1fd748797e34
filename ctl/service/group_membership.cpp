#include "ctl/service/group_membership.h"

#include <windows.h>
// after windows.h, which it needs
#include <lm.h>

#include <algorithm>

#include "ctl/service/accounts.h"
#include "platform/admin_api.h"

namespace ctl {

namespace {

// The SIDs of the local groups a user account belongs to; none when the system cannot say.
std::vector<std::wstring> LocalGroupsOfUser(const std::wstring& name) {
  BYTE* buffer = nullptr;
  DWORD read = 0, total = 0;
  const DWORD status = platform::Admin().NetUserGetLocalGroups(
      nullptr, name.c_str(), 0, LG_INCLUDE_INDIRECT, &buffer, MAX_PREFERRED_LENGTH, &read, &total);
  std::vector<std::wstring> groups;
  if (status == NERR_Success && buffer != nullptr) {
    const auto* entries = reinterpret_cast<const LOCALGROUP_USERS_INFO_0*>(buffer);
    for (DWORD index = 0; index < read; ++index) {
      DWORD error = 0;
      // Local group names are unqualified; the lookup finds them on this computer first.
      if (const auto sid = AccountSid(entries[index].lgrui0_name, error)) groups.push_back(*sid);
    }
  }
  if (buffer != nullptr) platform::Admin().NetApiBufferFree(buffer);
  return groups;
}

}  // namespace

const std::vector<std::wstring>& GroupMembership::GroupsOf(const std::wstring& account) {
  for (const auto& [known, groups] : known_)
    if (known == account) return groups;
  std::vector<std::wstring> groups;
  const auto looked_up = LookUpAccount(account);
  if (looked_up && looked_up->use == SidTypeUser) groups = LocalGroupsOfUser(looked_up->name);
  return known_.emplace_back(account, std::move(groups)).second;
}

bool GroupMembership::IsMember(const std::wstring& account, const std::wstring& group) {
  if (group == kEveryoneSid || group == account) return true;
  const auto& groups = GroupsOf(account);
  return std::find(groups.begin(), groups.end(), group) != groups.end();
}

bool GroupMembership::IsAdministrator(const std::wstring& account) {
  return IsMember(account, kAdministratorsSid);
}

}  // namespace ctl
