// The names the host gives a program's dumps in DumpFolder,
// "<stem>-YYYY-MM-DDTHHMMSS-pid<N>-<why>.dmp": the host writes and prunes by them, the tool
// looks for them. Only such names are ever the host's to delete.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace config {

// Why the program was dumped; the last part of the file's name.
enum class DumpReason { Health, Memory, Stop };
const wchar_t* DumpReasonText(DumpReason reason);

// "C:\Apps\MyApp.exe" -> "MyApp"; a name without an extension stays whole.
std::wstring ProgramStem(std::wstring_view application_path);

// "-YYYY-MM-DDTHHMMSS": the part after the stem, by which the names sort by time.
inline constexpr size_t kDumpStampLength = 18;

// True for a name the host gives the dumps of the program with this stem, and only for such.
// File names compare without case, as the file system does.
bool IsDumpName(std::wstring_view name, std::wstring_view stem);

}  // namespace config
