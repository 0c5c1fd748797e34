/*
 * Parses UTF-8 JSON into a tree of Nodes in one recursive-descent pass, without a separate token
 * stage. Parse makes a Parser and calls Document, which reads one value and then insists that only
 * white space follows; Value calls itself for the contents of arrays and objects. The methods
 * share the read position at_, and the line bookkeeping beside it gives nodes and errors their
 * place. A fault leaves through Fail as an exception, so no partial tree is returned.
 */
#include "ctl/cli/json_reader.h"

#include <windows.h>

#include <cmath>
#include <unordered_set>

namespace ctl::json {

namespace {

class Parser {
 public:
  // The size is checked before anything is read, which also keeps the string lengths cast to int
  // further down within range.
  explicit Parser(const std::string& text) : text_(text) {
    if (text_.size() > kMaxDocumentBytes)
      Fail("a document larger than " + std::to_string(kMaxDocumentBytes) + " bytes");
    // The line start and the column counter move past the mark together with at_, so the first
    // character after it is still column 1.
    if (text_.rfind("\xEF\xBB\xBF", 0) == 0) at_ = line_start_ = counted_line_ = counted_to_ = 3;
  }

  Node Document() {
    Node node = Value();
    SkipSpace();
    if (at_ != text_.size()) Fail("text after the document");
    return node;
  }

 private:
  // The column comes from at_, so code that has already stepped past the offending character moves
  // back before it calls this.
  [[noreturn]] void Fail(const std::string& what) const {
    throw SyntaxError(what, line_, Column());
  }
  // Characters from the line's start: UTF-8 continuation bytes do not count. Counted on from
  // where the last call stopped, so that a long line is scanned once, not once per value.
  size_t Column() const {
    // Counting restarts when a new line has begun or when the position lies before the one counted
    // to.
    if (counted_line_ != line_start_ || counted_to_ > at_) {
      counted_line_ = counted_to_ = line_start_;
      column_ = 1;
    }
    for (; counted_to_ < at_ && counted_to_ < text_.size(); ++counted_to_)
      if ((static_cast<unsigned char>(text_[counted_to_]) & 0xC0) != 0x80) ++column_;
    return column_;
  }
  // The end of the text reads as NUL, which matches no token, so callers need no bounds check. A
  // real NUL byte looks the same, which is why Document and String compare at_ with the size
  // instead.
  char Peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
  // The one place that advances line_: a raw line feed inside a string is refused, so none can
  // slip by elsewhere. With CR LF the LF does the counting.
  void SkipSpace() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      if (text_[at_] == '\n') {
        ++line_;
        line_start_ = at_ + 1;
      }
      ++at_;
    }
  }
  void Expect(char c) {
    if (Peek() != c) Fail(std::string("expected '") + c + "'");
    ++at_;
  }
  // Does not look at what follows the word: in "nullx" the x is left for the caller, which finds
  // no comma, bracket or document end there.
  void Word(const char* word) {
    for (const char* c = word; *c; ++c) Expect(*c);
  }

  Node Value(size_t depth = 1) {
    SkipSpace();
    Node node;
    node.line = line_;
    node.column = Column();
    // Only containers are refused by depth: a number inside the 64th array is at depth 65 and
    // still passes, while a 65th '[' fails before the recursion goes further.
    if ((Peek() == '{' || Peek() == '[') && depth > kMaxNesting)
      Fail("values nested more than " + std::to_string(kMaxNesting) + " deep");
    switch (Peek()) {
      case '{': {
        node.kind = Node::Kind::Object;
        ++at_;
        SkipSpace();
        if (Peek() == '}') {
          ++at_;
          return node;
        }
        std::unordered_set<std::wstring> keys;  // a set: a wide object is read in linear time
        for (;;) {
          SkipSpace();
          std::wstring key = String();
          SkipSpace();
          Expect(':');
          // The set takes a copy of the key, because the next statement moves the key itself into
          // the node.
          if (!keys.insert(key).second) Fail("a member named twice");
          node.members.emplace_back(std::move(key), Value(depth + 1));
          SkipSpace();
          if (Peek() == ',') {
            ++at_;
            // The next round starts with String(), which demands a quote, so a comma before the
            // closing brace is an error.
            continue;
          }
          Expect('}');
          return node;
        }
      }
      case '[':
        node.kind = Node::Kind::Array;
        ++at_;
        SkipSpace();
        if (Peek() == ']') {
          ++at_;
          return node;
        }
        for (;;) {
          node.items.push_back(Value(depth + 1));
          SkipSpace();
          if (Peek() == ',') {
            ++at_;
            continue;
          }
          Expect(']');
          return node;
        }
      case '"':
        node.kind = Node::Kind::String;
        node.text = String();
        return node;
      case 't':
        Word("true");
        node.kind = Node::Kind::Bool;
        node.flag = true;
        return node;
      case 'f':
        Word("false");
        node.kind = Node::Kind::Bool;
        return node;
      case 'n':
        Word("null");
        return node;
      // Whatever starts no other value lands here too, the end of the text included, and Number()
      // refuses it with "no value".
      default:
        node.kind = Node::Kind::Number;
        node.literal = Number();
        return node;
    }
  }

