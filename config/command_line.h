// Splitting the configured command line into the program path and the parameter string.
#pragma once

#include <cstddef>
#include <string>

namespace config {

struct ParsedParam {
  std::wstring Token;   // the first token, its quotes removed
  size_t Position = 0;  // where scanning stopped: the first separator or NUL after the token
};

// Reads one token of Text from Position on. Text is read up to its first NUL.
ParsedParam ParseParam(const std::wstring& Text, size_t Position);

// Returns the program path (first token, environment references expanded) and sets Params to
// what follows it, trimmed of codes 0 to 32 at both ends. Value is read up to its first NUL.
// Throws std::runtime_error when Value is empty; Params is then left alone.
std::wstring SplitCommandLine(const std::wstring& Value, std::wstring& Params);

// Text with %NAME% references replaced from the host's environment, at any length; empty when
// the system reports failure.
std::wstring ExpandEnvVars(const std::wstring& Text);

}  // namespace config
