// Puts the local time before each line of a stream: "2026-12-15T18:42:07.123+01:00 " then the
// line as the program wrote it, its line end kept. A line gets the time of the block in which
// its first byte arrived; its rest, however late, is not stamped again. A stream that begins
// with the UTF-16 byte order mark (FF FE), or whose first bytes look like UTF-16 without one (as
// the tool's output tail recognises it), is stamped in UTF-16 (after the mark). A start too
// short to tell (under four bytes that may be a mark or UTF-16 letters) is held back until the
// next block, and takes its time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "output/local_clock.h"

namespace output {

class TLineStamper {
 public:
  // Appends to Out the block with a time before every line that begins in it.
  void Stamp(const char* Data, size_t Size, const LocalTime& Now, std::vector<char>& Out);
  // At the end of the stream: a byte kept back to tell the encoding goes out, stamped.
  void Finish(const LocalTime& Now, std::vector<char>& Out);

 private:
  enum class Encoding { Unknown, Bytes, Utf16 };
  void StampBytes(const char* data, size_t size, std::vector<char>& out);
  void StampUtf16(const char* data, size_t size, std::vector<char>& out);
  void FormatStamp(const LocalTime& now);  // into FStampText, once per millisecond at most

  Encoding FEncoding = Encoding::Unknown;
  bool FAtLineStart = true;
  bool FOddByte = false;     // UTF-16: the last byte out was the low half of a unit
  char FLowByte = 0;         // that half
  std::string FKept;         // the first bytes, while they may begin UTF-16
  int64_t FStampTime = -1;   // the millisecond and offset that FStampText shows
  int FStampOffset = 0;
  char FStampText[31] = {};  // 30 characters and a NUL
  const LocalTime* FNow = nullptr;
};

}  // namespace output
