// The host's parsers of outside input: the Application value's split into program and
// parameters, the arguments written into it, the ProgramEnvironment entries, and the optional
// values as the registry hands them over.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>

#include "launch/argument_quoting.h"
#include "config/command_line.h"
#include "config/exit_code_list.h"
#include "launch/health_board.h"
#include "config/optional_values.h"
#include "config/parameters_key.h"
#include "launch/program_environment.h"
#include "config/service_options.h"
#include "platform/win_api.h"
#include "testing/fuzz/fuzz_target.h"

namespace fuzz {

namespace {

constexpr wchar_t kSeparator = 0x1E;  // splits one input into several strings (record separator)

std::vector<std::wstring> Split(const std::wstring& text) {
  std::vector<std::wstring> parts(1);
  for (wchar_t unit : text) {
    if (unit == kSeparator) parts.emplace_back();
    else parts.back() += unit;
  }
  return parts;
}

// The program's own view of its command line.
std::vector<std::wstring> Argv(const std::wstring& line) {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(line.c_str(), &count);
  Check(argv != nullptr, "CommandLineToArgvW refused the command line");
  std::vector<std::wstring> arguments(argv, argv + count);
  LocalFree(argv);
  return arguments;
}

bool IsTrimmed(wchar_t unit) { return static_cast<char16_t>(unit) <= 32; }

// Application: the program path and the parameters the host passes on.
void ApplicationSplit(const std::string& bytes) {
  const std::wstring value = Units(bytes);
  std::wstring params = L"unchanged";
  std::wstring path;
  try {
    path = config::SplitCommandLine(value, params);
  } catch (const std::runtime_error&) {
    Check(value.empty() || value[0] == L'\0', "a command line refused as empty that is not");
    Check(params == L"unchanged", "the parameters changed by a refused command line");
    return;
  }
  Check(path.find(L'\0') == std::wstring::npos, "a NUL in the program path");
  Check(params.find(L'\0') == std::wstring::npos, "a NUL in the parameters");
  Check(params.empty() || (!IsTrimmed(params.front()) && !IsTrimmed(params.back())),
        "the parameters keep blanks at an end");
  // The command line the host starts the program with gives the program its path back.
  if (!path.empty() && path.find(L'"') == std::wstring::npos)
    Check(Argv(L"\"" + path + L"\" " + params)[0] == path,
          "the program's argv[0] is not the program path");
}

// install and apply write the program's arguments into Application; the host splits it and
// starts the program: every argument must arrive exactly as given.
void ArgumentRoundTrip(const std::string& bytes) {
  const std::wstring program = L"C:\\Program Files\\app.exe";
  std::vector<std::wstring> arguments = Split(Units(bytes));
  for (auto& argument : arguments)  // no NUL: neither a registry string nor argv holds one
    std::erase(argument, L'\0');
  const std::wstring application = L"\"" + program + L"\"" + launch::JoinArguments(arguments);
  std::wstring params;
  const std::wstring path = config::SplitCommandLine(application, params);
  Check(path == program, "the program path changed on the way");
  const std::vector<std::wstring> argv = Argv(L"\"" + path + L"\" " + params);
  const std::vector<std::wstring> received(argv.begin() + 1, argv.end());
  Check(received == arguments, "the program receives other arguments than were written");
}

const launch::Environment& BaseEnvironment() {
  static const launch::Environment base = {
      {L"=C:", L"C:\\Windows"}, {L"Path", L"C:\\Windows;C:\\Tools"}, {L"A", L"aaaaaaaaaaaaaaaa"},
      {L"TEMP", L"C:\\Temp"}, {L"windir", L"C:\\Windows"}};
  return base;
}

// ProgramEnvironment: entries applied to the host's environment; the block made of what was
// accepted reads back as the same variables.
void ProgramEnvironment(const std::string& bytes) {
  const std::vector<std::wstring> entries = Split(Units(bytes));
  const launch::AppliedEnvironment applied =
      launch::ApplyEnvironmentEntries(BaseEnvironment(), entries);
  if (applied.BadIndex != 0) {
    Check(applied.BadIndex <= entries.size(), "a bad entry named that is not there");
    Check(!applied.Problem.empty(), "a bad entry without a reason");
    return;
  }
  size_t length = 1;
  for (const auto& variable : applied.Variables) {
    Check(!variable.Name.empty(), "a variable without a name");
    Check(variable.Name.find(L'=', 1) == std::wstring::npos, "a variable name holding '='");
    Check(variable.Name.size() + 1 + variable.Value.size() <= launch::kMaxVariableLength,
          "a variable longer than Windows takes");
    length += variable.Name.size() + variable.Value.size() + 2;
  }
  Check(length <= launch::kMaxBlockLength, "a block longer than the host passes on");
  const std::wstring block = launch::MakeEnvironmentBlock(applied.Variables);
  const launch::Environment read = launch::ParseEnvironmentBlock(block.c_str());
  bool same = read.size() == applied.Variables.size();
  for (size_t i = 0; same && i < read.size(); ++i)
    same = read[i].Name == applied.Variables[i].Name && read[i].Value == applied.Variables[i].Value;
  Check(same, "the block does not read back as the variables accepted");
}

// One registry value, as RegQueryValueExW answers for it: the size asked first, then the data,
// ERROR_MORE_DATA for a buffer too small, the data as stored (no NUL added).
class StoredValue : public platform::RealWinApi {
 public:
  static inline const HKEY kKey = reinterpret_cast<HKEY>(0x5EED);
  std::wstring name;
  DWORD type = REG_SZ;
  std::string data;

