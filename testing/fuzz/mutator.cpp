/*
 * Turns corpus seeds into fuzz inputs by copying one and running a few random edits over the copy.
 * Next draws the seed and the number of edits, and Mutate draws the edit and where it lands. Every
 * choice comes from the one generator state, so adding or reordering a draw changes all inputs
 * that follow for a given seed. For wide targets the text tokens are turned into UTF-16 bytes up
 * front and offsets are kept even, so that most edits work on whole units.
 */
#include "testing/fuzz/mutator.h"

#include <windows.h>

#include <algorithm>

namespace fuzz {

// The NUL token is built by count, since a plain "\0" literal would convert to an empty string.
std::vector<std::string> SharedTokens() {
  std::vector<std::string> tokens = {
      std::string(1, '\0'), "\\u0000", "\\u001f", "\\ud800", "\\udc00", "\\ud800\\u0041",
      "\xED\xA0\x80",        // a surrogate in UTF-8
      "\xC0\x80", "\xE0\x80\xAF", "\xF0\x80\x80\x80",  // overlong forms
      "\xC3", "\xE2\x82", "\xF0\x9F\x98",              // truncated sequences
      "\xF4\x90\x80\x80", "\xFF", "\x80",              // beyond U+10FFFF, never a lead, a lone tail
      "\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF",          // byte order marks
      "\"", "\\", "\\\"", "\"\"", "\\\\\"", "%", "%%", "%PATH%", "%A%", "=", "==", "=C:",
      " ", "\t", "\r\n", "\n", "\r", "\x7F", "\xC2\x85", "\xE2\x80\xA8",  // DEL, NEL, LS
      "[", "]", "{", "}", ":", ",", "null", "true", "-0", "0", "1e-400", "1e400",
      "4294967295", "4294967296", "4294967295.0000001", "18446744073709551616", "-1",
      "0x10", "+1", "1.5", "00"};
  // Starts at 1 because NUL is in the list already; tab, line feed and carriage return are there
  // too, so they are drawn twice as often.
  for (char code = 1; code < 32; ++code) tokens.emplace_back(1, code);
  return tokens;
}

std::string Widen(const std::string& text) {
  std::wstring units;
  const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                       static_cast<int>(text.size()), nullptr, 0);
  // A size of 0 means either bad UTF-8 or no text at all, hence the separate test for empty.
  if (size > 0 || text.empty()) {
    units.resize(size);
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        units.data(), size);
  } else {
    // One bad byte sends the whole text this way: "A\xFF" becomes 41 00 FF 00.
    for (unsigned char byte : text) units += static_cast<wchar_t>(byte);
  }
  return std::string(reinterpret_cast<const char*>(units.data()), units.size() * 2);
}

// Only a reference to the target is kept, so the target must outlive the mutator.
Mutator::Mutator(uint64_t seed, const Target& target, std::vector<std::string> corpus)
    : state_(seed * 0x9E3779B97F4A7C15ULL + 1), target_(target), corpus_(std::move(corpus)) {
  // Next and the splice index the corpus without a check, so it must hold at least one seed, if
  // only an empty one.
  if (corpus_.empty()) corpus_.emplace_back();
  tokens_ = SharedTokens();
  tokens_.insert(tokens_.end(), target.tokens.begin(), target.tokens.end());
  if (target.wide) {
    // Widening comes before the raw units are added, as those are UTF-16 bytes already and would
    // be widened twice.
    for (auto& token : tokens_) token = Widen(token);
    // Units that no UTF-8 text gives: lone surrogates, U+FFFE and U+FFFF, and half a unit.
    for (const char* unit : {"\x00\xD8", "\x00\xDC", "\x3D\xD8\x41\x00", "\xFE\xFF", "\xFF\xFF"})
      tokens_.emplace_back(unit, 2);
    // Inserted at an even offset, this single byte shifts all units behind it by half a unit.
    tokens_.emplace_back("\x41", 1);
  }
}

// splitmix64: small, fast and the same everywhere.
uint64_t Mutator::Random() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

size_t Mutator::Position(const std::string& input, bool inclusive_end) {
  size_t at = Below(input.size() + (inclusive_end ? 1 : 0));
  // Rounds down to a unit's start: a draw of 5 becomes 4.
  if (target_.wide) at &= ~size_t{1};
  return at;
}

void Mutator::Mutate(std::string& input) {
  // An input already over the limit gets no room, where a plain subtraction would wrap around to a
  // huge one.
  const size_t room = target_.max_size > input.size() ? target_.max_size - input.size() : 0;
  switch (Below(9)) {
    case 0:  // one bit
      if (!input.empty()) input[Below(input.size())] ^= static_cast<char>(1u << Below(8));
      break;
    case 1: {  // one byte set to a value parsers single out
      static const char kValues[] = {0, 1, 0x1F, ' ', '"', '\\', '%', '=', 0x7F, '\x80', '\xC0',
                                     '\xD8', '\xDC', '\xFE', '\xFF'};
      if (!input.empty()) input[Below(input.size())] = kValues[Below(sizeof kValues)];
      break;
    }
    case 2:
    case 3: {  // a token
      const std::string& token = tokens_[Below(tokens_.size())];
      if (token.size() <= room) input.insert(Position(input, true), token);
      break;
    }
    case 4: {  // a range deleted
      // Takes 0 to 16 bytes; for wide targets an odd length is rounded down, so 5 deletes 4 and 1
      // deletes nothing.
      const size_t at = Position(input, false), length = Below(std::min<size_t>(input.size() - at, 16) + 1);
      if (!input.empty()) input.erase(at, target_.wide ? length & ~size_t{1} : length);
      break;
    }
    case 5: {  // a range duplicated
      if (input.empty()) break;
      const size_t at = Position(input, false), length = 1 + Below(std::min<size_t>(input.size() - at, 32));
      // Rounded up here, so that a drawn length of 1 still copies a whole unit; substr clips at
      // the input's end.
      const std::string copy = input.substr(at, target_.wide ? (length + 1) & ~size_t{1} : length);
      if (copy.size() <= room) input.insert(Position(input, true), copy);
      break;
    }
    case 6: {  // spliced: this input's start, another seed's end
      const std::string& other = corpus_[Below(corpus_.size())];
      const std::string tail = other.substr(Position(other, true));
      input = (input.substr(0, Position(input, true)) + tail).substr(0, target_.max_size);
      break;
    }
    case 7: {  // repeated many times: deep nesting, long lines, big values
      // Both arms yield a copy whose life the reference extends, so the token stays valid while
      // the input changes below.
      const std::string& token =
          Below(2) == 0 || input.empty() ? tokens_[Below(tokens_.size())]
                                         : input.substr(Position(input, false), target_.wide ? 2 : 1);
      // A target may list an empty token, which would divide by zero in the next step.
      if (token.empty()) break;
      // Draws 1 to 65536 copies, cut to what fits: with 16380 bytes of room and a 2-byte token,
      // 8190 at most. With too little room for one copy the run is empty and the insert does
      // nothing.
      const size_t times = std::min<size_t>(size_t{1} << Below(17), room / token.size());
      std::string run;
      run.reserve(times * token.size());
      for (size_t i = 0; i < times; ++i) run += token;
      input.insert(Position(input, true), run);
      break;
    }
    default:  // cut short
      input.resize(Position(input, true));
      break;
  }
}

std::string Mutator::Next() {
  std::string input = corpus_[Below(corpus_.size())];
  const size_t edits = size_t{1} << Below(4);  // 1, 2, 4 or 8
  for (size_t i = 0; i < edits; ++i) Mutate(input);
  return input;
}

}  // namespace fuzz
