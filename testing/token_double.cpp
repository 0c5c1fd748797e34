/*
 * Answers queries for a token's user, groups and restricting SIDs from values held in the double,
 * and refuses file mappings whose descriptor names an owner that those values do not permit. Other
 * token classes go on to OsDouble, as does the user while none is set. Both overrides read the
 * same user and groups, so the identity reported and the owners accepted agree.
 */
#include "testing/token_double.h"

#include <gtest/gtest.h>
#include <sddl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace testing_support {

// Text that is no SID fails the running test without stopping it and gives an empty Sid, which
// GetTokenInformation treats as no user set.
platform::Sid SidFromString(const wchar_t* text) {
  PSID sid = nullptr;
  if (!::ConvertStringSidToSidW(text, &sid)) {
    ADD_FAILURE() << "not a SID: " << testing::PrintToString(std::wstring(text));
    return {};
  }
  const auto* bytes = static_cast<const BYTE*>(sid);
  platform::Sid copy(bytes, bytes + ::GetLengthSid(sid));
  ::LocalFree(sid);
  return copy;
}

namespace {

// SID_AND_ATTRIBUTES entries at `array`, their SIDs after `sids_at`, all within `buffer`.
void WriteEntries(BYTE* buffer, size_t array, size_t sids_at,
                  const std::vector<std::pair<platform::Sid, DWORD>>& entries) {
  auto* out = reinterpret_cast<SID_AND_ATTRIBUTES*>(buffer + array);
  for (const auto& [sid, attributes] : entries) {
    std::memcpy(buffer + sids_at, sid.data(), sid.size());
    // The pointer leads into the caller's own buffer, so the answer holds only while that buffer
    // stays where it is; a byte copy of it still points here.
    out->Sid = buffer + sids_at;
    out->Attributes = attributes;
    ++out;
    sids_at += sid.size();
  }
}

size_t SidBytes(const std::vector<std::pair<platform::Sid, DWORD>>& entries) {
  size_t total = 0;
  for (const auto& entry : entries) total += entry.first.size();
  return total;
}

}  // namespace

BOOL TokenDouble::GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS info_class,
                                      void* info, DWORD size, DWORD* returned) {
  if (info_class != TokenUser && info_class != TokenRestrictedSids && info_class != TokenGroups)
    return OsDouble::GetTokenInformation(token, info_class, info, size, returned);
  // The rights check, on a query that any token answers.
  TOKEN_TYPE type;
  DWORD ignored = 0;
  if (!OsDouble::GetTokenInformation(token, TokenType, &type, sizeof type, &ignored)) return FALSE;
  // Looked up after the rights check, so a handle that fails that check never gets the scripted
  // error.
  if (const auto found = refused.find(info_class); found != refused.end()) {
    ::SetLastError(found->second);
    return FALSE;
  }
  if (info_class == TokenUser && user.empty())
    return OsDouble::GetTokenInformation(token, info_class, info, size, returned);

  std::vector<std::pair<platform::Sid, DWORD>> entries;
  size_t array = 0;
  size_t needed = 0;
  if (info_class == TokenUser) {
    entries = {{user, 0}};
    array = offsetof(TOKEN_USER, User);
    needed = sizeof(TOKEN_USER);
  } else {
    if (info_class == TokenGroups) entries = groups;
    else
      for (const auto& sid : restricting) entries.emplace_back(sid, 0);  // as CreateRestrictedToken
    array = offsetof(TOKEN_GROUPS, Groups);
    // TOKEN_GROUPS already contains one entry, so the maximum matters for an empty list. In a
    // 64-bit build, three entries take 8 + 3 * 16 = 56 bytes, and the SIDs start at offset 56.
    needed = std::max(sizeof(TOKEN_GROUPS), array + entries.size() * sizeof(SID_AND_ATTRIBUTES));
  }
  const size_t sids_at = needed;
  needed += SidBytes(entries);
  *returned = static_cast<DWORD>(needed);
  // The needed size is stored before this test, so a first call with a null buffer learns how much
  // to allocate.
  if (info == nullptr || size < needed) {
    ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  auto* buffer = static_cast<BYTE*>(info);
  if (info_class != TokenUser)
    reinterpret_cast<TOKEN_GROUPS*>(buffer)->GroupCount = static_cast<DWORD>(entries.size());
  WriteEntries(buffer, array, sids_at, entries);
  return TRUE;
}

HANDLE TokenDouble::CreateFileMappingW(HANDLE file, SECURITY_ATTRIBUTES* attributes,
                                       DWORD protect, DWORD size_high, DWORD size_low,
                                       const wchar_t* name) {
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if ((!user.empty() || !groups.empty()) && attributes != nullptr &&
      attributes->lpSecurityDescriptor != nullptr &&
      ::GetSecurityDescriptorOwner(attributes->lpSecurityDescriptor, &owner, &defaulted) &&
      owner != nullptr) {
    const auto* bytes = static_cast<const BYTE*>(owner);
    const platform::Sid named(bytes, bytes + ::GetLengthSid(owner));
    // A group may own only with SE_GROUP_OWNER set and while not deny-only; the user needs no
    // attribute.
    bool may = named == user;
    for (const auto& [sid, attributes_of] : groups)
      may = may || (sid == named && (attributes_of & SE_GROUP_OWNER) != 0 &&
                    (attributes_of & SE_GROUP_USE_FOR_DENY_ONLY) == 0);
    if (!may) {
      ::SetLastError(ERROR_INVALID_OWNER);
      return nullptr;
    }
  }
  return OsDouble::CreateFileMappingW(file, attributes, protect, size_high, size_low, name);
}

}  // namespace testing_support
