// Accounts and their passwords: what the SCM is given, and a password that no account takes.
#include <gtest/gtest.h>

#include <optional>

#include "ctl/tool.h"
#include "ctl/verbs/verbs.h"
#include "testing/admin_double.h"
#include "testing/child_script.h"

namespace ctl {
namespace {

// Copies each wchar_t into one char, which keeps ASCII text intact and is enough for failure
// messages, since gtest streams take narrow strings.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Keeps a null pointer apart from an empty string: null becomes nullopt, L"" becomes an optional
// holding "". The password checks rely on that difference.
std::optional<std::wstring> Copied(const wchar_t* text) {
  return text ? std::optional<std::wstring>(text) : std::nullopt;
}

// The SCM of the test, recording the account and password it is given and creating or changing
// nothing (fake handles).
class AccountScm : public testing_support::AdminDouble {
 public:
  bool called = false;
  std::optional<std::wstring> account, password;

  SC_HANDLE OpenSCManagerW(const wchar_t*, const wchar_t*, DWORD) override { return kFake; }
  SC_HANDLE OpenServiceW(SC_HANDLE, const wchar_t*, DWORD) override { return kFake; }
  BOOL CloseServiceHandle(SC_HANDLE) override { return TRUE; }
  SC_HANDLE CreateServiceW(SC_HANDLE, const wchar_t*, const wchar_t*, DWORD, DWORD, DWORD, DWORD,
                           const wchar_t*, const wchar_t*, DWORD*, const wchar_t*,
                           const wchar_t* account_name, const wchar_t* password_text) override {
    // Recorded before the call fails, so a test can inspect the arguments even though no service
    // comes into being. The null handle then makes install fail, which is why an accepted password
    // is judged by what was recorded and not by the exit code.
    Record(account_name, password_text);
    SetLastError(ERROR_INVALID_SERVICE_ACCOUNT);
    return nullptr;
  }
  BOOL ChangeServiceConfigW(SC_HANDLE, DWORD, DWORD, DWORD, const wchar_t*, const wchar_t*,
                            DWORD*, const wchar_t*, const wchar_t* account_name,
                            const wchar_t* password_text, const wchar_t*) override {
    Record(account_name, password_text);
    return TRUE;
  }
  // set reads the configuration back for its write-access warnings: an empty one.
  BOOL QueryServiceConfigW(SC_HANDLE, QUERY_SERVICE_CONFIGW* config, DWORD size,
                           DWORD* needed) override {
    *needed = sizeof(QUERY_SERVICE_CONFIGW) + sizeof(wchar_t);
    // Serves callers that first ask for the size: too small a buffer gets
    // ERROR_INSUFFICIENT_BUFFER and the needed byte count, and a second call with that size
    // succeeds.
    if (size < *needed) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    *config = {};
    // The one terminator sits directly behind the structure, in the extra wchar_t counted in
    // needed. All five string pointers share it, so they are valid empty strings for as long as
    // the caller's buffer lives.
    wchar_t* empty = reinterpret_cast<wchar_t*>(config + 1);
    *empty = L'\0';
    config->lpBinaryPathName = config->lpServiceStartName = config->lpDisplayName = empty;
    config->lpLoadOrderGroup = config->lpDependencies = empty;
    return TRUE;
  }

 private:
  void Record(const wchar_t* account_name, const wchar_t* password_text) {
    // Tells a call that passed a null password from no call at all; password is nullopt in both
    // cases.
    called = true;
    account = Copied(account_name);
    password = Copied(password_text);
  }
  // Only has to be non-null, so that opening counts as success; the overrides above ignore the
  // handles they are given.
  const SC_HANDLE kFake = reinterpret_cast<SC_HANDLE>(0x5C03);
};

std::vector<std::wstring> Install(const std::wstring& account) {
  return {L"install", L"ctl-account", L"--account", account, L"--", L"C:\\app.exe"};
}

TEST(CtlAccount, APasswordLongerThanAnyAccountTakesIsRefusedAndNoneOfItIsLeftBehind) {
  struct Case {
    const char* what;
    std::wstring typed;
    bool accepted;
  };
  // The first two cases sit on either side of the limit, 256 and 257 characters, with the line end
  // not counted. The third leaves much more of the line unread if reading stops at the limit.
  const Case cases[] = {
      {"256 characters: the longest", std::wstring(256, L'p') + L"\r\n", true},
      {"257 characters", std::wstring(257, L'p') + L"\r\n", false},
      {"far longer than the buffer", std::wstring(1000, L'p') + L"\r\n", false},
  };
  for (const Case& c : cases) {
    AccountScm scm;
    scm.input_is_console = true;
    scm.typed = c.typed;
    platform::ScopedAdminApi scoped(scm);
    const int code = RunTool(Install(L"EXAMPLE\\svc-user"));
    EXPECT_EQ(scm.called, c.accepted) << c.what;
    EXPECT_TRUE(scm.typed.empty()) << c.what << ": the rest of the line stayed for the next prompt";
    if (c.accepted) {
      // The typed line is 258 characters long with its \r\n; the SCM must get the first 256,
      // without the line end.
      EXPECT_EQ(scm.password, c.typed.substr(0, 256)) << c.what;
      continue;
    }
    EXPECT_EQ(code, ERROR_INVALID_PARAMETER) << c.what;
    EXPECT_NE(scm.Err().find(L"the password of EXAMPLE\\svc-user is longer than 256 characters"),
              std::wstring::npos)
        << c.what << "\n"
        << Narrow(scm.Err());
    // The expected message has no three p's in a row, so finding "ppp" would mean that part of the
    // typed password was echoed into the error text.
    EXPECT_EQ(scm.Err().find(L"ppp"), std::wstring::npos) << c.what;
  }
}

TEST(CtlAccount, ManagedAndVirtualAccountsAreGivenNoPasswordAtAll) {
  struct Case {
    const wchar_t* account;
    // To ChangeServiceConfigW a null password means no change, while an empty one is a value that
    // is set. Install is expected to pass null for all three accounts, so only set needs a column.
    std::optional<std::wstring> set_password;  // what set hands ChangeServiceConfigW
  };
  const Case cases[] = {
      {L"EXAMPLE\\app-gmsa$", std::nullopt},
      {L"NT SERVICE\\MyApp", std::nullopt},
      // The built-in accounts take an empty password, by the documentation.
      {L"LocalService", std::wstring()},
  };
  for (const Case& c : cases) {
    {
      // The inner block destroys this double and its scoped override before set gets fresh ones,
      // so nothing recorded by install can satisfy the checks on set.
      AccountScm scm;  // standard input is no console: asking for a password would fail
      platform::ScopedAdminApi scoped(scm);
      RunTool(Install(c.account));
      EXPECT_TRUE(scm.called) << Narrow(c.account) << "\n" << Narrow(scm.Err());
      EXPECT_EQ(scm.password, std::nullopt) << Narrow(c.account);
    }
    AccountScm scm;
    platform::ScopedAdminApi scoped(scm);
    EXPECT_EQ(RunTool({L"set", L"ctl-account", L"--account", c.account}), 0)
        << Narrow(c.account) << "\n"
        << Narrow(scm.Err());
    EXPECT_EQ(scm.password, c.set_password) << Narrow(c.account);
    EXPECT_TRUE(scm.input_modes.empty()) << Narrow(c.account) << ": asked for a password";
  }
}

}  // namespace
}  // namespace ctl
