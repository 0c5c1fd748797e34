/*
 * Computes a service's SID from its name alone, without looking the account up. The name is
 * upper-cased, laid out as UTF-16 bytes, low byte first, and hashed with SHA-1; the 20 digest
 * bytes become the five numbers after S-1-5-80. ServiceSid gives the result as text and
 * ServiceSidBytes in binary, both from ServiceSubAuthorities, so the two forms agree.
 */
#include "platform/service_sid.h"

#include <windows.h>

#include <array>
#include <cstdint>
#include <cwctype>
#include <vector>

#include "platform/number_text.h"

namespace platform {

namespace {

// bits must be 1 to 31: with 0 the right shift would be by 32, which is undefined. The calls here
// use 1, 5 and 30.
uint32_t RotateLeft(uint32_t value, int bits) { return (value << bits) | (value >> (32 - bits)); }

// SHA-1 (FIPS 180-4), enough for the few bytes of a service name.
std::array<uint8_t, 20> Sha1(std::vector<uint8_t> message) {
  // Taken before the padding, because the trailer states the length of the unpadded message.
  const uint64_t bit_length = static_cast<uint64_t>(message.size()) * 8;
  // A 0x80 byte, then zeros until 8 bytes are left in the block for the length: 55 message bytes
  // fit one block, 56 need a second.
  message.push_back(0x80);
  while (message.size() % 64 != 56) message.push_back(0);
  for (int shift = 56; shift >= 0; shift -= 8) message.push_back(uint8_t(bit_length >> shift));
  uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  for (size_t block = 0; block < message.size(); block += 64) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i)
      w[i] = uint32_t(message[block + 4 * i]) << 24 | uint32_t(message[block + 4 * i + 1]) << 16 |
             uint32_t(message[block + 4 * i + 2]) << 8 | uint32_t(message[block + 4 * i + 3]);
    for (int i = 16; i < 80; ++i) w[i] = RotateLeft(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
      const uint32_t f = i < 20 ? (b & c) | (~b & d) : i < 40 || i >= 60 ? b ^ c ^ d
                                                                         : (b & c) | (b & d) | (c & d);
      const uint32_t k = i < 20 ? 0x5A827999 : i < 40 ? 0x6ED9EBA1 : i < 60 ? 0x8F1BBCDC : 0xCA62C1D6;
      const uint32_t next = RotateLeft(a, 5) + f + e + k + w[i];
      e = d;
      d = c;
      c = RotateLeft(b, 30);
      b = a;
      a = next;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
  }
  std::array<uint8_t, 20> digest;
  // High byte of each word first: i = 5 takes bits 16 to 23 of h[1].
  for (int i = 0; i < 20; ++i) digest[i] = uint8_t(h[i / 4] >> (24 - 8 * (i % 4)));
  return digest;
}

}  // namespace

std::wstring CanonicalServiceName(const std::wstring& service) {
  std::wstring upper(service);
  // LCMapStringEx fails on a zero length, so an empty name skips it and stays empty. If the call
  // fails for another name, the C runtime upper-cases each character instead.
  if (!service.empty() &&
      LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, service.c_str(),
                    static_cast<int>(service.size()), upper.data(), static_cast<int>(upper.size()),
                    nullptr, nullptr, 0) == 0)
    for (wchar_t& c : upper) c = static_cast<wchar_t>(std::towupper(c));
  return upper;
}

namespace {

// The five sub-authorities after S-1-5-80.
std::array<uint32_t, 5> ServiceSubAuthorities(const std::wstring& service) {
  const std::wstring upper = CanonicalServiceName(service);
  std::vector<uint8_t> bytes;
  for (const wchar_t c : upper) {
    bytes.push_back(uint8_t(c & 0xFF));
    bytes.push_back(uint8_t(c >> 8));
  }
  const auto digest = Sha1(std::move(bytes));
  std::array<uint32_t, 5> parts;
  // Low byte first, the reverse of how Sha1 wrote its words: digest bytes 01 02 03 04 become
  // 0x04030201.
  for (int i = 0; i < 5; ++i)
    parts[i] = uint32_t(digest[4 * i]) | uint32_t(digest[4 * i + 1]) << 8 |
               uint32_t(digest[4 * i + 2]) << 16 | uint32_t(digest[4 * i + 3]) << 24;
  return parts;
}

}  // namespace

std::wstring ServiceSid(const std::wstring& service) {
  std::wstring sid = L"S-1-5-80";
  for (const uint32_t part : ServiceSubAuthorities(service)) sid += L"-" + DecimalText(part);
  return sid;
}

std::vector<BYTE> ServiceSidBytes(const std::wstring& service) {
  // Revision 1, six sub-authorities, NT authority (5), then SECURITY_SERVICE_ID_BASE_RID and
  // the five from the name, little-endian as a SID stores them.
  std::vector<BYTE> sid = {SID_REVISION, SECURITY_SERVICE_ID_RID_COUNT, 0, 0, 0, 0, 0, 5};
  // Low byte first: 80 goes in as the hex bytes 50 00 00 00.
  const auto put = [&sid](uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) sid.push_back(BYTE(value >> shift));
  };
  put(SECURITY_SERVICE_ID_BASE_RID);
  for (const uint32_t part : ServiceSubAuthorities(service)) put(part);
  // 32 bytes: 8 of header and six sub-authorities of 4.
  return sid;
}

}  // namespace platform
