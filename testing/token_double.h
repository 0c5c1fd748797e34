// A process token as tests need it: Wine gives every process one unrestricted administrator
// token, so a restricted service token exists here only as this double's answers.
#pragma once

#include <windows.h>

#include <map>
#include <utility>
#include <vector>

#include "platform/object_security.h"
#include "testing/os_double.h"

namespace testing_support {

// A SID from its string form ("S-1-5-80-..."); fails the test for a malformed one.
platform::Sid SidFromString(const wchar_t* text);

// Answers the token's user, restricting SIDs and groups with the ones given, laid out as
// Windows lays them out (the SIDs after the array, in the caller's buffer), with
// ERROR_INSUFFICIENT_BUFFER and the size needed for a short buffer. Each answer needs
// TOKEN_QUERY on the handle, as every query does through OsDouble.
class TokenDouble : public OsDouble {
 public:
  platform::Sid user;
  std::vector<platform::Sid> restricting;  // empty: an ordinary token
  std::vector<std::pair<platform::Sid, DWORD>> groups;  // each with its attributes
  // A class of information refused with an error code.
  std::map<TOKEN_INFORMATION_CLASS, DWORD> refused;

  BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS info_class, void* info,
                           DWORD size, DWORD* returned) override;
  // A new section whose descriptor names an owner that this token may not name (neither its
  // user nor a group it holds with SE_GROUP_OWNER, and not deny-only) is refused with
  // ERROR_INVALID_OWNER, as Windows refuses it to a caller without SeRestorePrivilege; Wine
  // takes any owner. Checked once the double knows the token (user or groups given).
  HANDLE CreateFileMappingW(HANDLE file, SECURITY_ATTRIBUTES* attributes, DWORD protect,
                            DWORD size_high, DWORD size_low, const wchar_t* name) override;
};

}  // namespace testing_support
