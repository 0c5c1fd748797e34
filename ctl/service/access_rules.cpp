#include "ctl/service/access_rules.h"

#include <algorithm>

#include "ctl/service/accounts.h"
#include "ctl/service/group_membership.h"

namespace ctl {

namespace {

struct Rule {
  std::wstring sid;
  ACCESS_MASK mask;
  bool deny;
  bool for_owner;  // an OWNER RIGHTS ACE, counted for the owner
};

// The SIDs no token holds: in an ACE that applies to the object itself they match nobody.
bool StandsInForCreator(const std::wstring& sid) {
  return sid == kCreatorOwnerSid || sid == kCreatorGroupSid;
}

// The ACEs that apply to the object itself, allowed and denied, in order.
std::vector<Rule> EffectiveRules(PACL dacl, const std::wstring& owner,
                                 const GENERIC_MAPPING& mapping, bool& has_owner_rights_ace) {
  std::vector<Rule> rules;
  for (DWORD index = 0; index < dacl->AceCount; ++index) {
    void* entry = nullptr;
    if (!GetAce(dacl, index, &entry)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if (header->AceFlags & INHERIT_ONLY_ACE) continue;
    // A conditional deny may not apply, so it holds nothing back for certain; a conditional
    // allow may, so it counts as an allow.
    const bool allowed = header->AceType == ACCESS_ALLOWED_ACE_TYPE ||
                         header->AceType == ACCESS_ALLOWED_CALLBACK_ACE_TYPE;
    if (!allowed && header->AceType != ACCESS_DENIED_ACE_TYPE) continue;
    // These ACE types share one layout up to the SID: header, mask, then the SID (a callback
    // ACE's condition follows it).
    const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    std::wstring sid = SidText(const_cast<DWORD*>(&ace->SidStart));
    if (StandsInForCreator(sid)) continue;
    const bool for_owner = sid == kOwnerRightsSid;
    if (for_owner) {
      has_owner_rights_ace = true;
      if (owner.empty()) continue;
      sid = owner;
    }
    rules.push_back({sid, MapGeneric(ace->Mask, mapping), !allowed, for_owner});
  }
  return rules;
}

}  // namespace

GENERIC_MAPPING FileGenericMapping() {
  return {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
}

GENERIC_MAPPING KeyGenericMapping() { return {KEY_READ, KEY_WRITE, KEY_EXECUTE, KEY_ALL_ACCESS}; }

ACCESS_MASK MapGeneric(ACCESS_MASK mask, const GENERIC_MAPPING& mapping) {
  if (mask & GENERIC_READ) mask |= mapping.GenericRead;
  if (mask & GENERIC_WRITE) mask |= mapping.GenericWrite;
  if (mask & GENERIC_EXECUTE) mask |= mapping.GenericExecute;
  if (mask & GENERIC_ALL) mask |= mapping.GenericAll;
  return mask & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
}

std::vector<AccessGrant> GrantsOf(PSECURITY_DESCRIPTOR descriptor, const GENERIC_MAPPING& mapping,
                                  GroupMembership* membership) {
  PSID owner_sid = nullptr;
  BOOL defaulted = FALSE, present = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorOwner(descriptor, &owner_sid, &defaulted);
  GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  if (!present || dacl == nullptr) return {{kEveryoneSid, mapping.GenericAll, false}};
  const std::wstring owner = SidText(owner_sid);

  bool has_owner_rights_ace = false;
  const std::vector<Rule> rules = EffectiveRules(dacl, owner, mapping, has_owner_rights_ace);
  std::vector<std::wstring> trustees;
  if (!owner.empty() && !has_owner_rights_ace) trustees.push_back(owner);
  for (const Rule& rule : rules)
    if (std::find(trustees.cbegin(), trustees.cend(), rule.sid) == trustees.cend())
      trustees.push_back(rule.sid);

  std::vector<AccessGrant> grants;
  for (const std::wstring& trustee : trustees) {
    AccessGrant grant{trustee, 0, false};
    ACCESS_MASK denied = 0;
    if (trustee == owner && !has_owner_rights_ace) {
      // Owning the object gives these before any ACE is looked at; no deny takes them back.
      grant.rights = READ_CONTROL | WRITE_DAC;
      grant.as_owner = true;
    }
    for (const Rule& rule : rules) {
      const bool holds_back =
          rule.deny && (rule.sid == kEveryoneSid || (membership && membership->IsMember(trustee, rule.sid)));
      if (rule.sid != trustee && !holds_back) continue;
      if (rule.deny) {
        denied |= rule.mask & ~grant.rights;
      } else {
        const ACCESS_MASK added = rule.mask & ~denied & ~grant.rights;
        grant.rights |= added;
        if (added && rule.for_owner) grant.as_owner = true;
      }
    }
    grants.push_back(grant);
  }
  return grants;
}

ACCESS_MASK RightsOfToken(PSECURITY_DESCRIPTOR descriptor, const GENERIC_MAPPING& mapping,
                          const std::vector<std::wstring>& token_sids) {
  PSID owner_sid = nullptr;
  BOOL defaulted = FALSE, present = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorOwner(descriptor, &owner_sid, &defaulted);
  GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  if (!present || dacl == nullptr) return mapping.GenericAll;
  const std::wstring owner = SidText(owner_sid);
  const auto holds = [&](const std::wstring& sid) {
    return std::find(token_sids.begin(), token_sids.end(), sid) != token_sids.end();
  };
  bool has_owner_rights_ace = false;
  const std::vector<Rule> rules = EffectiveRules(dacl, owner, mapping, has_owner_rights_ace);
  ACCESS_MASK granted = 0, denied = 0;
  if (!owner.empty() && !has_owner_rights_ace && holds(owner)) granted = READ_CONTROL | WRITE_DAC;
  for (const Rule& rule : rules) {
    if (!holds(rule.sid)) continue;
    if (rule.deny)
      denied |= rule.mask & ~granted;
    else
      granted |= rule.mask & ~denied;
  }
  return granted;
}

}  // namespace ctl
