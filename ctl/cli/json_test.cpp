#include "ctl/cli/json.h"

#include <gtest/gtest.h>

#include <chrono>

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
  EXPECT_EQ(parsed[L"b"].Number(), 4294967295.0);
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
      {"[1, 22, 333, x]", 1, 14},                      // counted on along one line
      {"\"\xC3\"", 1, 4},                              // not UTF-8
      {"[\"a\\", 1, 5},                                 // an escape at the end of the text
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

// Nesting is capped: deep enough for any document, short of the stack's end.
TEST(CtlJsonReader, DeepNestingIsASyntaxErrorNotACrash) {
  const auto nested = [](size_t depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  EXPECT_NO_THROW(Parse(nested(kMaxNesting, '[', ']')));
  for (const std::string& deep : {nested(kMaxNesting + 1, '[', ']'), std::string(8000, '['),
                                  std::string(100000, '[') + "1"}) {
    try {
      Parse(deep);
      ADD_FAILURE() << "parsed " << deep.size() << " bytes of nesting";
    } catch (const SyntaxError& error) {
      EXPECT_NE(std::string(error.what()).find("nested more than 64 deep"), std::string::npos)
          << error.what();
      EXPECT_EQ(error.Column, kMaxNesting + 1);
    }
  }
  std::string objects;
  for (size_t i = 0; i <= kMaxNesting; ++i) objects += "{\"a\":";
  EXPECT_THROW(Parse(objects + "1" + std::string(kMaxNesting + 1, '}')), SyntaxError);
  EXPECT_THROW(Parse(std::string(kMaxDocumentBytes + 1, ' ')), SyntaxError);
}

// A minified export of many services is one long line of many members: each value's column and
// each object's member names cost no rescan of what came before.
TEST(CtlJsonReader, AOneLineDocumentOfManyServicesReadsInLinearTime) {
  constexpr size_t kServices = 40000;
  std::string text = "{\"services\":[";
  for (size_t i = 0; i < kServices; ++i)
    text += (i ? "," : "") + std::string("{\"name\":\"S") + std::to_string(i) +
            "\",\"startType\":\"demand\",\"stopTimeout\":5000}";
  text += "]}";
  std::string wide = "{";  // one object of many members
  for (size_t i = 0; i < kServices; ++i) wide += (i ? ",\"m" : "\"m") + std::to_string(i) + "\":1";
  wide += "}";
  const auto start = std::chrono::steady_clock::now();
  const Node document = Parse(text);
  const Node members = Parse(wide);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(document[L"services"].items.size(), kServices);
  EXPECT_EQ(document[L"services"][kServices - 1][L"stopTimeout"].column, text.size() - 6);
  EXPECT_EQ(members.members.size(), kServices);
  // Quadratic reading took minutes; linear takes well under a second even when slowed.
  EXPECT_LT(took, std::chrono::seconds(20));
}

// A number keeps its text, so that a reader can tell 4294967295.0000001 from 4294967295.
TEST(CtlJsonReader, NumbersKeepTheirText) {
  const Node numbers = Parse("[1e-400, 4294967295.0000001, -0, 5E+3]");
  const char* literals[] = {"1e-400", "4294967295.0000001", "-0", "5E+3"};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(numbers[i].literal, literals[i]);
  EXPECT_EQ(numbers[3].Number(), 5000);
}

}  // namespace
}  // namespace ctl::json
