// The environment the configured program receives: the host's own, changed by the
// ProgramEnvironment entries, as the block that CreateProcessW takes.
#pragma once

#include <string>
#include <vector>

namespace launch {

// One variable: "Name=Value" in a block. The per-drive current folders of a block ("=C:=C:\x")
// are variables whose name starts with '='.
struct EnvironmentVariable {
  std::wstring Name;
  std::wstring Value;
};
using Environment = std::vector<EnvironmentVariable>;

// The longest variable Windows takes, "NAME=VALUE" counted whole.
inline constexpr size_t kMaxVariableLength = 32767;
// The largest block the host passes on, in characters. Windows sets no limit of its own since
// Vista; this bound is far beyond any real environment and turns a runaway list into a clear
// failure of the start instead of an obscure one of CreateProcessW.
inline constexpr size_t kMaxBlockLength = 1024 * 1024;

// The variables of a block as GetEnvironmentStringsW returns it ("A=1\0B=2\0\0").
Environment ParseEnvironmentBlock(const wchar_t* block);

// The host's own environment, read through the platform seam.
Environment HostEnvironment();

// The outcome of applying the entries: the variables sorted as Windows keeps a block, or the
// first entry that cannot be used.
struct AppliedEnvironment {
  Environment Variables;
  size_t BadIndex = 0;   // 1-based position of the bad entry; 0 when all were used
  std::wstring Problem;  // what is wrong with it
};

// Applies each entry in order: NAME=VALUE sets NAME (names compared without regard to case; a
// variable that exists keeps its spelling), NAME= removes it. %NAME% in a value is replaced by
// NAME's value in the environment built so far; a reference to a variable that does not exist
// stays as written, as Windows leaves it. An entry holding a NUL, without '=', with an empty
// name (which includes every entry that starts with '='), or a variable or block too long for
// Windows is a bad entry.
AppliedEnvironment ApplyEnvironmentEntries(Environment base,
                                           const std::vector<std::wstring>& entries);

// Case-insensitive ordinal order of names, per-drive folders ("=C:") first: the order Windows
// keeps a block in.
void SortAsWindows(Environment& variables);

// "A=1\0B=2\0\0" in the order given.
std::wstring MakeEnvironmentBlock(const Environment& variables);

// %NAME% references replaced from these variables; the rest as written. The expansion stops
// once the result is longer than Limit: the text returned is then longer than Limit (by at most
// one variable's value) but not complete, so that a short entry that names a long variable
// many times cannot make the host build a value of millions of characters.
std::wstring ExpandFrom(const Environment& variables, const std::wstring& text,
                        size_t Limit = std::wstring::npos);

// The block for the program: the host's environment with the entries applied. A bad entry ends
// the start through FailConfiguration with ERROR_INVALID_DATA, the entry named.
std::wstring ProgramEnvironmentBlock(const std::vector<std::wstring>& entries,
                                     const std::wstring& ServiceName);

}  // namespace launch
