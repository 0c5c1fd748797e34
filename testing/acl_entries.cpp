/*
 * Turns the DACL of a security descriptor into a list of AceEntry values, and builds a descriptor
 * from such a list. Reading copies masks, flags and SIDs out of the descriptor, so the list
 * outlives it. Building goes the other way in three steps: raw ACE bytes, an ACL holding them in
 * order, then one self-relative block. Unexpected input is reported as a failure of the running
 * test, and the readers still return whatever they have.
 */
#include "testing/acl_entries.h"

#include <gtest/gtest.h>
#include <sddl.h>

#include <cstddef>
#include <cstring>

namespace testing_support {

// A DACL that is present but holds no ACEs gives an empty list without a failure; only an absent
// or NULL DACL is reported here.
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
    // Conditional ACEs land here too, so a list made with callback types for DescriptorOf cannot
    // be read back through this function.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_DENIED_ACE_TYPE) {
      ADD_FAILURE() << "ACE type " << int(header->AceType);
      continue;
    }
    // Allowed and denied ACEs share one layout.
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    // SidStart is just the first DWORD of a SID of varying length; GetLengthSid finds the real
    // length from the SID's own header.
    const auto* sid = reinterpret_cast<const BYTE*>(&allowed->SidStart);
    entries.push_back({header->AceType, header->AceFlags, allowed->Mask,
                       platform::Sid(sid, sid + ::GetLengthSid(const_cast<BYTE*>(sid)))});
  }
  return entries;
}

// A failed query also gives false, the same answer as for an unprotected DACL.
bool DaclProtected(const SECURITY_ATTRIBUTES& attributes) {
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  return ::GetSecurityDescriptorControl(attributes.lpSecurityDescriptor, &control, &revision) &&
         (control & SE_DACL_PROTECTED);
}

std::vector<BYTE> DescriptorOf(const platform::Sid& owner, const std::vector<AceEntry>& entries) {
  constexpr char kCondition[4] = {'a', 'r', 't', 'x'};  // a conditional ACE's data begins so
  std::vector<std::vector<BYTE>> aces;
  DWORD acl_size = sizeof(ACL);
  for (const AceEntry& entry : entries) {
    const bool callback = entry.Type == ACCESS_ALLOWED_CALLBACK_ACE_TYPE ||
                          entry.Type == ACCESS_DENIED_CALLBACK_ACE_TYPE;
    const size_t sid_at = offsetof(ACCESS_ALLOWED_ACE, SidStart);
    // The header and mask take 8 bytes and the SID follows. S-1-5-32-545 is 16 bytes long, so its
    // plain ACE has 24 bytes and its callback form 28.
    std::vector<BYTE> ace(sid_at + entry.Account.size() + (callback ? sizeof kCondition : 0));
    ACE_HEADER header{entry.Type, entry.Flags, static_cast<WORD>(ace.size())};
    std::memcpy(ace.data(), &header, sizeof header);
    std::memcpy(ace.data() + offsetof(ACCESS_ALLOWED_ACE, Mask), &entry.Access, sizeof(DWORD));
    std::memcpy(ace.data() + sid_at, entry.Account.data(), entry.Account.size());
    if (callback)
      std::memcpy(ace.data() + sid_at + entry.Account.size(), kCondition, sizeof kCondition);
    acl_size += static_cast<DWORD>(ace.size());
    aces.push_back(std::move(ace));
  }
  std::vector<BYTE> acl(acl_size);
  auto* dacl = reinterpret_cast<ACL*>(acl.data());
  EXPECT_TRUE(::InitializeAcl(dacl, acl_size, ACL_REVISION)) << ::GetLastError();
  // MAXDWORD as the index appends, which keeps the ACEs in the order of the list.
  for (auto& ace : aces)
    EXPECT_TRUE(::AddAce(dacl, ACL_REVISION, MAXDWORD, ace.data(), static_cast<DWORD>(ace.size())))
        << ::GetLastError();
  SECURITY_DESCRIPTOR absolute;
  ::InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION);
  // The absolute descriptor only points to its owner and DACL, so this copy and the acl buffer
  // must live until the self-relative form is made.
  platform::Sid owner_copy = owner;
  ::SetSecurityDescriptorOwner(&absolute, owner_copy.data(), FALSE);
  ::SetSecurityDescriptorDacl(&absolute, TRUE, dacl, FALSE);
  // The first call has no buffer and fails on purpose, leaving the needed size for the second.
  DWORD size = 0;
  ::MakeSelfRelativeSD(&absolute, nullptr, &size);
  std::vector<BYTE> made(size);
  EXPECT_TRUE(::MakeSelfRelativeSD(&absolute, made.data(), &size)) << ::GetLastError();
  return made;
}

platform::Sid SidOf(const wchar_t* text) {
  PSID sid = nullptr;
  if (!::ConvertStringSidToSidW(text, &sid)) {
    ADD_FAILURE() << "not a SID";
    return {};
  }
  const auto* bytes = static_cast<const BYTE*>(sid);
  // Copied out because the converted SID belongs to the system's allocation, which is freed next.
  platform::Sid result(bytes, bytes + ::GetLengthSid(sid));
  ::LocalFree(sid);
  return result;
}

}  // namespace testing_support
