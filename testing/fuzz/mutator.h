// A deterministic, seeded mutation engine: each input is a seed of the corpus changed by a few
// random edits (bit flips, bytes set, inserted, deleted or duplicated, splices of another seed,
// tokens that parsers trip over, long repetitions). The same seed gives the same inputs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testing/fuzz/fuzz_target.h"

namespace fuzz {

// The shared tokens: NUL written raw and escaped, every control character, lone surrogates,
// bad UTF-8 (overlong, truncated, beyond U+10FFFF), byte order marks, quotes, escapes, numbers
// at the edges of their ranges.
std::vector<std::string> SharedTokens();

class Mutator {
 public:
  Mutator(uint64_t seed, const Target& target, std::vector<std::string> corpus);
  std::string Next();

 private:
  uint64_t Random();
  size_t Below(size_t bound) { return bound == 0 ? 0 : Random() % bound; }
  size_t Position(const std::string& input, bool inclusive_end);
  void Mutate(std::string& input);

  uint64_t state_;
  const Target& target_;
  std::vector<std::string> corpus_;
  std::vector<std::string> tokens_;
};

// "UTF-16LE of": each byte of ASCII or UTF-8 text as units (UTF-8 decoded; bad bytes kept
// as units of their own value, so that seeds may hold them).
std::string Widen(const std::string& text);

}  // namespace fuzz
