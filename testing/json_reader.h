// The tests read what vexKeplowctl writes with --json through the tool's strict JSON reader:
// a fault in the writer shows as a parse error.
#pragma once

#include "ctl/cli/json_reader.h"

namespace testing_support {

using JsonNode = ctl::json::Node;
using JsonError = ctl::json::SyntaxError;
inline JsonNode ParseJson(const std::string& utf8) { return ctl::json::Parse(utf8); }

}  // namespace testing_support
