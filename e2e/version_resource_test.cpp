// The shipped executable's version resource, read back through the Win32 version API, as
// Explorer's Details tab and PowerShell's VersionInfo read it.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/child_script.h"

namespace {

// Each test starts with the service host's resource in data_. The pointers VerQueryValueW returns
// lead into that buffer, so they hold only until the next Load.
class VersionResource : public ::testing::Test {
 protected:
  void SetUp() override { Load(testing_support::HostPath()); }

  void Load(const std::wstring& exe) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
    // A fatal failure here during SetUp keeps the test body from running on an empty buffer.
    ASSERT_GT(size, 0u) << "no version resource, error " << GetLastError();
    data_.resize(size);
    ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, data_.data()));
  }

  std::wstring Text(const wchar_t* name) {
    // The middle part names one language and code page block; strings stored under a different
    // block come back as "<missing>".
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    wchar_t* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data_.data(), path.c_str(), reinterpret_cast<void**>(&value), &length))
      return L"<missing>";
    // The length counts the terminating null, so "1.2.3" is reported as 6 and returned as 5
    // characters. A length of 0 must not wrap around.
    return std::wstring(value, length > 0 ? length - 1 : 0);
  }

  std::vector<BYTE> data_;
};

TEST_F(VersionResource, NamesTheProductAndItsVersion) {
  const std::wstring version = VEXKEPLOW_VERSION;
  EXPECT_EQ(Text(L"ProductName"), L"vexKeplow");
  EXPECT_EQ(Text(L"FileDescription"), L"vexKeplow service host");
  EXPECT_EQ(Text(L"ProductVersion"), version);
  EXPECT_EQ(Text(L"FileVersion"), version);
  EXPECT_EQ(Text(L"OriginalFilename"), L"vexKeplow.exe");
  EXPECT_NE(Text(L"LegalCopyright").find(L"Copyright"), std::wstring::npos);

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(data_.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // Each DWORD packs two 16-bit parts: 0x00010002 and 0x00030000 give "1.2.3". The fourth part is
  // not compared.
  const std::wstring numeric = std::to_wstring(HIWORD(fixed->dwFileVersionMS)) + L"." +
                               std::to_wstring(LOWORD(fixed->dwFileVersionMS)) + L"." +
                               std::to_wstring(HIWORD(fixed->dwFileVersionLS));
  EXPECT_EQ(numeric, version);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

TEST_F(VersionResource, TheAdministratorsToolHasItsOwn) {
  // Replaces what SetUp loaded, so the checks below read the second executable.
  Load(testing_support::ExeDirectory() + L"\\vexKeplowctl.exe");
  EXPECT_EQ(Text(L"ProductName"), L"vexKeplow");
  EXPECT_EQ(Text(L"FileDescription"), L"vexKeplow service administration");
  EXPECT_EQ(Text(L"ProductVersion"), VEXKEPLOW_VERSION);
  EXPECT_EQ(Text(L"OriginalFilename"), L"vexKeplowctl.exe");
}

}  // namespace
