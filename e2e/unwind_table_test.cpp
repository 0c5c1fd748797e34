// The shipped executables' exception directories, which unwinding searches for every frame of
// a thrown exception. Both are linked with a script that lets the linker drop unused
// functions while their unwind entries stay behind with empty ranges at address 0; a search
// over the directory only works while it stays sorted and every real entry covers its code.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testing/child_script.h"

namespace {

struct ImageFile {
  std::vector<char> bytes;
  const IMAGE_NT_HEADERS64* headers = nullptr;

  const IMAGE_SECTION_HEADER* SectionOf(DWORD rva) const {
    const auto* section = IMAGE_FIRST_SECTION(headers);
    for (WORD i = 0; i < headers->FileHeader.NumberOfSections; ++i, ++section)
      if (rva >= section->VirtualAddress &&
          rva < section->VirtualAddress + section->Misc.VirtualSize)
        return section;
    return nullptr;
  }
};

ImageFile Read(const std::wstring& path) {
  ImageFile image;
  std::ifstream file(path.c_str(), std::ios::binary);
  image.bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  IMAGE_DOS_HEADER dos{};
  if (image.bytes.size() < sizeof dos) return image;
  std::memcpy(&dos, image.bytes.data(), sizeof dos);
  if (dos.e_magic != IMAGE_DOS_SIGNATURE ||
      static_cast<size_t>(dos.e_lfanew) + sizeof(IMAGE_NT_HEADERS64) > image.bytes.size())
    return image;
  image.headers = reinterpret_cast<const IMAGE_NT_HEADERS64*>(image.bytes.data() + dos.e_lfanew);
  return image;
}

class UnwindTable : public ::testing::TestWithParam<const wchar_t*> {};

TEST_P(UnwindTable, IsSortedAndEachEntryCoversCodeOfItsOwn) {
  const std::wstring path = testing_support::ExeDirectory() + L"\\" + GetParam();
  const ImageFile image = Read(path);
  ASSERT_NE(image.headers, nullptr) << "not an executable image";
  ASSERT_EQ(image.headers->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
  const IMAGE_DATA_DIRECTORY directory =
      image.headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXCEPTION];
  ASSERT_GT(directory.Size, 0u);
  ASSERT_EQ(directory.Size % sizeof(RUNTIME_FUNCTION), 0u);
  const IMAGE_SECTION_HEADER* holder = image.SectionOf(directory.VirtualAddress);
  ASSERT_NE(holder, nullptr);
  const size_t offset =
      holder->PointerToRawData + (directory.VirtualAddress - holder->VirtualAddress);
  ASSERT_LE(offset + directory.Size, image.bytes.size());

  std::vector<RUNTIME_FUNCTION> entries(directory.Size / sizeof(RUNTIME_FUNCTION));
  std::memcpy(entries.data(), image.bytes.data() + offset, directory.Size);
  DWORD previous_begin = 0, previous_end = 0;
  size_t live = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const RUNTIME_FUNCTION& entry = entries[i];
    SCOPED_TRACE("entry " + std::to_string(i));
    ASSERT_GE(entry.BeginAddress, previous_begin) << "the directory is not sorted";
    if (entry.BeginAddress == entry.EndAddress) {
      // A dropped function's entry: only ever the empty range at 0, which matches no address.
      EXPECT_EQ(entry.BeginAddress, 0u);
      continue;
    }
    ++live;
    ASSERT_LT(entry.BeginAddress, entry.EndAddress);
    EXPECT_GE(entry.BeginAddress, previous_end) << "overlaps the entry before it";
    const IMAGE_SECTION_HEADER* code = image.SectionOf(entry.BeginAddress);
    ASSERT_NE(code, nullptr);
    EXPECT_TRUE(code->Characteristics & IMAGE_SCN_MEM_EXECUTE);
    EXPECT_LE(entry.EndAddress, code->VirtualAddress + code->Misc.VirtualSize);
    EXPECT_NE(image.SectionOf(entry.UnwindData), nullptr);
    previous_begin = entry.BeginAddress;
    previous_end = entry.EndAddress;
  }
  EXPECT_GT(live, 100u);
}

INSTANTIATE_TEST_SUITE_P(ShippedExecutables, UnwindTable,
                         ::testing::Values(L"vexKeplow.exe", L"vexKeplowctl.exe"));

}  // namespace
