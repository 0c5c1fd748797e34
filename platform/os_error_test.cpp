/*
 * Checks how error text is fetched, trimmed and freed, and which code a thrown EOSError carries.
 * FormatDouble, installed through ScopedWinApi, hands out a chosen text and records the flags and
 * the number of frees. The last two tests install no double and use the real system.
 */
#include "platform/os_error.h"

#include <gtest/gtest.h>

#include "testing/os_double.h"

namespace {

using platform::SystemErrorText;

// FormatMessageW that hands out a chosen text, in a buffer from LocalAlloc as the system does.
class FormatDouble : public testing_support::OsDouble {
 public:
  explicit FormatDouble(const wchar_t* text) : text_(text) {}
  DWORD FormatMessageW(DWORD flags, const void*, DWORD, DWORD, wchar_t* buffer, DWORD,
                       va_list*) override {
    flags_ = flags;
    // The caller's pointer stays null, as after a failed lookup, so no free may follow.
    if (text_ == nullptr) return 0;
    const size_t length = wcslen(text_);
    // One character more than the returned length, for the terminator that wcscpy writes.
    auto* copy = static_cast<wchar_t*>(::LocalAlloc(LMEM_FIXED, (length + 1) * sizeof(wchar_t)));
    wcscpy(copy, text_);
    *reinterpret_cast<wchar_t**>(buffer) = copy;
    return static_cast<DWORD>(length);
  }
  HLOCAL LocalFree(HLOCAL memory) override {
    ++frees_;
    return ::LocalFree(memory);
  }
  const wchar_t* text_;
  DWORD flags_ = 0;
  int frees_ = 0;
};

TEST(SystemErrorText, TrimsClosingFullStopsSpacesAndLineEnds) {
  // Trimming works from the end and stops at the first other character, so a full stop inside the
  // text stays; a text made only of stops and white space ends up empty.
  struct Case {
    const wchar_t* system_text;
    const wchar_t* expected;
  } cases[] = {
      {L"The system cannot find the file specified.\r\n", L"The system cannot find the file specified"},
      {L"Access is denied. \r\n", L"Access is denied"},
      {L"Several stops...\t\n", L"Several stops"},
      {L"Inner. Full stop stays.", L"Inner. Full stop stays"},
      {L"No line end", L"No line end"},
      {L". \r\n.", L""},
      {L"", L""},
  };
  for (const auto& c : cases) {
    FormatDouble os(c.system_text);
    platform::ScopedWinApi scope(os);
    // The double ignores the code, so 5 has no bearing on the text.
    EXPECT_EQ(SystemErrorText(5), c.expected) << c.system_text;
    EXPECT_EQ(os.frees_, 1) << "the system's buffer is freed";
    EXPECT_EQ(os.flags_, static_cast<DWORD>(FORMAT_MESSAGE_ALLOCATE_BUFFER |
                                            FORMAT_MESSAGE_IGNORE_INSERTS |
                                            FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_ARGUMENT_ARRAY));
  }
}

TEST(SystemErrorText, NoTextForTheCodeGivesEmpty) {
  FormatDouble os(nullptr);
  platform::ScopedWinApi scope(os);
  EXPECT_EQ(SystemErrorText(0xDEADBEEF), L"");
  EXPECT_EQ(os.frees_, 0);
}

TEST(SystemErrorText, RealSystemText) {
  // The wording varies with the system's language, so only its shape is checked.
  const std::wstring text = SystemErrorText(ERROR_FILE_NOT_FOUND);
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), L'.');
  EXPECT_EQ(text.find_first_of(L"\r\n"), std::wstring::npos);
}

TEST(ThrowLastError, CarriesTheThreadsLastError) {
  // Zero must throw too, and a code with its top bit set must come through unchanged.
  for (DWORD code : {DWORD{ERROR_ACCESS_DENIED}, DWORD{0}, DWORD{0xC0000005}}) {
    ::SetLastError(code);
    try {
      platform::ThrowLastError();
      FAIL() << "no throw";
    } catch (const platform::EOSError& error) {
      EXPECT_EQ(error.ErrorCode, code);
    }
  }
}

}  // namespace
