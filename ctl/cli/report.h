// What show, status and list print: lines for people, or with --json the same facts as one
// JSON document for scripts. Each verb fills both from the same values, so the two never say
// different things; with --json the text lines are held back and standard output carries the
// document alone.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ctl/cli/json.h"
#include "ctl/cli/output.h"

namespace ctl {

class Report {
 public:
  // LabelWidth: the column where a field's value starts in the text, less one.
  Report(bool json, size_t label_width);

  bool Json() const { return json_; }
  json::Value& Document() { return document_; }

  // Fields go to the document's top level (""), or to the object of this member.
  void Section(std::wstring_view key);
  // "  Label        text" in the text; the member KeyFor(label) of the current section, its
  // value the JSON value given, or the same text.
  void Field(std::wstring_view label, std::wstring_view text);
  void Field(std::wstring_view label, std::wstring_view text, json::Value value);
  // The text line of a field alone, and a member of the current section alone.
  void Line(std::wstring_view label, std::wstring_view text);
  void Put(std::wstring_view key, json::Value value);
  // "  WARNING: text"; in the document, the top level's "warnings" list.
  void Warning(std::wstring_view text);

  // With --json: writes the document to standard output. Returns the verb's exit code, 0.
  int Finish();

 private:
  json::Value& Current();

  bool json_;
  size_t label_width_;
  json::Value document_ = json::Value::MakeObject();
  std::wstring section_;
  std::unique_ptr<HeldOutput> held_;  // the text while JSON is written
};

}  // namespace ctl
