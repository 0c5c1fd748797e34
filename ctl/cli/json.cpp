/*
 * Builds a JSON value tree and turns it into text. Callers fill the tree through operator[] and
 * Append, which change a value's kind as needed; Write then walks it recursively, passing the
 * depth down for indentation and sending strings and member names through Quote. Serialize returns
 * that text with a closing line end, and Compact strips the layout from the same text, so both
 * forms hold the same content.
 */
#include "ctl/cli/json.h"
#include "platform/number_text.h"

#include <cwctype>

namespace ctl::json {

namespace {

void Indent(std::wstring& out, int depth) {
  out += L'\n';
  out.append(static_cast<size_t>(depth) * 2, L' ');
}

void Escape(std::wstring& out, unsigned unit) {
  out += L"\\u" + platform::HexText(unit, 4, false);
}

}  // namespace

Value::Value(const wchar_t* text) : data_(std::wstring(text)) {}

// Any value that is not an object, null included, is first replaced by an empty one, which is why
// document[L"a"][L"b"] builds both levels but also drops a number or array held there before. The
// returned reference points into the member vector: adding another member to the same object can
// move it, so do not keep it across such a call.
Value& Value::operator[](std::wstring_view key) {
  if (!IsObject()) data_ = Object{};
  Object& members = std::get<Object>(data_);
  for (auto& member : members)
    if (member.first == key) return member.second;
  members.emplace_back(key, Value());
  return members.back().second;
}

void Value::Append(Value item) {
  if (!IsArray()) data_ = Array{};
  std::get<Array>(data_).push_back(std::move(item));
}

std::wstring Quote(std::wstring_view text) {
  std::wstring out = L"\"";
  for (wchar_t unit : text) {
    switch (unit) {
      case L'"':
        out += L"\\\"";
        break;
      case L'\\':
        out += L"\\\\";
        break;
      case L'\n':
        out += L"\\n";
        break;
      case L'\r':
        out += L"\\r";
        break;
      case L'\t':
        out += L"\\t";
        break;
      default:
        // Controls, DEL and all beyond ASCII. UTF-16 units escape one by one: a surrogate pair
        // becomes the two \u escapes that JSON reads back as one character.
        if (unit < 0x20 || unit >= 0x7F)
          Escape(out, static_cast<unsigned>(unit));
        else
          out += unit;
    }
  }
  return out + L"\"";
}

std::wstring KeyFor(std::wstring_view label) {
  std::wstring key;
  bool capital = false;
  for (wchar_t unit : label) {
    if (!std::iswalnum(unit)) {
      // Separators before the first kept character set no capital, so "(Start type)" gives
      // "startType", not "StartType".
      capital = !key.empty();
      continue;
    }
    // Apart from the first character and those after a separator, case is kept: "Process ID"
    // becomes "processID".
    key += capital ? static_cast<wchar_t>(std::towupper(unit))
                   : key.empty() ? static_cast<wchar_t>(std::towlower(unit)) : unit;
    capital = false;
  }
  return key;
}

std::wstring Value::Serialize() const {
  std::wstring out;
  Write(out, 0);
  return out + L"\n";
}

// Each line feed is dropped with the spaces that follow it, while the space after a member's colon
// stays: the result reads {"a": 1,"b": 2}.
std::wstring Value::Compact() const {
  std::wstring out, text;
  Write(text, 0);
  // Strings hold no line end of their own (they are escaped): each one is a line break.
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] != L'\n') {
      out += text[at];
      continue;
    }
    while (at + 1 < text.size() && text[at + 1] == L' ') ++at;
  }
  return out;
}

const Value* Value::Find(std::wstring_view key) const {
  for (const auto& member : Members())
    if (member.first == key) return &member.second;
  return nullptr;
}

const Object& Value::Members() const {
  // Static, so that the reference returned for a value that is no object stays valid after the
  // call.
  static const Object none;
  const Object* members = std::get_if<Object>(&data_);
  return members ? *members : none;
}

void Value::Write(std::wstring& out, int depth) const {
  if (std::holds_alternative<std::nullptr_t>(data_)) {
    out += L"null";
  } else if (const bool* flag = std::get_if<bool>(&data_)) {
    out += *flag ? L"true" : L"false";
  } else if (const long long* number = std::get_if<long long>(&data_)) {
    out += platform::DecimalText(*number);
  } else if (const std::wstring* text = std::get_if<std::wstring>(&data_)) {
    out += Quote(*text);
  } else if (const Array* items = std::get_if<Array>(&data_)) {
    if (items->empty()) {
      out += L"[]";
      return;
    }
    out += L'[';
    for (size_t i = 0; i < items->size(); ++i) {
      if (i) out += L',';
      Indent(out, depth + 1);
      (*items)[i].Write(out, depth + 1);
    }
    Indent(out, depth);
    out += L']';
  } else {
    // Object is the one alternative left here, so std::get cannot throw; a new alternative in the
    // variant needs its own branch above.
    const Object& members = std::get<Object>(data_);
    if (members.empty()) {
      out += L"{}";
      return;
    }
    out += L'{';
    for (size_t i = 0; i < members.size(); ++i) {
      if (i) out += L',';
      Indent(out, depth + 1);
      out += Quote(members[i].first) + L": ";
      members[i].second.Write(out, depth + 1);
    }
    Indent(out, depth);
    out += L'}';
  }
}

}  // namespace ctl::json
