// A strict JSON reader (RFC 8259): the documents that apply reads, and in the tests what the
// tool writes with --json, read the way a script's parser would. Anything that is not JSON is
// refused with the line and column of the fault.
#pragma once

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ctl::json {

struct Node {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool flag = false;
  std::string literal;  // a number as written: readers take what they need without rounding
  std::wstring text;  // strings, decoded
  std::vector<Node> items;
  std::vector<std::pair<std::wstring, Node>> members;
  size_t line = 0, column = 0;  // where the value starts, from 1

  bool Has(const std::wstring& key) const;
  // The member of an object; throws std::out_of_range when it is missing.
  const Node& operator[](const std::wstring& key) const;
  const Node& operator[](size_t index) const { return items.at(index); }
  // The number as a double, for scripts' and tests' readers. The tool itself reads numbers from
  // the literal, so the C runtime's floating-point parser is not linked into it.
  double Number() const { return std::strtod(literal.c_str(), nullptr); }
};

struct SyntaxError : std::runtime_error {
  SyntaxError(const std::string& what, size_t line, size_t column)
      : std::runtime_error(what + " at line " + std::to_string(line) + ", column " +
                           std::to_string(column)),
        Line(line), Column(column) {}
  size_t Line, Column;
};

// What the reader takes at most: a document of 64 MiB, values nested 64 deep. Beyond either it
// refuses the document instead of exhausting the stack or the memory.
inline constexpr size_t kMaxDocumentBytes = 64 * 1024 * 1024;
inline constexpr size_t kMaxNesting = 64;

// Parses one whole document from UTF-8 text (a leading byte order mark is skipped); throws
// SyntaxError with the line and column of a fault (columns count characters). Text that is not
// UTF-8 is refused. Reading takes time in proportion to the document's size.
Node Parse(const std::string& utf8);

}  // namespace ctl::json
