/*
 * Turns the stop values in a service's Parameters key into time limits, and keeps the pre-shutdown
 * time-out in line with them. StoredStopOptions reads the values, StopAllowance adds the margin to
 * their worst case, and DefaultStopWaitSeconds and SizePreshutdown build on that sum.
 * SizePreshutdown reads the key itself for the values after a change, so the key must be written
 * before the call, and the values before the change must come from the caller.
 */
#include "ctl/service/shutdown_window.h"

#include <vector>

#include "ctl/cli/command.h"
#include "ctl/cli/failure.h"
#include "ctl/cli/text_format.h"
#include "config/optional_values.h"
#include "config/parameters_key.h"
#include "launch/stop_budget.h"
#include "platform/admin_api.h"
#include "platform/os_error.h"
#include "platform/unique_handle.h"
#include "platform/win_api.h"
#include "platform/number_text.h"

namespace ctl {

namespace {

const wchar_t kControlKey[] = L"SYSTEM\\CurrentControlSet\\Control";

// Reads the value into reading; true when it is there and usable.
bool Usable(HKEY key, const config::OptionalValue& value, config::ValueReading& reading) {
  // The whole reading is replaced on each call, so a caller can pass the same one for value after
  // value without an earlier result showing through.
  reading = config::ReadOptionalValue(key, value);
  return reading.Present && reading.Error == 0;
}

}  // namespace

config::ServiceOptions StoredStopOptions(const std::wstring& service) {
  config::ServiceOptions options;
  platform::UniqueRegistryKey key;
  try {
    key = config::OpenParametersKey(service);
  } catch (const platform::EOSError&) {
    return options;
  }
  // An open that raised no error can still give no key; that too leaves each option at its
  // default.
  if (!key) return options;
  config::ValueReading r;
  if (Usable(key.Get(), config::kStopCtrlC, r)) options.StopCtrlC = r.Number != 0;
  if (Usable(key.Get(), config::kStopProcessTree, r)) options.StopProcessTree = r.Number != 0;
  if (Usable(key.Get(), config::kStopTimeout, r)) options.StopTimeout = r.Number;
  if (Usable(key.Get(), config::kStopOnPreshutdown, r)) options.StopOnPreshutdown = r.Number != 0;
  if (Usable(key.Get(), config::kOutputFile, r)) options.OutputFile = r.Text;
  if (Usable(key.Get(), config::kErrorFile, r)) options.ErrorFile = r.Text;
  if (Usable(key.Get(), config::kStopCommand, r)) options.StopCommand = r.Text;
  if (Usable(key.Get(), config::kPostStopCommand, r)) options.PostStopCommand = r.Text;
  if (Usable(key.Get(), config::kHookTimeoutSeconds, r)) options.HookTimeoutSeconds = r.Number;
  // A dump before the forced end counts within the stop.
  if (Usable(key.Get(), config::kDumpFolder, r)) options.DumpFolder = r.Text;
  if (Usable(key.Get(), config::kDumpFullMemory, r)) options.DumpFullMemory = r.Number != 0;
  return options;
}

DWORD StopAllowance(const config::ServiceOptions& options) {
  return launch::WorstCaseStopMilliseconds(options) + kStopMarginMilliseconds;
}

DWORD DefaultStopWaitSeconds(const std::wstring& service) {
  // Adding 999 before the division rounds up: 10001 ms becomes 11 s, while 10000 ms stays 10 s.
  return (StopAllowance(StoredStopOptions(service)) + 999) / 1000;
}

std::optional<DWORD> ReadPreshutdownTimeout(SC_HANDLE service, DWORD& error) {
  SERVICE_PRESHUTDOWN_INFO info = {};
  DWORD needed = 0;
  // The structure has a fixed size and holds no pointers, so one call with a buffer on the stack
  // is enough.
  if (!platform::Admin().QueryServiceConfig2W(service, SERVICE_CONFIG_PRESHUTDOWN_INFO,
                                              reinterpret_cast<BYTE*>(&info), sizeof info,
                                              &needed)) {
    error = platform::Os().GetLastError();
    return std::nullopt;
  }
  return info.dwPreshutdownTimeout;
}

void WritePreshutdownTimeout(SC_HANDLE service, DWORD milliseconds) {
  SERVICE_PRESHUTDOWN_INFO info{milliseconds};
  if (!platform::Admin().ChangeServiceConfig2W(service, SERVICE_CONFIG_PRESHUTDOWN_INFO, &info))
    FailLast(L"cannot write the pre-shutdown time-out");
}

DWORD MachineServiceKillTimeout() {
  platform::UniqueRegistryKey key;
  if (platform::Os().RegOpenKeyExW(HKEY_LOCAL_MACHINE, kControlKey, 0, KEY_QUERY_VALUE,
                                   key.Receive()) != ERROR_SUCCESS) {
    key.Release();
    return kDefaultServiceKillTimeout;
  }
  DWORD type = 0, size = 0;
  // Without a buffer this call yields only the type and the size, which ReadValueText then takes
  // to fetch the text.
  if (platform::Os().RegQueryValueExW(key.Get(), L"WaitToKillServiceTimeout", &type, nullptr,
                                      &size) != ERROR_SUCCESS)
    return kDefaultServiceKillTimeout;
  std::wstring text;
  if (config::ReadValueText(key.Get(), L"WaitToKillServiceTimeout", size, type, text) !=
          ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return kDefaultServiceKillTimeout;
  return ParseNumber(text).value_or(kDefaultServiceKillTimeout);
}

std::wstring Seconds(DWORD milliseconds) {
  // 10401 ms gives 105 tenths and so "10.5 s"; 11000 ms gives 110, and with no tenths left over
  // the text is "11 s".
  const DWORD tenths = (milliseconds + 99) / 100;  // rounded up: never shorter than it is
  std::wstring text = platform::DecimalText(tenths / 10);
  if (tenths % 10) text += Text(".%1", platform::DecimalText(tenths % 10));
  text += L" s";
  return text;
}

std::wstring ShortTimeoutWarning(DWORD timeout, const config::ServiceOptions& options) {
  const DWORD worst = launch::WorstCaseStopMilliseconds(options);
  // The margin is left out of this test: for a worst case of 20000 ms a time-out of 20000 draws no
  // warning and 19999 does, though StopAllowance would give 25000.
  if (timeout >= worst) return {};
  return Text("the pre-shutdown time-out %1 ms is shorter than the worst-case stop of %2 ms: at "
              "shutdown Windows may end the program before it has closed",
              platform::DecimalText(timeout), platform::DecimalText(worst));
}

void SizePreshutdown(SC_HANDLE service, const std::wstring& name,
                     const std::optional<config::ServiceOptions>& before,
                     std::optional<DWORD> explicit_timeout, std::vector<std::wstring>& warnings) {
  const config::ServiceOptions after = StoredStopOptions(name);
  if (explicit_timeout) {
    WritePreshutdownTimeout(service, *explicit_timeout);
    if (!after.StopOnPreshutdown)
      warnings.push_back(Text("the pre-shutdown time-out means nothing while StopOnPreshutdown is "
                              "off (--stop-on-preshutdown turns it on)"));
    else if (std::wstring warning = ShortTimeoutWarning(*explicit_timeout, after); !warning.empty())
      warnings.push_back(warning);
    return;
  }
  if (!after.StopOnPreshutdown) return;
  const DWORD target = StopAllowance(after);
  // The stored time-out is looked at only when the option was on before and still is; a new
  // service, or one that has just turned the option on, goes straight to the write.
  if (before && before->StopOnPreshutdown) {
    DWORD error = 0;
    const std::optional<DWORD> stored = ReadPreshutdownTimeout(service, error);
    // Unread, it cannot be told from one given explicitly, so writing here might overwrite the
    // administrator's choice.
    if (!stored) {
      warnings.push_back(DescribeError(error, L"the pre-shutdown time-out cannot be read, so it "
                                              L"was left as it is"));
      return;
    }
    // With a worst case of 20000 ms before, the tool's own time-out is 25000: a stored 25000
    // follows the new values, a stored 60000 is kept and at most draws a warning.
    if (*stored != StopAllowance(*before)) {  // given explicitly: the administrator's to change
      if (std::wstring warning = ShortTimeoutWarning(*stored, after); !warning.empty())
        warnings.push_back(Text(
            "%1 (it was set explicitly and is kept; --preshutdown-timeout changes it)", warning));
      return;
    }
    if (*stored == target) return;
  }
  WritePreshutdownTimeout(service, target);
}

}  // namespace ctl