  LSTATUS RegOpenKeyExW(HKEY, const wchar_t*, DWORD, REGSAM, HKEY* key) override {
    *key = kKey;
    return ERROR_SUCCESS;
  }
  LSTATUS RegCloseKey(HKEY key) override {
    return key == kKey ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
  }
  LSTATUS RegQueryValueExW(HKEY key, const wchar_t* value, DWORD* type_out, BYTE* out,
                           DWORD* size) override {
    if (key != kKey) return ERROR_INVALID_HANDLE;
    if (value == nullptr || CompareStringOrdinal(value, -1, name.c_str(), -1, TRUE) != CSTR_EQUAL)
      return ERROR_FILE_NOT_FOUND;
    if (type_out != nullptr) *type_out = type;
    if (out != nullptr && (size == nullptr || *size < data.size())) {
      if (size != nullptr) *size = static_cast<DWORD>(data.size());
      return ERROR_MORE_DATA;
    }
    if (out != nullptr) std::copy(data.begin(), data.end(), out);
    if (size != nullptr) *size = static_cast<DWORD>(data.size());
    return ERROR_SUCCESS;
  }
};

bool Blank(const std::wstring& text) { return text.find_first_not_of(L" \t") == std::wstring::npos; }

void CheckReading(const config::OptionalValue& value, const config::ValueReading& reading) {
  const std::string name(value.Name, value.Name + wcslen(value.Name));
  Check(reading.Present, name + ": a stored value read as absent");
  if (reading.Error != 0) {
    Check(!reading.Problem.empty(), name + ": refused without a reason");
    return;
  }
  switch (value.Kind) {
    case config::ValueKind::Switch:
    case config::ValueKind::Number:
      Check(config::CheckNumber(value, reading.Number).empty(), name + ": out of range, taken");
      break;
    case config::ValueKind::Text:
      Check(!reading.Text.empty(), name + ": an empty text taken");
      Check(reading.Text.find(L'\0') == std::wstring::npos, name + ": a NUL in the text");
      break;
    case config::ValueKind::CommandLine:
      Check(!Blank(reading.Text), name + ": a blank command line taken");
      Check(reading.Text.find(L'\0') == std::wstring::npos, name + ": a NUL in the command line");
      break;
    case config::ValueKind::Checked:
      Check(reading.Text.find(L'\0') == std::wstring::npos, name + ": a NUL in the text");
      Check(value.Check(reading.Text).empty(), name + ": a text its own check refuses, taken");
      break;
    case config::ValueKind::TextList:
      for (const auto& text : reading.Texts) {
        Check(!text.empty(), name + ": an empty string in the list");
        Check(text.find(L'\0') == std::wstring::npos, name + ": a NUL in a string of the list");
      }
      break;
  }
}

// The first unit picks the stored type ('s', 'e', 'm', 'd', 'q', 'b' or any other for none);
// the rest is the data. Every optional value reads it, and so does the whole set of options.
void OptionalValues(const std::string& bytes) {
  static const std::map<wchar_t, DWORD> kTypes = {{L's', REG_SZ},    {L'e', REG_EXPAND_SZ},
                                                  {L'm', REG_MULTI_SZ}, {L'd', REG_DWORD},
                                                  {L'q', REG_QWORD}, {L'b', REG_BINARY}};
  if (bytes.size() < 2) return;
  StoredValue stored;
  const auto type = kTypes.find(static_cast<wchar_t>(Units(bytes.substr(0, 2))[0]));
  stored.type = type == kTypes.end() ? REG_NONE : type->second;
  stored.data = bytes.substr(2);
  platform::ScopedWinApi seam(stored);
  for (const auto& value : config::kOptionalValues) {
    stored.name = value.Name;
    CheckReading(value, config::ReadOptionalValue(StoredValue::kKey, value));
    try {
      config::ReadServiceOptions(L"Fuzzed");
    } catch (const config::EConfigurationError& error) {
      Check(error.ErrorCode != 0 && !error.What.empty(), "a configuration error without a reason");
    }
  }
}

// SuccessExitCodes: a list taken is whole (no NUL or control character, an item per comma)
// and reads back the same, in decimal and in hex.
void ExitCodeList(const std::string& bytes) {
  const std::wstring text = Units(bytes);
  std::wstring problem;
  const std::vector<DWORD> codes = config::ParseExitCodeList(text, problem);
  Check(codes.empty() != problem.empty(), "refused without a reason, or taken with one");
  if (codes.empty()) return;
  for (wchar_t unit : text) Check(unit >= L' ' && unit != 0x7F, "a control character taken");
  Check(codes.size() == static_cast<size_t>(std::count(text.begin(), text.end(), L',')) + 1,
        "not one code per item");
  std::wstring decimal, hex;
  for (DWORD code : codes) {
    decimal += (decimal.empty() ? L"" : L",") + std::to_wstring(code);
    wchar_t digits[16];
    swprintf(digits, 16, L"0x%lX", static_cast<unsigned long>(code));
    hex += (hex.empty() ? L"" : L", ") + std::wstring(digits);
  }
  std::wstring again;
  Check(config::ParseExitCodeList(decimal, again) == codes, "decimal form reads back otherwise");
  Check(config::ParseExitCodeList(hex, again) == codes, "hex form reads back otherwise");
}

bool Printable(const std::wstring& text) {
  for (wchar_t unit : text)
    if (unit < 0x20 || (unit >= 0x7F && unit <= 0x9F)) return false;
  return !text.empty();
}

// The health board as the tool finds it: written by the host, or by whoever made the section.
void HealthBoard(const std::string& bytes) {
  launch::HealthBoardLayout board;
  std::string image(sizeof board, '\0');
  image.replace(0, std::min(bytes.size(), image.size()), bytes.substr(0, image.size()));
  std::memcpy(&board, image.data(), sizeof board);
  const std::optional<launch::HealthFigures> figures = launch::ReadHealthFigures(board);
  if (!figures) return;
  for (const auto* check : {&figures->LastCheck, &figures->Gate})
    Check(Printable(launch::DescribeCheck(*check)), "a check described with a control character");
}

}  // namespace

std::vector<Target> LaunchTargets() {
  const std::string separator = "\x1E";
  return {
      {"application_split", ApplicationSplit, true, 16 * 1024,
       {"\"C:\\Program Files\\app.exe\"", "C:\\app.exe", "%SystemRoot%", "\"\"\"", " \"\" "}},
      {"argument_round_trip", ArgumentRoundTrip, true, 8 * 1024,
       {separator, "\\\\", "\\\\\\\"", "\" \"", "a b", "\\" + separator, "\"" + separator}},
      {"program_environment", ProgramEnvironment, true, 64 * 1024,
       {separator, "A=", "A=%A%%A%%A%%A%", "PATH=%PATH%;C:\\x", "=C:=C:\\", "a=1", "%=%"}},
      {"optional_values", OptionalValues, true, 8 * 1024,
       {std::string(2, '\0'), std::string(4, '\0'), "%TEMP%\\x", "C:\\logs\\app.log"}},
      {"exit_code_list", ExitCodeList, true, 4 * 1024,
       {",", "0x", "0X", "4294967295", "4294967296", "0xFFFFFFFF", "-", "+", " "}},
      {"health_board", HealthBoard, false, sizeof(launch::HealthBoardLayout) + 8,
       {std::string("\x01\0\0\0", 4), std::string("\x02\0\0\0", 4), std::string(4, '\xFF'),
        std::string(8, '\xFF')}},
  };
}

}  // namespace fuzz
