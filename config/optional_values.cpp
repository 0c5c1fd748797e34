/*
 * Reads one optional registry value as its OptionalValue describes it and reports the outcome in a
 * ValueReading. ReadOptionalValue asks for type and size first, refuses a type that does not suit
 * the kind, and then reads and checks the data in the branch for that kind. A missing value gives
 * an untouched reading; one that is there but unusable keeps Present and gets an error code and a
 * problem text. DescribeKind words the expected type for these texts.
 */
#include "config/optional_values.h"

#include <algorithm>

#include "config/command_line.h"
#include "config/parameters_key.h"
#include "platform/number_text.h"
#include "platform/win_api.h"

namespace config {

namespace {

// Works on a copy, so what was read so far, such as a refused number or text, stays in the result
// beside the error.
ValueReading Unusable(ValueReading reading, DWORD error, std::wstring problem) {
  reading.Error = error;
  reading.Problem = std::move(problem);
  return reading;
}

// The text data with its one ending NUL taken off and any other NUL kept, so that the value's
// check refuses it rather than reading a cut-off part. A REG_MULTI_SZ's strings become the items
// of a comma list, its ending NULs taken off; an empty string inside stays an empty item.
LSTATUS ReadWholeText(HKEY key, const wchar_t* name, DWORD size, DWORD expected_type,
                      std::wstring& text) {
  // Rounded up so that an odd size fits: 5 bytes give 3 units. The resize below rounds down and so
  // drops the half unit, leaving 2.
  std::wstring data((size + 1) / sizeof(wchar_t), L'\0');
  DWORD type = 0, read = size;
  const LSTATUS status = platform::Os().RegQueryValueExW(
      key, name, &type, reinterpret_cast<BYTE*>(data.data()), &read);
  if (status != ERROR_SUCCESS) return status;
  if (type != expected_type) return ERROR_DATATYPE_MISMATCH;  // changed between the questions
  data.resize(std::min(read, size) / sizeof(wchar_t));
  if (!data.empty() && data.back() == L'\0') data.pop_back();
  if (type == REG_MULTI_SZ) {
    // The NUL taken off before ended the last string, this one ends the list: 0 NUL 3 NUL NUL
    // becomes "0,3". With an empty string between the two it becomes "0,,3".
    if (!data.empty() && data.back() == L'\0') data.pop_back();
    std::replace(data.begin(), data.end(), L'\0', L',');
  }
  text = std::move(data);
  return ERROR_SUCCESS;
}

// A REG_MULTI_SZ string holds one item: a comma inside it would make two without saying so.
bool HoldsOneItemPerString(HKEY key, const wchar_t* name, DWORD size) {
  std::vector<std::wstring> strings;
  // A failed read passes here because ReadWholeText reads the value again and its status decides.
  if (ReadValueStrings(key, name, size, strings) != ERROR_SUCCESS) return true;  // read again
  for (const auto& item : strings)
    if (item.find(L',') != std::wstring::npos) return false;
  return true;
}

}  // namespace

std::wstring DescribeKind(const OptionalValue& value) {
  switch (value.Kind) {
    case ValueKind::Switch:
      return L"REG_DWORD 0 or 1";
    case ValueKind::Number:
      return L"REG_DWORD from " + platform::DecimalText(value.Min) + L" to " + platform::DecimalText(value.Max);
    case ValueKind::TextList:
      return L"REG_MULTI_SZ";
    case ValueKind::Checked:
      return value.ListTypes ? L"REG_SZ, REG_EXPAND_SZ or REG_MULTI_SZ" : L"REG_SZ";
    case ValueKind::Text:
    case ValueKind::CommandLine:
      break;
  }
  return L"REG_SZ or REG_EXPAND_SZ";
}

std::wstring CheckNumber(const OptionalValue& value, DWORD number) {
  if (value.Kind == ValueKind::Text || value.Kind == ValueKind::TextList ||
      value.Kind == ValueKind::CommandLine || value.Kind == ValueKind::Checked)
    return L"must be a text";
  // Holds for a Switch too: its limits come from Min and Max, though DescribeKind words them as 0
  // or 1 whatever they are.
  if (number < value.Min || number > value.Max) return L"must be " + DescribeKind(value);
  return {};
}

ValueReading ReadOptionalValue(HKEY key, const OptionalValue& value) {
  ValueReading reading;
  DWORD type = 0, size = 0;
  LSTATUS status = platform::Os().RegQueryValueExW(key, value.Name, &type, nullptr, &size);
  if (IsNotFound(status)) return reading;
  reading.Present = true;
  if (status != ERROR_SUCCESS) return Unusable(reading, status, L"cannot be read");
  const bool is_text = type == REG_SZ || type == REG_EXPAND_SZ;
  const bool wants_text = value.Kind == ValueKind::Text || value.Kind == ValueKind::CommandLine;
  // For numbers the size counts as part of the type: a REG_DWORD whose data is not four bytes long
  // is refused before the read into a DWORD.
  const bool right_type = value.Kind == ValueKind::TextList ? type == REG_MULTI_SZ
                          : value.Kind == ValueKind::Checked
                              ? type == REG_SZ || (value.ListTypes && (type == REG_EXPAND_SZ ||
                                                                       type == REG_MULTI_SZ))
                          : wants_text ? is_text
                                       : type == REG_DWORD && size == sizeof(DWORD);
  if (!right_type)
    return Unusable(reading, ERROR_DATATYPE_MISMATCH, L"must be " + DescribeKind(value));

  if (value.Kind == ValueKind::Checked) {
    // Must come before the strings are joined with commas: "1,2" and "3" would become "1,2,3", and
    // the extra item could no longer be seen.
    if (type == REG_MULTI_SZ && !HoldsOneItemPerString(key, value.Name, size))
      return Unusable(reading, ERROR_INVALID_DATA, L"must hold one item per string");
    status = ReadWholeText(key, value.Name, size, type, reading.Text);
    if (status != ERROR_SUCCESS) return Unusable(reading, status, L"cannot be read");
    std::wstring problem = value.Check(reading.Text);
    if (!problem.empty()) return Unusable(reading, ERROR_INVALID_DATA, std::move(problem));
    return reading;
  }

  if (value.Kind == ValueKind::TextList) {
    status = ReadValueStrings(key, value.Name, size, reading.Texts);
    if (status != ERROR_SUCCESS) return Unusable(reading, status, L"cannot be read");
    return reading;
  }

  if (!wants_text) {
    DWORD number = 0, read = sizeof number;
    status = platform::Os().RegQueryValueExW(key, value.Name, &type,
                                             reinterpret_cast<BYTE*>(&number), &read);
    if (status != ERROR_SUCCESS) return Unusable(reading, status, L"cannot be read");
    reading.Number = number;
    std::wstring problem = CheckNumber(value, number);
    if (!problem.empty()) return Unusable(reading, ERROR_INVALID_DATA, std::move(problem));
    return reading;
  }

  std::wstring data;
  status = ReadValueText(key, value.Name, size, type, data);
  if (status != ERROR_SUCCESS) return Unusable(reading, status, L"cannot be read");
  if (value.Kind == ValueKind::CommandLine) {
    // Expanded later, in its program path only, as Application is.
    reading.Text = data.substr(0, data.find(L'\0'));
    // Also true for an empty text, such as one that starts with a NUL.
    if (reading.Text.find_first_not_of(L" \t") == std::wstring::npos)
      return Unusable(reading, ERROR_INVALID_DATA, L"must hold a command line");
    return reading;
  }
  // Both text types are expanded here, REG_SZ as well as REG_EXPAND_SZ.
  reading.Text = ExpandEnvVars(data);
  if (reading.Text.empty())
    return Unusable(reading, ERROR_INVALID_DATA, L"must name a file or folder");
  return reading;
}

}  // namespace config
