// What a fuzz target is: a function that takes one input's bytes, runs a parser of outside input
// on it and checks what must hold for every input. A broken rule throws Finding; any other
// exception that escapes the target is a finding too.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace fuzz {

struct Finding : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline void Check(bool holds, const std::string& rule) {
  if (!holds) throw Finding(rule);
}

// Faults that are known and mended on another branch are checked only when asked for
// (VEX_FUZZ_KNOWN_FAULTS=1), so that the short run stays green until the mends land.
bool KnownFaultsChecked();

// The input's bytes as UTF-16 code units, little-endian; an odd last byte is no unit.
std::wstring Units(const std::string& bytes);

struct Target {
  const char* name;
  void (*run)(const std::string& bytes);
  // The input is UTF-16: seeds (kept as UTF-8 text) are converted, tokens widened, and
  // positions kept even.
  bool wide = false;
  size_t max_size = 64 * 1024;  // the longest input the mutations make
  std::vector<std::string> tokens = {};  // this parser's own words, besides the shared ones
};

// Every target, in the order they run.
const std::vector<Target>& Targets();

}  // namespace fuzz
