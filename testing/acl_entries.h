// The DACL of a security descriptor as a list, for tests that check exactly who may do what, and
// descriptors made from such a list, for tests of code that reads them.
#pragma once

#include <windows.h>

#include <vector>

#include "platform/object_security.h"

namespace testing_support {

struct AceEntry {
  BYTE Type;   // ACCESS_ALLOWED_ACE_TYPE, ACCESS_DENIED_ACE_TYPE (or a callback type, to make one)
  BYTE Flags;  // inheritance flags
  DWORD Access;
  platform::Sid Account;
  bool operator==(const AceEntry&) const = default;
};

// The ACEs in order; fails the test for a descriptor without a DACL or with another ACE type.
std::vector<AceEntry> DaclEntries(const SECURITY_ATTRIBUTES& attributes);
// Whether the DACL is kept from the inheritable ACEs of the parent.
bool DaclProtected(const SECURITY_ATTRIBUTES& attributes);

// A self-relative descriptor with this owner and these ACEs in its DACL, in order. Besides
// allowed and denied ACEs it makes their conditional (callback) forms, which SDDL cannot give
// under Wine: the mask and SID laid out alike, then a condition with no terms.
std::vector<BYTE> DescriptorOf(const platform::Sid& owner, const std::vector<AceEntry>& entries);
// A SID from its string form ("S-1-5-32-545"); fails the test for one that is not.
platform::Sid SidOf(const wchar_t* text);

}  // namespace testing_support
