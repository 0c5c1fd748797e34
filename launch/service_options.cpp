/*
 * Builds a service's options by reading its registry values one after another over the defaults. A
 * typed helper fetches a value through Read and overwrites its field when the value is present. An
 * unusable value ends the start there, so with two bad values the failure names the one read
 * first.
 */
#include "launch/service_options.h"

#include "launch/optional_values.h"
#include "launch/parameters_key.h"

namespace launch {

namespace {

// The value as the host will use it, or the end of the start when it cannot be used.
ValueReading Read(HKEY key, const OptionalValue& value, const std::wstring& service_name) {
  ValueReading reading = ReadOptionalValue(key, value);
  // The reading's own code becomes the failure's code, and the message gives the value's name with
  // the full key path.
  if (reading.Error != 0)
    FailConfiguration(L"the value " + std::wstring(value.Name) + L" of HKLM\\" +
                          ParametersKeyPath(service_name) + L" " + reading.Problem,
                      reading.Error);
  return reading;
}

void ReadText(HKEY key, const OptionalValue& value, const std::wstring& service_name,
              std::wstring& field) {
  ValueReading reading = Read(key, value, service_name);
  // An absent value leaves the field as the caller set it, which is how defaults survive.
  if (reading.Present) field = std::move(reading.Text);
}

void ReadNumber(HKEY key, const OptionalValue& value, const std::wstring& service_name,
                DWORD& field) {
  const ValueReading reading = Read(key, value, service_name);
  if (reading.Present) field = reading.Number;
}

void ReadSwitch(HKEY key, const OptionalValue& value, const std::wstring& service_name,
                bool& field) {
  const ValueReading reading = Read(key, value, service_name);
  // 1 and 2 both switch on; a stored 0 switches off even a default of true.
  if (reading.Present) field = reading.Number != 0;
}

}  // namespace

ServiceOptions ReadServiceOptions(const std::wstring& ServiceName) {
  ServiceOptions options;
  const platform::UniqueRegistryKey key = OpenParametersKey(ServiceName);
  // Without a key there is nothing to override, so the defaults are returned.
  if (!key) return options;
  ReadText(key.Get(), kWorkingDirectory, ServiceName, options.WorkingDirectory);
  ReadText(key.Get(), kOutputFile, ServiceName, options.OutputFile);
  ReadText(key.Get(), kErrorFile, ServiceName, options.ErrorFile);
  ReadNumber(key.Get(), kOutputRotateBytes, ServiceName, options.OutputRotateBytes);
  ReadNumber(key.Get(), kOutputKeepFiles, ServiceName, options.OutputKeepFiles);
  ReadSwitch(key.Get(), kStopCtrlC, ServiceName, options.StopCtrlC);
  ReadSwitch(key.Get(), kStopProcessTree, ServiceName, options.StopProcessTree);
  ReadNumber(key.Get(), kStopTimeout, ServiceName, options.StopTimeout);
  return options;
}

}  // namespace launch
