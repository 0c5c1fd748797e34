// What a security descriptor lets each account do: the DACL walked as the system's access check
// walks it, so that tools can name who besides the trusted accounts may change or read an object.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace ctl {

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

// Whether an account (first SID) belongs to a group (second SID), as far as is known for certain.
using IsMemberOf = std::function<bool(const std::wstring& account, const std::wstring& group)>;

// The rights each account named in the descriptor holds on the object itself, in the order the
// accounts first appear. Follows the access check: ACEs in order (inherited ones after explicit
// ones, as stored), a right denied before it is allowed stays denied for that account, and a
// deny counts for every member of its group: Everyone's for every account, another group's for
// the accounts is_member names (none when it is empty). Allowed rights are those ACEs name the
// account itself for; a group's are the group's own entry. ACEs meant only for children
// (INHERIT_ONLY) are left out, and so is an effective CREATOR OWNER or CREATOR GROUP ACE: no
// token holds those SIDs. A conditional (callback) allow counts as allowing, since its condition
// may hold; a conditional deny holds nothing back, since it may not. The owner holds READ_CONTROL
// and WRITE_DAC by owning the object unless an OWNER RIGHTS ACE says otherwise; OWNER RIGHTS
// ACEs count for the owner. A missing DACL (NULL) gives Everyone every right.
std::vector<AccessGrant> GrantsOf(PSECURITY_DESCRIPTOR descriptor, const GENERIC_MAPPING& mapping,
                                  const IsMemberOf& is_member = {});

}  // namespace ctl
