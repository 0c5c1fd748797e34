// What a security descriptor lets each account do: the DACL walked as the system's access check
// walks it, so that tools can name who besides the trusted accounts may change or read an object.
// Walked here rather than asked of authz.dll (AuthzAccessCheck per account): that answers for one
// account's token, not for "some member of this group", and Wine has it only as a stub.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace ctl {

class GroupMembership;

// The generic rights of files and folders, and of registry keys.
GENERIC_MAPPING FileGenericMapping();
GENERIC_MAPPING KeyGenericMapping();

// Generic bits replaced by the specific rights they stand for.
ACCESS_MASK MapGeneric(ACCESS_MASK mask, const GENERIC_MAPPING& mapping);

struct AccessGrant {
  std::wstring sid;        // the trustee, as "S-1-..."
  ACCESS_MASK rights = 0;  // specific and standard rights, generic bits mapped
  bool as_owner = false;   // some of them come from owning the object
};

// The rights each account named in the descriptor holds on the object itself, in the order the
// accounts first appear. Follows the access check: ACEs in order (inherited ones after explicit
// ones, as stored), a right denied before it is allowed stays denied for that account, and a
// deny counts for every member of its group: Everyone's for every account, another group's for
// the accounts membership names as its members (none without it). Allowed rights are those the
// ACEs give the account itself; a group's are the group's own entry. ACEs meant only for
// children (INHERIT_ONLY) are left out, and so is an effective CREATOR OWNER or CREATOR GROUP
// ACE: no token holds those SIDs. A conditional (callback) allow counts as allowing, since its
// condition may hold; a conditional deny holds nothing back, since it may not. The owner holds
// READ_CONTROL and WRITE_DAC by owning the object unless an OWNER RIGHTS ACE says otherwise;
// OWNER RIGHTS ACEs count for the owner. A missing DACL (NULL) gives Everyone every right.
std::vector<AccessGrant> GrantsOf(PSECURITY_DESCRIPTOR descriptor, const GENERIC_MAPPING& mapping,
                                  GroupMembership* membership = nullptr);

// The rights a token holding exactly these SIDs (its user and its groups, as "S-1-...") gets on
// the object, walked as the access check walks the DACL for one token: in order, a right denied
// to any of them before it was allowed stays denied. Conditional ACEs count as for GrantsOf.
ACCESS_MASK RightsOfToken(PSECURITY_DESCRIPTOR descriptor, const GENERIC_MAPPING& mapping,
                          const std::vector<std::wstring>& token_sids);

}  // namespace ctl
