// The last lines of an output file as start prints them: whatever the file holds, a few short,
// harmless lines or one note.
#include "ctl/verbs/output_tail.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/child_script.h"

namespace ctl {
namespace {

// Makes wide text streamable into a gtest message: ASCII units pass and each other unit becomes
// '?', so "ü" prints as one '?'.
std::string Narrow(const std::wstring& text) {
  std::string narrow;
  for (wchar_t unit : text) narrow += unit < 0x80 ? static_cast<char>(unit) : '?';
  return narrow;
}

// Copies the units as they lie in memory, two bytes each and low byte first on Windows, which is
// the order that the FF FE mark announces and Decode copies back.
std::string Utf16Bytes(const std::wstring& text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

// A file with these bytes, deleted when the test ends.
class TailFile {
 public:
  // The stream is a temporary, so it is flushed and closed at the end of its statement, before a
  // test opens the path. Binary mode keeps "\n" from being written as "\r\n".
  explicit TailFile(const std::string& bytes) : path(testing_support::UniqueTempPath(L"tail")) {
    std::ofstream(std::filesystem::path(path), std::ios::binary) << bytes;
  }
  ~TailFile() { DeleteFileW(path.c_str()); }
  std::wstring path;
};

std::string NumberedLines(int count, const char* end) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + end;
  return text;
}

TEST(CtlOutputTail, ShowsTheLastFewLinesEachShortAndHarmless) {
  const std::wstring cut_line = std::wstring(kTailLineChars, L'a') + L" ...";
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::wstring> lines;
  };
  // Sizes are chosen around kTailBytes. The 'x' file has 6 + 12288 + 1 = 12295 bytes, so reading
  // starts at 8199 rounded down to 8198, inside the long line; no other line is left, and its last
  // 200 characters are shown after "... ". The 'p' file has 4101 bytes and is read from 4, so a
  // cut first line precedes "end" and is dropped.
  const Case cases[] = {
      {"lines with Windows line ends", "first\r\nsecond\r\n", {L"first", L"second"}},
      {"blank lines after the last are left out", "a\nb\n\n  \r\n", {L"a", L"b"}},
      {"only the last lines", NumberedLines(25, "\n"),
       {L"line 16", L"line 17", L"line 18", L"line 19", L"line 20", L"line 21", L"line 22",
        L"line 23", L"line 24", L"line 25"}},
      {"a long line is cut", std::string(kTailLineChars + 50, 'a') + "\nend\n", {cut_line, L"end"}},
      {"a line longer than what is read: its end",
       "start\n" + std::string(3 * kTailBytes, 'x') + "\n",
       {L"... " + std::wstring(kTailLineChars, L'x')}},
      {"the first line read from inside a file is a part of one, left out",
       std::string(kTailBytes, 'p') + "\nend\n", {L"end"}},
      {"UTF-8, with a byte order mark", "\xEF\xBB\xBFGr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93\n",
       {L"Gr\u00fc\u00dfe \u2713"}},
      {"UTF-16 with a byte order mark", "\xFF\xFE" + Utf16Bytes(L"fatal: \u00fcber\r\nbye\r\n"),
       {L"fatal: \u00fcber", L"bye"}},
      {"UTF-16 without one, read from inside the file",
       Utf16Bytes(std::wstring(kTailBytes, L'u') + L"\r\nlast words\r\n"), {L"last words"}},
      {"colour sequences go, other controls are made harmless",
       "\x1b[2J\x1b[1;31mred\x1b[0m\x07\x1b]0;title\xC2\x9B" "1m\tok\n",
       {L"red\uFFFD\uFFFD]0;title\uFFFD1m ok"}},
  };
  for (const Case& c : cases) {
    const TailFile file(c.bytes);
    const OutputTail tail = ReadOutputTail(file.path);
    EXPECT_EQ(tail.lines, c.lines) << c.what << ": " << Narrow(tail.note);
    EXPECT_TRUE(tail.note.empty()) << c.what;
  }
}

TEST(CtlOutputTail, WhatCannotBeShownIsOneNote) {
  std::string binary;
  // 7 and 256 share no factor, so each run of 256 steps yields every byte value once. Of those, 27
  // C0 controls and DEL count against the text, 28 in 256, just over the tenth that IsBinary
  // allows.
  for (int i = 0; i < 3000; ++i) binary += static_cast<char>(i * 7 % 256);
  struct Case {
    const char* what;
    std::string bytes;
    std::wstring note;
  };
  const Case cases[] = {
      {"binary data", binary, L"holds binary data, not shown"},
      {"an empty file", "", L"is empty"},
      {"blank lines only", "\r\n \r\n", L"is empty"},
  };
  for (const Case& c : cases) {
    const TailFile file(c.bytes);
    const OutputTail tail = ReadOutputTail(file.path);
    EXPECT_TRUE(tail.lines.empty()) << c.what;
    EXPECT_EQ(tail.note, c.note) << c.what;
  }

  const TailFile locked("secret\n");
  // Share mode 0 refuses every further open, however widely the reader shares, so ReadOutputTail
  // fails with 32, ERROR_SHARING_VIOLATION.
  HANDLE holder = CreateFileW(locked.path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                              nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  const OutputTail held = ReadOutputTail(locked.path);
  // Closed before locked is destroyed, since DeleteFileW would fail on a file still held without
  // sharing.
  CloseHandle(holder);
  EXPECT_TRUE(held.lines.empty());
  EXPECT_NE(held.note.find(L"cannot be read: "), std::wstring::npos) << Narrow(held.note);
  EXPECT_NE(held.note.find(L"(32)"), std::wstring::npos) << Narrow(held.note);

  const OutputTail missing = ReadOutputTail(locked.path + L".missing");
  EXPECT_NE(missing.note.find(L"(2)"), std::wstring::npos) << Narrow(missing.note);
  // Refused before any open, so no such file has to exist.
  EXPECT_EQ(ReadOutputTail(L"logs\\out.log").note, L"a relative path, not read");
}

}  // namespace
}  // namespace ctl
