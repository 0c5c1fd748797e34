#include "testing/acl_entries.h"

#include <gtest/gtest.h>

namespace testing_support {

std::vector<AceEntry> DaclEntries(const SECURITY_ATTRIBUTES& attributes) {
  std::vector<AceEntry> entries;
  BOOL present = FALSE, defaulted = FALSE;
  ACL* acl = nullptr;
  if (!::GetSecurityDescriptorDacl(attributes.lpSecurityDescriptor, &present, &acl, &defaulted) ||
      !present || acl == nullptr) {
    ADD_FAILURE() << "no DACL: everyone may open the object";
    return entries;
  }
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(acl, i, &ace)) {
      ADD_FAILURE() << "unreadable ACE " << i;
      break;
    }
    const auto* header = static_cast<ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_DENIED_ACE_TYPE) {
      ADD_FAILURE() << "ACE type " << int(header->AceType);
      continue;
    }
    // Allowed and denied ACEs share one layout.
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    const auto* sid = reinterpret_cast<const BYTE*>(&allowed->SidStart);
    entries.push_back({header->AceType, header->AceFlags, allowed->Mask,
                       platform::Sid(sid, sid + ::GetLengthSid(const_cast<BYTE*>(sid)))});
  }
  return entries;
}

bool DaclProtected(const SECURITY_ATTRIBUTES& attributes) {
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  return ::GetSecurityDescriptorControl(attributes.lpSecurityDescriptor, &control, &revision) &&
         (control & SE_DACL_PROTECTED);
}

}  // namespace testing_support