  std::string Number() {
    const size_t start = at_;
    if (Peek() == '-') ++at_;
    // A leading zero ends the integer part: of "01" only the 0 is taken, and the caller then fails
    // on the 1.
    if (Peek() == '0') {
      ++at_;
    } else if (Peek() >= '1' && Peek() <= '9') {
      while (Peek() >= '0' && Peek() <= '9') ++at_;
    } else {
      Fail("no value");
    }
    if (Peek() == '.') {
      ++at_;
      if (!(Peek() >= '0' && Peek() <= '9')) Fail("a digit after '.'");
      while (Peek() >= '0' && Peek() <= '9') ++at_;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++at_;
      if (Peek() == '+' || Peek() == '-') ++at_;
      if (!(Peek() >= '0' && Peek() <= '9')) Fail("a digit in the exponent");
      while (Peek() >= '0' && Peek() <= '9') ++at_;
    }
    return text_.substr(start, at_ - start);
  }

  // Shifts in four bits per digit: 00e9 goes 0, 0, 0xE, 0xE9.
  unsigned Hex4() {
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = Peek();
      value <<= 4;
      if (c >= '0' && c <= '9') value |= c - '0';
      else if (c >= 'a' && c <= 'f') value |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') value |= c - 'A' + 10;
      else Fail("a \\u escape needs four hex digits");
      ++at_;
    }
    return value;
  }

  // Plain bytes gather in a run that flush() converts as a whole, since one character can span
  // several bytes; decoded escapes go straight to out as UTF-16.
  std::wstring String() {
    Expect('"');
    std::string bytes;  // UTF-8 as written, escapes decoded to UTF-8 too
    std::wstring out;
    auto flush = [&] {
      // The conversion returns 0 for empty input as well as for invalid text, so an empty run must
      // not reach it.
      if (bytes.empty()) return;
      // The first call both measures and validates; the second converts bytes already known to be
      // valid.
      const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                                           static_cast<int>(bytes.size()), nullptr, 0);
      if (size == 0) Fail("text that is not UTF-8");
      std::wstring wide(size, L'\0');
      MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(),
                          size);
      out += wide;
      bytes.clear();
    };
    for (;;) {
      if (at_ >= text_.size()) Fail("an unterminated string");
      const char c = text_[at_++];
      if (c == '"') break;
      if (static_cast<unsigned char>(c) < 0x20) {
        // Back onto the character, so that the error names its column and not the next one.
        --at_;
        Fail("a control character inside a string");
      }
      if (c != '\\') {
        bytes += c;
        continue;
      }
      // The run before the escape must be appended first, or the text would come out in the wrong
      // order.
      flush();
      const char e = Peek();
      ++at_;
      switch (e) {
        case '"': out += L'"'; break;
        case '\\': out += L'\\'; break;
        case '/': out += L'/'; break;
        case 'b': out += L'\b'; break;
        case 'f': out += L'\f'; break;
        case 'n': out += L'\n'; break;
        case 'r': out += L'\r'; break;
        case 't': out += L'\t'; break;
        // Each escape is one UTF-16 unit: a pair stands for one character, and half a pair,
        // which a registry string can hold and export writes so, stays as it is.
        case 'u': out += static_cast<wchar_t>(Hex4()); break;
        default: --at_; Fail("an unknown escape");
      }
    }
    flush();
    return out;
  }

  // A reference, not a copy: the text has to outlive the parser, as it does within Parse.
  const std::string& text_;
  size_t at_ = 0;
  size_t line_ = 1, line_start_ = 0;
  mutable size_t counted_line_ = 0, counted_to_ = 0, column_ = 1;  // Column()'s progress on the current line
};

}  // namespace

bool Node::Has(const std::wstring& key) const {
  for (const auto& member : members)
    if (member.first == key) return true;
  return false;
}

const Node& Node::operator[](const std::wstring& key) const {
  for (const auto& member : members)
    if (member.first == key) return member.second;
  throw std::out_of_range("no member " + std::string(key.begin(), key.end()));
}

Node Parse(const std::string& utf8) { return Parser(utf8).Document(); }

}  // namespace ctl::json
