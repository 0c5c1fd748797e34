// Numbers as text for messages and names. std::to_wstring and swprintf go through the C
// runtime's formatted printing, which links about 25 KiB of floating-point and locale code
// into each executable; this only writes digits.
#pragma once

#include <concepts>
#include <string>

namespace platform {

template <std::integral Number>
std::wstring DecimalText(Number value) {
  wchar_t digits[24];
  wchar_t* first = digits + sizeof digits / sizeof digits[0];
  const bool negative = value < 0;
  // The magnitude in an unsigned type, so that the most negative value is right too.
  unsigned long long magnitude = negative ? 0ull - static_cast<unsigned long long>(value)
                                          : static_cast<unsigned long long>(value);
  do {
    *--first = static_cast<wchar_t>(L'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) *--first = L'-';
  return std::wstring(first, digits + sizeof digits / sizeof digits[0]);
}

// Decimal digits, at least Width of them (leading zeros): 2026-07-04 09:05.
template <std::integral Number>
std::wstring PaddedDecimalText(Number value, size_t Width) {
  std::wstring text = DecimalText(value);
  if (text.size() < Width) text.insert(0, Width - text.size(), L'0');
  return text;
}

// Hexadecimal digits, Width of them (more when the value needs more), in upper case: 00C0FFEE.
inline std::wstring HexText(unsigned long long value, size_t Width, bool Upper = true) {
  const wchar_t* digits = Upper ? L"0123456789ABCDEF" : L"0123456789abcdef";
  std::wstring text;
  do {
    text.insert(text.begin(), digits[value & 15]);
    value >>= 4;
  } while (value != 0);
  if (text.size() < Width) text.insert(0, Width - text.size(), L'0');
  return text;
}

}  // namespace platform
