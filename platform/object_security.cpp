#include "platform/object_security.h"

#include "platform/os_error.h"
#include "platform/unique_handle.h"
#include "platform/win_api.h"

namespace platform {

Sid ProcessUserSid() {
  UniqueKernelHandle token;
  // GetCurrentProcess is a constant pseudo-handle, not a call that can fail.
  if (!Os().OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.Receive()))
    ThrowLastError();
  DWORD needed = 0;
  Os().GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &needed);
  if (needed == 0) ThrowLastError();
  std::vector<BYTE> buffer(needed);
  if (!Os().GetTokenInformation(token.Get(), TokenUser, buffer.data(), needed, &needed))
    ThrowLastError();
  const PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  if (!::IsValidSid(user)) throw EOSError(ERROR_INVALID_SID);
  const auto* bytes = static_cast<const BYTE*>(user);
  return Sid(bytes, bytes + ::GetLengthSid(user));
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

std::unique_ptr<TObjectSecurity> HostFileSecurity() {
  return std::make_unique<TObjectSecurity>(std::vector<AccessGrant>{
      {WellKnownSid(WinLocalSystemSid), FILE_ALL_ACCESS},
      {WellKnownSid(WinBuiltinAdministratorsSid), FILE_ALL_ACCESS},
      {ProcessUserSid(), FILE_ALL_ACCESS}});
}

std::unique_ptr<TObjectSecurity> HostOnlySecurity() {
  return std::make_unique<TObjectSecurity>(std::vector<AccessGrant>{{ProcessUserSid(), FILE_ALL_ACCESS}});
}

}  // namespace platform
