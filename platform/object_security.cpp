#include "platform/object_security.h"

#include <algorithm>
#include <iterator>

#include "platform/os_error.h"
#include "platform/unique_handle.h"
#include "platform/win_api.h"

namespace platform {

namespace {

// Who the process token says the host is, as far as the objects it creates care.
struct TokenIdentity {
  Sid User;
  std::vector<Sid> Restricting;  // empty for an ordinary token
  Sid Logon;                     // the logon SID; read for a restricted token only, may be empty
};

// One class of information about the token, whole. Throws EOSError.
std::vector<BYTE> TokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS info_class) {
  DWORD needed = 0;
  Os().GetTokenInformation(token, info_class, nullptr, 0, &needed);
  if (needed == 0) ThrowLastError();
  std::vector<BYTE> buffer(needed);
  if (!Os().GetTokenInformation(token, info_class, buffer.data(), needed, &needed))
    ThrowLastError();
  return buffer;
}

Sid CopySid(PSID sid) {
  if (!::IsValidSid(sid)) throw EOSError(ERROR_INVALID_SID);
  const auto* bytes = static_cast<const BYTE*>(sid);
  return Sid(bytes, bytes + ::GetLengthSid(sid));
}

// The SIDs of a TOKEN_GROUPS answer whose attributes include all of the given ones.
std::vector<Sid> GroupSids(const std::vector<BYTE>& buffer, DWORD attributes = 0) {
  const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer.data());
  std::vector<Sid> sids;
  for (DWORD i = 0; i < groups->GroupCount; ++i)
    if ((groups->Groups[i].Attributes & attributes) == attributes)
      sids.push_back(CopySid(groups->Groups[i].Sid));
  return sids;
}

// A service's own SID, NT SERVICE\<name>: S-1-5-80 and five sub-authorities made from the
// name. Not S-1-5-80-0, which every service holds.
bool IsServiceSid(const Sid& sid) {
  const PSID raw = const_cast<BYTE*>(sid.data());
  constexpr SID_IDENTIFIER_AUTHORITY kNtAuthority = SECURITY_NT_AUTHORITY;
  return std::equal(std::begin(kNtAuthority.Value), std::end(kNtAuthority.Value),
                    ::GetSidIdentifierAuthority(raw)->Value) &&
         *::GetSidSubAuthorityCount(raw) == SECURITY_SERVICE_ID_RID_COUNT &&
         *::GetSidSubAuthority(raw, 0) == SECURITY_SERVICE_ID_BASE_RID;
}

// None for an ordinary token.
std::vector<Sid> RestrictingSids(HANDLE token) {
  try {
    return GroupSids(TokenInformation(token, TokenRestrictedSids));
  } catch (const EOSError& error) {
    // Windows knows the class on every version; a system that does not (Wine answers this
    // code) restricts no token either.
    if (error.ErrorCode != ERROR_INVALID_FUNCTION) throw;
    return {};
  }
}

bool Contains(const std::vector<Sid>& sids, const Sid& sid) {
  return std::find(sids.begin(), sids.end(), sid) != sids.end();
}

std::vector<AccessGrant> HostFileGrants(const TokenIdentity& token) {
  std::vector<AccessGrant> grants = {{WellKnownSid(WinLocalSystemSid), FILE_ALL_ACCESS},
                                     {WellKnownSid(WinBuiltinAdministratorsSid), FILE_ALL_ACCESS},
                                     {token.User, FILE_ALL_ACCESS}};
  // The service's SID outlives this start, unlike its logon SID, and admits this service alone.
  for (const Sid& restricting : token.Restricting)
    if (IsServiceSid(restricting)) grants.push_back({restricting, FILE_ALL_ACCESS});
  return grants;
}

std::vector<AccessGrant> HostOnlyGrants(const TokenIdentity& token) {
  std::vector<AccessGrant> grants = {{token.User, FILE_ALL_ACCESS}};
  if (!token.Logon.empty() && Contains(token.Restricting, token.Logon))
    grants.push_back({token.Logon, FILE_ALL_ACCESS});
  return grants;
}

