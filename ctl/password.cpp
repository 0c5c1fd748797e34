/*
 * Prompts for an account's password at the console and hands it over as a Secret, ended by a NUL.
 * The console mode is changed only around the read, and both the mode and the stack buffer are
 * dealt with before a failed read is reported.
 */
#include "ctl/password.h"

#include <array>

#include "ctl/failure.h"
#include "ctl/output.h"
#include "platform/admin_api.h"
#include "platform/number_text.h"
#include "platform/win_api.h"

namespace ctl {

Secret ReadPassword(const std::wstring& account) {
  auto& admin = platform::Admin();
  const HANDLE input = admin.GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  // GetConsoleMode fails for a pipe or a file, which is how redirected input is told from a
  // console.
  if (input == nullptr || input == INVALID_HANDLE_VALUE || !admin.GetConsoleMode(input, &mode))
    throw Failure(ERROR_INVALID_HANDLE,
                  L"the password of " + account +
                      L" is read from the console only, and standard input is not one: run this "
                      L"at an interactive prompt (" +
                      platform::DecimalText(ERROR_INVALID_HANDLE) + L")");
  Err(L"Password for " + account + L": ");
  admin.SetConsoleMode(input,
                       (mode & ~ENABLE_ECHO_INPUT) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT);
  std::array<wchar_t, 258> buffer{};  // 256 units, the line end, and room for a NUL
  DWORD read = 0;
  const BOOL ok = admin.ReadConsoleW(input, buffer.data(), 257, &read);
  // Taken before the mode is restored, since that call may overwrite the last error.
  const DWORD error = ok ? 0 : platform::Os().GetLastError();
  admin.SetConsoleMode(input, mode);
  Err(L"\n");  // the user's Enter was not echoed
  size_t length = ok ? read : 0;
  while (length > 0 && (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n')) --length;
  std::vector<wchar_t> text;
  text.reserve(length + 1);  // one allocation: no stray copy left behind by a regrowth
  text.assign(buffer.begin(), buffer.begin() + length);
  text.push_back(L'\0');
  // Unlike a plain memset, this is not optimized away for a buffer that is not read again.
  SecureZeroMemory(buffer.data(), sizeof buffer);
  Secret secret(std::move(text));
  if (!ok) FailWith(error, L"cannot read the password");
  return secret;
}

}  // namespace ctl
