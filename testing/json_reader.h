// A strict JSON parser for the tests: reads what vexKeplowctl writes with --json the way a
// script's parser would, and refuses anything that is not JSON (RFC 8259), so that a fault in
// the tool's writer shows as a parse error.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

struct JsonNode {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool flag = false;
  double number = 0;
  std::wstring text;  // strings, decoded
  std::vector<JsonNode> items;
  std::vector<std::pair<std::wstring, JsonNode>> members;

  bool Has(const std::wstring& key) const;
  // The member of an object; throws std::out_of_range when it is missing.
  const JsonNode& operator[](const std::wstring& key) const;
  const JsonNode& operator[](size_t index) const { return items.at(index); }
};

struct JsonError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Parses one whole document from UTF-8 text; throws JsonError with the offset of a fault.
JsonNode ParseJson(const std::string& utf8);

}  // namespace testing_support
