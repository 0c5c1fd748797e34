// A JSON document for scripts: objects keep their members in the order they were added, so
// the output reads like the text it stands beside, and new members can be added by any verb
// without disturbing the others.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ctl::json {

class Value;
using Array = std::vector<Value>;
using Object = std::vector<std::pair<std::wstring, Value>>;

class Value {
 public:
  Value() = default;  // null
  Value(std::nullptr_t) {}
  Value(bool flag) : data_(flag) {}
  Value(int number) : data_(static_cast<long long>(number)) {}
  Value(DWORD number) : data_(static_cast<long long>(number)) {}
  Value(long long number) : data_(number) {}
  Value(std::wstring text) : data_(std::move(text)) {}
  Value(const wchar_t* text);
  Value(Array items) : data_(std::move(items)) {}
  Value(Object members) : data_(std::move(members)) {}

  static Value MakeObject() { return Value(Object{}); }
  static Value MakeArray() { return Value(Array{}); }

  // An object's member, added (null) when it is missing; a later set replaces it in its place.
  Value& operator[](std::wstring_view key);
  // Appends to an array.
  void Append(Value item);

  bool IsNull() const { return std::holds_alternative<std::nullptr_t>(data_); }
  bool IsObject() const { return std::holds_alternative<Object>(data_); }
  bool IsArray() const { return std::holds_alternative<Array>(data_); }

  // The document as JSON text, two spaces per level. Only ASCII is written: every other
  // character is a \u escape (a surrogate pair beyond the first plane), so the text survives
  // any code page a shell decodes the tool's output with.
  std::wstring Serialize() const;
  // The same on one line, without the line ends and indentation.
  std::wstring Compact() const;

  // An object's member, or null when it has none (or is no object).
  const Value* Find(std::wstring_view key) const;
  // The members of an object (none for any other value), and a string's text (null otherwise).
  const Object& Members() const;
  const std::wstring* Text() const { return std::get_if<std::wstring>(&data_); }

 private:
  void Write(std::wstring& out, int depth) const;
  std::variant<std::nullptr_t, bool, long long, std::wstring, Array, Object> data_;
};

// A string in JSON's quoted form.
std::wstring Quote(std::wstring_view text);

// The member name for a label of the text output: "Display name" is "displayName".
std::wstring KeyFor(std::wstring_view label);

}  // namespace ctl::json
