// Recognises UTF-16 text that has no byte order mark, as a program writing wide characters
// leaves it (cmd /U, a C runtime stream in _O_U16TEXT mode): shared by the host, which stamps
// the lines of such output, and the tool, which shows its last lines.
#pragma once

#include <cstddef>

namespace platform {

// Little-endian UTF-16 of mostly Latin text has a zero in most odd bytes and in hardly any even
// one. Two units at least; fewer prove nothing.
inline bool LooksLikeUtf16(const char* bytes, size_t size) {
  size_t odd_zeros = 0, even_zeros = 0;
  for (size_t i = 0; i + 1 < size; i += 2) {
    even_zeros += bytes[i] == '\0';
    odd_zeros += bytes[i + 1] == '\0';
  }
  const size_t pairs = size / 2;
  return pairs >= 2 && odd_zeros * 2 >= pairs && even_zeros * 8 < pairs;
}

}  // namespace platform