// Throws EOSError.
TokenIdentity ProcessTokenIdentity() {
  UniqueKernelHandle token;
  // GetCurrentProcess is a constant pseudo-handle, not a call that can fail.
  if (!Os().OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.Receive()))
    ThrowLastError();
  TokenIdentity identity;
  const std::vector<BYTE> user = TokenInformation(token.Get(), TokenUser);
  identity.User = CopySid(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid);
  identity.Restricting = RestrictingSids(token.Get());
  if (!identity.Restricting.empty()) {
    // The logon SID is the group that the token marks as one; a token may carry none.
    const std::vector<Sid> logon =
        GroupSids(TokenInformation(token.Get(), TokenGroups), SE_GROUP_LOGON_ID);
    if (!logon.empty()) identity.Logon = logon.front();
  }
  return identity;
}

}  // namespace

Sid ProcessUserSid() { return ProcessTokenIdentity().User; }

TokenSids ProcessTokenSids() {
  UniqueKernelHandle token;
  if (!Os().OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.Receive()))
    ThrowLastError();
  TokenSids sids;
  const std::vector<BYTE> user = TokenInformation(token.Get(), TokenUser);
  sids.User = CopySid(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid);
  const std::vector<BYTE> buffer = TokenInformation(token.Get(), TokenGroups);
  const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer.data());
  for (DWORD i = 0; i < groups->GroupCount; ++i)
    sids.Groups.emplace_back(CopySid(groups->Groups[i].Sid), groups->Groups[i].Attributes);
  return sids;
}

Sid WellKnownSid(WELL_KNOWN_SID_TYPE type) {
  Sid sid(SECURITY_MAX_SID_SIZE);
  DWORD size = static_cast<DWORD>(sid.size());
  if (!::CreateWellKnownSid(type, nullptr, sid.data(), &size)) throw EOSError(::GetLastError());
  sid.resize(size);
  return sid;
}

TObjectSecurity::TObjectSecurity(const std::vector<AccessGrant>& grants) {
  std::vector<const AccessGrant*> distinct;
  DWORD acl_size = sizeof(ACL);
  for (const AccessGrant& grant : grants) {
    bool seen = false;
    for (const AccessGrant* earlier : distinct) seen = seen || earlier->Account == grant.Account;
    if (seen) continue;  // a service running as SYSTEM: one ACE for it, not two
    distinct.push_back(&grant);
    acl_size += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + static_cast<DWORD>(grant.Account.size());
  }
  FAcl.resize(acl_size);
  auto* acl = reinterpret_cast<ACL*>(FAcl.data());
  if (!::InitializeAcl(acl, acl_size, ACL_REVISION)) throw EOSError(::GetLastError());
  for (const AccessGrant* grant : distinct)
    if (!::AddAccessAllowedAce(acl, ACL_REVISION, grant->Access,
                               const_cast<BYTE*>(grant->Account.data())))
      throw EOSError(::GetLastError());
  if (!::InitializeSecurityDescriptor(&FDescriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !::SetSecurityDescriptorDacl(&FDescriptor, TRUE, acl, FALSE))
    throw EOSError(::GetLastError());
  FAttributes = {sizeof FAttributes, &FDescriptor, FALSE};
}

void TObjectSecurity::SetOwner(const Sid& owner) {
  FOwner = owner;
  if (!::SetSecurityDescriptorOwner(&FDescriptor, FOwner.data(), FALSE))
    throw EOSError(::GetLastError());
}

std::unique_ptr<TObjectSecurity> HostFileSecurity() {
  return std::make_unique<TObjectSecurity>(HostFileGrants(ProcessTokenIdentity()));
}

std::unique_ptr<TObjectSecurity> HostOnlySecurity() {
  return std::make_unique<TObjectSecurity>(HostOnlyGrants(ProcessTokenIdentity()));
}

}  // namespace platform
