// The DACL of a security descriptor as a list, for tests that check exactly who may do what.
#pragma once

#include <windows.h>

#include <vector>

#include "platform/object_security.h"

namespace testing_support {

struct AceEntry {
  BYTE Type;   // ACCESS_ALLOWED_ACE_TYPE, ACCESS_DENIED_ACE_TYPE
  BYTE Flags;  // inheritance flags
  DWORD Access;
  platform::Sid Account;
  bool operator==(const AceEntry&) const = default;
};

// The ACEs in order; fails the test for a descriptor without a DACL or with another ACE type.
std::vector<AceEntry> DaclEntries(const SECURITY_ATTRIBUTES& attributes);
// Whether the DACL is kept from the inheritable ACEs of the parent.
bool DaclProtected(const SECURITY_ATTRIBUTES& attributes);

}  // namespace testing_support
