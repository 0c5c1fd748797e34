#include "output/line_stamper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using output::LocalTime;
using output::TLineStamper;

// 2026-12-15 18:42:07.123 on the local clock, Offset minutes ahead of UTC.
LocalTime At(int64_t extra_ms, int offset_minutes = 60) {
  const int64_t local =
      output::FromCivil({2026, 12, 15, 18, 42, 7, 123}) + extra_ms * output::kMillisecond;
  return {local - offset_minutes * output::kMinute, local};
}

std::string Wide(const std::string& ascii) {
  std::string wide;
  for (char c : ascii) wide += std::string{c, '\0'};
  return wide;
}

struct Block {
  std::string bytes;
  LocalTime time;
};

std::string Stamped(const std::vector<Block>& blocks, const LocalTime& end = At(0)) {
  TLineStamper stamper;
  std::vector<char> out;
  for (const auto& block : blocks)
    stamper.Stamp(block.bytes.data(), block.bytes.size(), block.time, out);
  stamper.Finish(end, out);
  return std::string(out.begin(), out.end());
}

const std::string T0 = "2026-12-15T18:42:07.123+01:00 ";
const std::string T1 = "2026-12-15T18:42:09.000+01:00 ";  // 1877 ms later

TEST(LineStamper, EachLineGetsTheTimeItsFirstByteArrivedAndKeepsItsEnd) {
  struct Case {
    const char* label;
    std::vector<Block> blocks;
    std::string expected;
  } cases[] = {
      {"lines in one block, both line ends kept",
       {{"one\r\ntwo\n\n", At(0)}},
       T0 + "one\r\n" + T0 + "two\n" + T0 + "\n"},
      {"a line continued across a pause is stamped once",
       {{"par", At(0)}, {"tial\nnext", At(1877)}, {" end\n", At(5000)}},
       T0 + "partial\n" + T1 + "next end\n"},
      {"a line end at the end of a block: the next line gets the next block's time",
       {{"a\n", At(0)}, {"b\n", At(1877)}},
       T0 + "a\n" + T1 + "b\n"},
      {"the last line without an end is kept", {{"last", At(0)}}, T0 + "last"},
      {"a block with nothing", {{"", At(0)}, {"x\n", At(1877)}}, T1 + "x\n"},
      {"a lone byte that is not a byte order mark", {{"\xFF", At(0)}}, T0 + "\xFF"},
      {"FF then not FE: bytes as they are", {{"\xFF", At(0)}, {"A\n", At(1877)}},
       T1 + "\xFF" "A\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Stamped(c.blocks), c.expected);
  }
}

TEST(LineStamper, UnicodeOutputIsStampedInUtf16AfterItsByteOrderMark) {
  const std::string bom = "\xFF\xFE";
  const std::string text = Wide("one\r\ntwo\n");
  const std::string expected = bom + Wide(T0) + Wide("one\r\n") + Wide(T0) + Wide("two\n");
  // Whole, the mark split from the rest, and cut inside units (at each byte).
  EXPECT_EQ(Stamped({{bom + text, At(0)}}), expected);
  EXPECT_EQ(Stamped({{"\xFF", At(0)}, {"\xFE" + text, At(0)}}), expected);
  const std::string all = bom + text;
  for (size_t cut = 1; cut < all.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(Stamped({{all.substr(0, cut), At(0)}, {all.substr(cut), At(0)}}), expected);
  }
  // A line feed byte that is half of another character is no line end: 0A 01 is U+010A.
  EXPECT_EQ(Stamped({{bom + Wide("a") + "\x0A\x01" + Wide("\n"), At(0)}}),
            bom + Wide(T0) + Wide("a") + "\x0A\x01" + Wide("\n"));
}

// A program writing wide characters without a mark (cmd /U, a C runtime stream in _O_U16TEXT
// mode) is recognised as the tool's output tail recognises it: its stamps are UTF-16 too, never
// bytes between the halves of a unit. A start too short to tell waits for the next block; byte
// output that cannot be UTF-16 goes out at once.
TEST(LineStamper, UnicodeOutputWithoutAMarkIsStampedInUtf16) {
  const std::string text = Wide("one\r\ntwo\n");
  const std::string expected = Wide(T0) + Wide("one\r\n") + Wide(T0) + Wide("two\n");
  EXPECT_EQ(Stamped({{text, At(0)}}), expected);
  for (size_t cut = 1; cut < text.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(Stamped({{text.substr(0, cut), At(0)}, {text.substr(cut), At(0)}}), expected);
  }
  struct Case {
    const char* label;
    std::vector<Block> blocks;
    std::string expected;
  } cases[] = {
      {"one unit per write", {{Wide("o"), At(0)}, {Wide("k"), At(0)}, {Wide("\n"), At(0)}},
       Wide(T0) + Wide("ok\n")},
      {"a single unit, then the end", {{Wide("x"), At(0)}}, Wide(T0) + Wide("x")},
      {"short byte output is not held", {{"ok", At(0)}, {"\n", At(1877)}}, T0 + "ok\n"},
      {"a lone byte waits for the next block", {{"a", At(0)}, {"b\n", At(1877)}}, T1 + "ab\n"},
      {"a lone byte at the end is a byte", {{"a", At(0)}}, T0 + "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Stamped(c.blocks), c.expected);
  }
}

// Blocks are searched for line feeds sixteen bytes at a time: lines shorter and longer than that,
// line feeds at either edge of a sixteen, and more line feeds than a byte counts, each stamped
// once, whole or split at any place.
TEST(LineStamper, LongBlocksOfLinesOfAnyLengthGetOneStampPerLine) {
  const auto expected_of = [](const std::string& bytes) {
    std::string out;
    bool line_start = true;
    for (char c : bytes) {
      if (line_start) out += T0;
      out += c;
      line_start = c == '\n';
    }
    return out;
  };
  std::vector<std::string> streams;
  for (size_t length : {1, 2, 15, 16, 17, 31, 32, 33, 47}) {
    std::string stream;
    for (int line = 0; line < 20; ++line)
      stream += std::string(length - 1, static_cast<char>('a' + line % 26)) + "\n";
    streams.push_back(stream + "tail");
  }
  streams.push_back("a" + std::string(5000, '\n'));
  streams.push_back(std::string(40, 'z') + "\n");
  for (const auto& stream : streams) {
    SCOPED_TRACE(stream.substr(0, 20));
    const std::string expected = expected_of(stream);
    EXPECT_EQ(Stamped({{stream, At(0)}}), expected);
    for (size_t cut : {size_t{1}, size_t{16}, size_t{17}, stream.size() - 16, stream.size() - 1})
      EXPECT_EQ(Stamped({{stream.substr(0, cut), At(0)}, {stream.substr(cut), At(0)}}), expected)
          << "cut at " << cut;
  }
}

TEST(LineStamper, TheOffsetInForceIsWrittenWithItsSign) {
  struct Case {
    int offset;
    const char* text;
  } cases[] = {{0, "+00:00"}, {60, "+01:00"}, {-210, "-03:30"}, {345, "+05:45"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Stamped({{"x\n", At(0, c.offset)}}),
              std::string("2026-12-15T18:42:07.123") + c.text + " x\n");
  }
  // The same millisecond at another offset (a daylight-saving change) is not taken from before.
  TLineStamper stamper;
  std::vector<char> out;
  stamper.Stamp("a\n", 2, At(0, 60), out);
  stamper.Stamp("b\n", 2, At(0, 120), out);
  EXPECT_EQ(std::string(out.begin(), out.end()),
            "2026-12-15T18:42:07.123+01:00 a\n2026-12-15T18:42:07.123+02:00 b\n");
}

}  // namespace
