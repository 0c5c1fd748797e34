/*
 * Works out what a set command would leave in a service's Parameters key, and whether the host
 * would accept a given configuration. One function reads the stored values, lays the command's
 * settings over them and merges the environment entries; its two lists have the shape that the
 * checking function takes. The checks call the config and launch functions instead of repeating
 * their rules, and nothing here writes to the registry.
 */
#include "ctl/service/configuration_check.h"

#include <windows.h>

#include <vector>

#include "ctl/cli/failure.h"
#include "ctl/cli/text_format.h"
#include "ctl/service/environment_options.h"
#include "config/optional_values.h"
#include "config/parameters_key.h"
#include "launch/program_environment.h"
#include "config/service_options.h"
#include "platform/number_text.h"
#include "platform/unique_handle.h"
#include "platform/win_api.h"

namespace ctl {

namespace {

constexpr wchar_t kRefusedAtStart[] = L": the host would refuse it at its next start (exit 13)";

}  // namespace

ConfigurationFault FindConfigurationFault(const std::vector<ValueSetting>& values,
                                          const std::vector<std::wstring>& environment) {
  config::ServiceOptions options;
  config::OutputValuesSet output_set;
  config::TuningValuesSet tuning_set;
  bool has_file = false;
  for (const auto& setting : values) {
    // A cleared setting counts as absent, so a value that depends on it is judged as if it had
    // never been stored.
    if (setting.Clear || setting.Value == nullptr) continue;
    const std::wstring_view name = setting.Value->Name;
    has_file |= name == config::kOutputFile.Name || name == config::kErrorFile.Name;
    config::NotePresentValue(name, output_set, tuning_set);
    config::TakeWeighedValue(name, setting.Text, setting.Number, options);
  }
  // In the host's order: the output values, then the check commands', then the environment.
  std::wstring problem = config::OutputValuesProblem(has_file, output_set);
  if (problem.empty()) problem = config::TuningValuesProblem(options, tuning_set);
  if (!problem.empty()) {
    // The space in the match below keeps a name that is only the beginning of a longer one from
    // being taken for it. If no name matches, fault.value stays null but the text is still set.
    ConfigurationFault fault;
    fault.text = problem + kRefusedAtStart;
    // The problem starts with the value's name.
    for (const config::OptionalValue& value : config::kOptionalValues)
      if (problem.starts_with(Text("%1 ", value.Name))) fault.value = &value;
    return fault;
  }
  if (environment.empty()) return {};
  const launch::AppliedEnvironment applied =
      launch::ApplyEnvironmentEntries(launch::HostEnvironment(), environment);
  if (applied.BadIndex == 0) return {};
  return {Text("%1 entry %2 %3%4", config::kProgramEnvironment.Name,
               platform::DecimalText(applied.BadIndex), applied.Problem, kRefusedAtStart),
          &config::kProgramEnvironment, applied.BadIndex};
}

ParametersAfter ParametersAfterSet(const Command& set) {
  ParametersAfter after;
  platform::UniqueRegistryKey key;
  const LSTATUS opened = platform::Os().RegOpenKeyExW(
      HKEY_LOCAL_MACHINE, config::ParametersKeyPath(set.service).c_str(), 0, KEY_QUERY_VALUE,
      key.Receive());
  if (opened != ERROR_SUCCESS) {
    // A key that does not exist leaves the stored part empty: the loop below stops at its first
    // test and the command's settings still apply.
    key.Release();
    if (!config::IsNotFound(opened))
      FailWith(static_cast<DWORD>(opened), L"cannot read its Parameters key");
  }
  for (const config::OptionalValue& value : config::kOptionalValues) {
    if (!key) break;
    const config::ValueReading reading = config::ReadOptionalValue(key.Get(), value);
    if (!reading.Present || reading.Error != 0) continue;
    // The environment is kept apart from the other values because it is merged entry by entry, not
    // replaced as a whole.
    if (&value == &config::kProgramEnvironment ||
        std::wstring_view(value.Name) == config::kProgramEnvironment.Name) {
      after.environment = reading.Texts;
      continue;
    }
    ValueSetting stored;
    stored.Value = &value;
    stored.Number = reading.Number;
    stored.Text = reading.Text;
    after.values.push_back(std::move(stored));
  }
  // The command's settings replace or clear the stored ones, in the order set writes them.
  for (const auto& setting : set.values) {
    if (setting.Value == nullptr) continue;
    if (IsFor(setting, config::kProgramEnvironment)) {
      if (setting.Clear) after.environment.clear();
      continue;
    }
    // Dropping the earlier setting first means the last one wins: with 1 stored and then 2 and 3
    // given for the same value, only 3 remains.
    std::erase_if(after.values, [&](const ValueSetting& v) { return IsFor(v, *setting.Value); });
    if (!setting.Clear) after.values.push_back(setting);
  }
  // Comes after the loop so that a clear takes effect first: A=1 stored, cleared, with --env B=2
  // leaves only B=2.
  if (!set.env.empty() || !set.unset_env.empty())
    after.environment = MergeEntries(after.environment, set.env, set.unset_env);
  return after;
}

}  // namespace ctl
