// Which local groups an account belongs to, as far as the system says for certain: a deny to a
// group holds back its members, and a member of Administrators may change anything already.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace ctl {

class GroupMembership {
 public:
  // Whether the account (a SID) belongs to the group (a SID). Every account belongs to Everyone.
  // A user account's local groups, direct or through a domain group, come from
  // NetUserGetLocalGroups; groups and well-known accounts are looked into no further, and an
  // account the system cannot answer for belongs to none. Each account is asked once.
  bool IsMember(const std::wstring& account, const std::wstring& group);
  bool IsAdministrator(const std::wstring& account);

 private:
  const std::vector<std::wstring>& GroupsOf(const std::wstring& account);
  std::vector<std::pair<std::wstring, std::vector<std::wstring>>> known_;  // a few accounts
};

}  // namespace ctl
