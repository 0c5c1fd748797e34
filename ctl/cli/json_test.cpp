#include "ctl/cli/json.h"

#include <gtest/gtest.h>

#include "ctl/cli/output.h"
#include "testing/json_reader.h"

namespace ctl::json {
namespace {

using testing_support::JsonNode;
using testing_support::ParseJson;

TEST(CtlJson, EveryStringComesBackWhole) {
  const std::wstring strings[] = {
      L"",
      L"plain",
      L"say \"hi\"",
      L"C:\\path\\",
      L"\\\"",
      std::wstring(L"nul\0inside", 10),
      L"\x01\x08\x0c\x1f controls, tab\t, lines\r\n",
      L"\x7f del",
      L"h\u00e9llo w\u00f6rld \u4e2d\u6587",
      L"emoji \U0001F600 beyond the first plane",
      L"lone \xD800 surrogate",
      L"</script> and \u2028",
  };
  Value document = Value::MakeObject();
  Value& list = document[L"strings"] = Value::MakeArray();
  for (const auto& text : strings) list.Append(text);
  const std::wstring serialized = document.Serialize();
  for (wchar_t unit : serialized) ASSERT_LT(static_cast<unsigned>(unit), 0x80u) << "not ASCII";
  const JsonNode parsed = ParseJson(ToUtf8(serialized));
  ASSERT_EQ(parsed[L"strings"].items.size(), std::size(strings));
  for (size_t i = 0; i < std::size(strings); ++i)
    EXPECT_EQ(parsed[L"strings"][i].text, strings[i]) << "string " << i;
}

TEST(CtlJson, ValuesKeepTheirKindAndMembersTheirOrder) {
  Value document = Value::MakeObject();
  document[L"b"] = 1;
  document[L"a"] = true;
  document[L"b"] = static_cast<DWORD>(4294967295u);  // replaced in its place
  document[L"none"] = nullptr;
  document[L"empty list"] = Value::MakeArray();
  document[L"empty object"] = Value::MakeObject();
  document[L"nested"][L"deep"].Append(L"x");
  const JsonNode parsed = ParseJson(ToUtf8(document.Serialize()));
  ASSERT_EQ(parsed.members.size(), 6u);
  EXPECT_EQ(parsed.members[0].first, L"b");
  EXPECT_EQ(parsed[L"b"].number, 4294967295.0);
  EXPECT_TRUE(parsed[L"a"].flag);
  EXPECT_EQ(parsed[L"none"].kind, JsonNode::Kind::Null);
  EXPECT_EQ(parsed[L"empty list"].kind, JsonNode::Kind::Array);
  EXPECT_EQ(parsed[L"empty object"].kind, JsonNode::Kind::Object);
  EXPECT_EQ(parsed[L"nested"][L"deep"][0].text, L"x");
}

TEST(CtlJson, LabelsBecomeMemberNames) {
  EXPECT_EQ(KeyFor(L"Display name"), L"displayName");
  EXPECT_EQ(KeyFor(L"Binary path"), L"binaryPath");
  EXPECT_EQ(KeyFor(L"State"), L"state");
  EXPECT_EQ(KeyFor(L"Running for"), L"runningFor");
  EXPECT_EQ(KeyFor(L"Program file"), L"programFile");
}

// The parser of the tests refuses what is not JSON, so that a writer fault cannot pass.
TEST(CtlJson, TheTestsParserIsStrict) {
  for (const char* bad : {"{\"a\":1,}", "[1,]", "\"tab\there\"", "\"\\x\"", "01", "{\"a\" 1}",
                          "[1] x", "{\"a\":1,\"a\":2}", "\"\\u12\"", "nul", ""}) {
    EXPECT_THROW(ParseJson(bad), testing_support::JsonError) << bad;
  }
  EXPECT_EQ(ParseJson(" {\"a\": [1, -2.5e3, \"\\u00e9\\ud83d\\ude00\"]} ")[L"a"][2].text,
            L"\u00e9\U0001F600");
}


// apply's documents are written by hand: a fault is found by its line and column.
TEST(CtlJsonReader, AFaultIsNamedByLineAndColumn) {
  const struct {
    const char* text;
    size_t line, column;
  } cases[] = {
      {"{\n  \"a\": 1,\n  \"b\" 2\n}", 3, 7},         // the ':' missing
      {"{\"services\": [\n  {\"name\": \"x\",}\n]}", 2, 16},  // a trailing comma
      {"{\"\xC3\xA9\xC3\xA9\": tru}", 1, 11},         // columns count characters, not bytes
      {"{\r\n\"a\": \"unterminated\r\n}", 2, 19},
  };
  for (const auto& bad : cases) {
    try {
      Parse(bad.text);
      ADD_FAILURE() << "parsed: " << bad.text;
    } catch (const SyntaxError& error) {
      EXPECT_EQ(error.Line, bad.line) << bad.text << ": " << error.what();
      EXPECT_EQ(error.Column, bad.column) << bad.text << ": " << error.what();
    }
  }
  // A byte order mark, as Notepad writes one, is no fault; values know where they start.
  const auto parsed = Parse("\xEF\xBB\xBF{\n  \"a\": [true]\n}");
  EXPECT_EQ(parsed[L"a"][0].line, 2u);
  EXPECT_EQ(parsed[L"a"][0].column, 9u);
}

}  // namespace
}  // namespace ctl::json
