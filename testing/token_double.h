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
};

}  // namespace testing_support
