#include "output/line_stamper.h"

#include <emmintrin.h>  // SSE2, which every x64 processor has

#include <bit>
#include <cstring>

namespace output {

namespace {

constexpr size_t kStampLength = 30;  // "2026-12-15T18:42:07.123+01:00 "

// Bytes that may still be the start of a byte order mark (FF) or of UTF-16 text without one
// (a letter and a zero, as far as they go): too few to tell.
bool MayBeginUtf16(const std::string& start) {
  for (size_t i = 0; i < start.size(); ++i)
    if ((start[i] == '\0') != (i % 2 == 1)) return false;
  return true;
}

void Digits(char* at, int value, int count) {
  for (int i = count - 1; i >= 0; --i, value /= 10) at[i] = static_cast<char>('0' + value % 10);
}

// The line feeds in [data, end), sixteen bytes at a compare: with a flood of short lines a
// library call per line (memchr) cost more than the rest of the stamping.
size_t CountLineFeeds(const char* data, const char* end) {
  const __m128i line_feed = _mm_set1_epi8('\n');
  size_t count = 0;
  while (end - data >= 16) {
    // Each byte lane counts the matches in its column, 255 at most before they are summed.
    __m128i lanes = _mm_setzero_si128();
    for (int round = 0; round < 255 && end - data >= 16; ++round, data += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(bytes, line_feed));
    }
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    count += static_cast<size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
  }
  for (; data < end; ++data) count += *data == '\n';
  return count;
}

const char* FindLineFeed(const char* data, const char* end) {
  const __m128i line_feed = _mm_set1_epi8('\n');
  for (; end - data >= 16; data += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
    const auto found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, line_feed)));
    if (found != 0) return data + std::countr_zero(found);
  }
  for (; data < end; ++data)
    if (*data == '\n') return data;
  return nullptr;
}

}  // namespace

void TLineStamper::FormatStamp(const LocalTime& now) {
  // Formatted once per millisecond at most: a flood of short lines reuses the text.
  const int64_t millisecond = now.Local / kMillisecond;
  const int offset = now.OffsetMinutes();
  if (millisecond != FStampTime || offset != FStampOffset) {
    const CivilTime c = ToCivil(now.Local);
    char* t = FStampText;
    Digits(t, c.Year, 4);
    t[4] = '-';
    Digits(t + 5, c.Month, 2);
    t[7] = '-';
    Digits(t + 8, c.Day, 2);
    t[10] = 'T';
    Digits(t + 11, c.Hour, 2);
    t[13] = ':';
    Digits(t + 14, c.Minute, 2);
    t[16] = ':';
    Digits(t + 17, c.Second, 2);
    t[19] = '.';
    Digits(t + 20, c.Millisecond, 3);
    t[23] = offset < 0 ? '-' : '+';
    const int magnitude = offset < 0 ? -offset : offset;
    Digits(t + 24, magnitude / 60, 2);
    t[26] = ':';
    Digits(t + 27, magnitude % 60, 2);
    t[29] = ' ';
    FStampTime = millisecond;
    FStampOffset = offset;
  }
}

void TLineStamper::Stamp(const char* Data, size_t Size, const LocalTime& Now,
                         std::vector<char>& Out) {
  FNow = &Now;
  if (FEncoding == Encoding::Unknown) {
    // The mark takes two bytes, and UTF-16 without one two units, which may arrive in several
    // blocks.
    std::string start = FKept;
    start.append(Data, Size);
    if (start.empty()) return;
    const bool marked = start.size() >= 2 && static_cast<unsigned char>(start[0]) == 0xFF &&
                        static_cast<unsigned char>(start[1]) == 0xFE;
    if (!marked && start.size() < 4 && MayBeginUtf16(start)) {
      FKept = start;
      return;
    }
    FKept.clear();
    if (marked) {
      FEncoding = Encoding::Utf16;
      Out.insert(Out.end(), start.begin(), start.begin() + 2);
      return StampUtf16(start.data() + 2, start.size() - 2, Out);
    }
    // Decided on the first two units alone, so that the stamps never depend on how the pipe
    // happened to split the output.
    if (start.size() >= 4 && MayBeginUtf16(start.substr(0, 4))) {
      FEncoding = Encoding::Utf16;
      return StampUtf16(start.data(), start.size(), Out);
    }
    FEncoding = Encoding::Bytes;
    return StampBytes(start.data(), start.size(), Out);
  }
  if (FEncoding == Encoding::Utf16) return StampUtf16(Data, Size, Out);
  StampBytes(Data, Size, Out);
}

void TLineStamper::StampBytes(const char* data, size_t size, std::vector<char>& out) {
  if (size == 0) return;
  const char* const end = data + size;
  // Counted first, so that the block with its times is made in one allocation at most and
  // with plain copies: a flood of short lines is the case that must stay fast.
  // A line feed in the last byte starts its line in a later block.
  const size_t stamps = (FAtLineStart ? 1 : 0) + CountLineFeeds(data, end - 1);
  if (stamps > 0) FormatStamp(*FNow);
  const size_t first = out.size();
  out.resize(first + size + stamps * kStampLength);
  char* to = out.data() + first;
  while (data < end) {
    if (FAtLineStart) {
      std::memcpy(to, FStampText, kStampLength);
      to += kStampLength;
    }
    const char* line_end = FindLineFeed(data, end);
    const char* next = line_end ? line_end + 1 : end;
    std::memcpy(to, data, next - data);
    to += next - data;
    FAtLineStart = line_end != nullptr;
    data = next;
  }
}

void TLineStamper::StampUtf16(const char* data, size_t size, std::vector<char>& out) {
  // Bytes go out as they come; a time goes only between whole units, after a line feed unit.
  for (size_t i = 0; i < size; ++i) {
    if (!FOddByte) {
      if (FAtLineStart) {
        FormatStamp(*FNow);
        for (size_t c = 0; c < kStampLength; ++c) {
          out.push_back(FStampText[c]);
          out.push_back('\0');
        }
        FAtLineStart = false;
      }
      FLowByte = data[i];
    } else {
      FAtLineStart = FLowByte == '\n' && data[i] == '\0';
    }
    out.push_back(data[i]);
    FOddByte = !FOddByte;
  }
}

void TLineStamper::Finish(const LocalTime& Now, std::vector<char>& Out) {
  if (FKept.empty()) return;
  // Whole units of UTF-16 (one letter, a zero) are taken for it; a lone byte is a byte.
  const bool utf16 = FKept.size() % 2 == 0 && MayBeginUtf16(FKept);
  FEncoding = utf16 ? Encoding::Utf16 : Encoding::Bytes;
  const std::string kept = std::move(FKept);
  FKept.clear();
  FNow = &Now;
  if (utf16) return StampUtf16(kept.data(), kept.size(), Out);
  StampBytes(kept.data(), kept.size(), Out);
}

}  // namespace output
