#include "ctl/verbs/output_tail.h"

#include <algorithm>

#include "ctl/service/program_path.h"
#include "ctl/cli/failure.h"
#include "ctl/cli/text_format.h"
#include "platform/unique_handle.h"
#include "platform/utf16_text.h"
#include "platform/win_api.h"

namespace ctl {

namespace {

constexpr wchar_t kReplacement = 0xFFFD;

// Reads up to size bytes at offset; the handle is synchronous, so the offset travels in the
// OVERLAPPED and the call returns when the read is done.
std::string ReadAt(HANDLE file, ULONGLONG offset, DWORD size) {
  std::string bytes(size, '\0');
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD read = 0;
  if (!platform::Os().ReadFile(file, bytes.data(), size, &read, &at)) read = 0;
  bytes.resize(read);
  return bytes;
}

bool StartsWith(const std::string& bytes, std::string_view prefix) {
  return bytes.compare(0, prefix.size(), prefix) == 0;
}

std::wstring Decode(std::string bytes, bool utf16) {
  if (utf16) {
    std::wstring text(bytes.size() / 2, L'\0');
    std::copy_n(bytes.data(), text.size() * 2, reinterpret_cast<char*>(text.data()));
    return text;
  }
  // UTF-8 when the bytes are valid UTF-8, else the system's ANSI code page.
  for (const UINT code_page : {static_cast<UINT>(CP_UTF8), static_cast<UINT>(CP_ACP)}) {
    const DWORD flags = code_page == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
    const int size = MultiByteToWideChar(code_page, flags, bytes.data(),
                                         static_cast<int>(bytes.size()), nullptr, 0);
    if (size <= 0) continue;
    std::wstring text(size, L'\0');
    MultiByteToWideChar(code_page, flags, bytes.data(), static_cast<int>(bytes.size()),
                        text.data(), size);
    return text;
  }
  return {};
}

// C0 and C1 controls and DEL: in a console they move the cursor, clear the screen or start
// escape sequences.
bool IsControl(wchar_t unit) { return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F); }

// Text has few controls besides line ends, tabs and the escapes of coloured output.
bool IsBinary(const std::wstring& text) {
  const size_t controls = std::count_if(text.begin(), text.end(), [](wchar_t unit) {
    return IsControl(unit) && unit != L'\t' && unit != L'\n' && unit != L'\r' && unit != L'\f' &&
           unit != 0x1B;
  });
  return controls * 10 > text.size();
}

// Colour and cursor sequences (ESC [ ... final) go; every other control shows as U+FFFD.
std::wstring Printable(const std::wstring& raw, bool cut_before) {
  std::wstring line;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == 0x1B && i + 1 < raw.size() && raw[i + 1] == L'[') {
      i += 2;
      while (i < raw.size() && !(raw[i] >= 0x40 && raw[i] <= 0x7E)) ++i;
      continue;
    }
    line += raw[i] == L'\t' ? L' ' : IsControl(raw[i]) ? kReplacement : raw[i];
  }
  if (cut_before) {
    // Only the end of a line longer than what was read is here: its end is what is shown.
    if (line.size() > kTailLineChars) {
      size_t from = line.size() - kTailLineChars;
      if (IS_LOW_SURROGATE(line[from])) ++from;
      line.erase(0, from);
    }
    return Text("... %1", line);
  }
  if (line.size() <= kTailLineChars) return line;
  size_t keep = kTailLineChars;
  if (IS_HIGH_SURROGATE(line[keep - 1])) --keep;
  return Text("%1 ...", std::wstring_view(line).substr(0, keep));
}

std::vector<std::wstring> SplitLines(const std::wstring& text) {
  std::vector<std::wstring> lines(1);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'\r' || text[i] == L'\n') {
      if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') ++i;
      lines.emplace_back();
    } else {
      lines.back() += text[i];
    }
  }
  return lines;
}

}  // namespace

OutputTail ReadOutputTail(const std::wstring& path) {
  OutputTail tail;
  if (IsRelativePath(path)) {
    tail.note = L"a relative path, not read";
    return tail;
  }
  // Shared every way, so that the host's writing and rotating go on; a link is opened itself,
  // not followed, as the host never follows one either.
  platform::UniqueFileHandle file(platform::Os().CreateFileW(
      path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) {
    tail.note = DescribeError(platform::Os().GetLastError(), L"cannot be read");
    return tail;
  }
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!platform::Os().GetFileInformationByHandle(file.Get(), &info)) {
    // Devices and pipes have none: reading one could wait for ever.
    tail.note = L"not a file, not read";
    return tail;
  }
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) {
    tail.note = L"a link or a folder, not read";
    return tail;
  }
  tail.written = info.ftLastWriteTime;
  const ULONGLONG size = (static_cast<ULONGLONG>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  // An even offset keeps UTF-16 units whole.
  const ULONGLONG offset = size > kTailBytes ? (size - kTailBytes) & ~1ULL : 0;
  std::string bytes = ReadAt(file.Get(), offset, static_cast<DWORD>(size - offset));
  const std::string head = offset == 0 ? bytes : ReadAt(file.Get(), 0, 3);
  const bool utf16 =
      StartsWith(head, "\xFF\xFE") || platform::LooksLikeUtf16(bytes.data(), bytes.size());
  if (offset == 0) {
    if (StartsWith(bytes, "\xFF\xFE")) bytes.erase(0, 2);
    if (StartsWith(bytes, "\xEF\xBB\xBF")) bytes.erase(0, 3);
  } else if (!utf16) {
    // A UTF-8 character cut by the offset: its remaining bytes would not decode.
    size_t skip = 0;
    while (skip < 3 && skip < bytes.size() && (bytes[skip] & 0xC0) == 0x80) ++skip;
    bytes.erase(0, skip);
  }
  const std::wstring text = Decode(std::move(bytes), utf16);
  if (IsBinary(text)) {
    tail.note = L"holds binary data, not shown";
    return tail;
  }
  std::vector<std::wstring> lines = SplitLines(text);
  while (!lines.empty() && lines.back().find_first_not_of(L" \t\f") == std::wstring::npos)
    lines.pop_back();
  // Read from inside the file: the first line is a part of one, and when it is the only one,
  // the end of a line longer than what was read.
  const bool cut_before = offset != 0 && lines.size() == 1;
  if (offset != 0 && lines.size() > 1) lines.erase(lines.begin());
  if (lines.empty()) {
    tail.note = L"is empty";
    return tail;
  }
  const size_t first = lines.size() > kTailLines ? lines.size() - kTailLines : 0;
  for (size_t i = first; i < lines.size(); ++i)
    tail.lines.push_back(Printable(lines[i], cut_before));
  return tail;
}

}  // namespace ctl
