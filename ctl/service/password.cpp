#include "ctl/service/password.h"

#include <algorithm>
#include <array>

#include "ctl/cli/failure.h"
#include "ctl/cli/output.h"
#include "ctl/cli/text_format.h"
#include "platform/admin_api.h"
#include "platform/win_api.h"

namespace ctl {

namespace {

// The longest password Windows accounts take.
constexpr size_t kMaxPassword = 256;
// The refusals' texts name these numbers as they are.
static_assert(kMaxPassword == 256 && ERROR_INVALID_HANDLE == 6 && ERROR_INVALID_PARAMETER == 87);

bool IsLineEnd(wchar_t unit) { return unit == L'\r' || unit == L'\n'; }

// Reads and wipes what is left of a line longer than the buffer, so that none of it reaches
// the prompt that runs next. True when anything but the line end was left.
bool DiscardRestOfLine(HANDLE input) {
  bool more = false;
  std::array<wchar_t, 64> rest{};
  for (;;) {
    DWORD read = 0;
    const BOOL ok = platform::Admin().ReadConsoleW(input, rest.data(), rest.size(), &read);
    bool line_ended = !ok || read == 0;
    for (DWORD i = 0; i < read; ++i) {
      more |= !IsLineEnd(rest[i]);
      line_ended |= rest[i] == L'\n';
    }
    SecureZeroMemory(rest.data(), sizeof rest);
    if (line_ended) return more;
  }
}

}  // namespace

Secret ReadPassword(const std::wstring& account) {
  auto& admin = platform::Admin();
  const HANDLE input = admin.GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (input == nullptr || input == INVALID_HANDLE_VALUE || !admin.GetConsoleMode(input, &mode))
    throw Failure(
        ERROR_INVALID_HANDLE,
        Text("the password of %1 is read from the console only, and standard input is not "
             "one: run this at an interactive prompt (6)",
             account));
  Err(Text("Password for %1: ", account));
  admin.SetConsoleMode(input,
                       (mode & ~ENABLE_ECHO_INPUT) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT);
  // The longest password, its line end (CR LF), and room for a NUL.
  std::array<wchar_t, kMaxPassword + 3> buffer{};
  DWORD read = 0;
  const BOOL ok = admin.ReadConsoleW(input, buffer.data(), kMaxPassword + 2, &read);
  const DWORD error = ok ? 0 : platform::Os().GetLastError();
  bool too_long = false;
  if (ok && std::find(buffer.begin(), buffer.begin() + read, L'\n') == buffer.begin() + read)
    too_long = DiscardRestOfLine(input);  // the line goes on beyond the buffer
  admin.SetConsoleMode(input, mode);
  Err(L"\n");  // the user's Enter was not echoed
  size_t length = ok ? read : 0;
  while (length > 0 && IsLineEnd(buffer[length - 1])) --length;
  too_long |= length > kMaxPassword;
  if (too_long) length = 0;
  std::vector<wchar_t> text;
  text.reserve(length + 1);  // one allocation: no stray copy left behind by a regrowth
  text.assign(buffer.begin(), buffer.begin() + length);
  text.push_back(L'\0');
  SecureZeroMemory(buffer.data(), sizeof buffer);
  Secret secret(std::move(text));
  if (!ok) FailWith(error, L"cannot read the password");
  if (too_long)
    throw Failure(ERROR_INVALID_PARAMETER,
                  Text("the password of %1 is longer than 256 characters, which no Windows "
                       "account takes; nothing was changed (87)",
                       account));
  return secret;
}

}  // namespace ctl
