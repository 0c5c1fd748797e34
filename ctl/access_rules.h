// What a security descriptor lets each account do: the DACL walked as the system's access check
// walks it, so that tools can name who besides the trusted accounts may change or read an object.
#pragma once

#include <windows.h>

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

// The rights each account named in the descriptor holds on the object itself, in the order the
// accounts first appear. Follows the access check: ACEs in order (inherited ones after explicit
// ones, as stored), a right denied before it is allowed stays denied for that account, and a
// deny to Everyone counts for every account. ACEs meant only for children (INHERIT_ONLY) are
// left out. The owner holds READ_CONTROL and WRITE_DAC by owning the object unless an OWNER
// RIGHTS ACE says otherwise; OWNER RIGHTS and CREATOR OWNER ACEs count for the owner (an
// effective CREATOR OWNER ACE stands for whoever made the object, its owner unless ownership
// changed since). A missing DACL (NULL) gives Everyone every right.
// Group membership is not resolved: a deny to a group holds back only the group itself.
std::vector<AccessGrant> GrantsOf(PSECURITY_DESCRIPTOR descriptor, const GENERIC_MAPPING& mapping);

}  // namespace ctl
