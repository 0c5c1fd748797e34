// The program's output as the host stamps it: every byte the program wrote comes out, in order,
// with a time only at line starts, however the pipe splits the stream into blocks.
#include <cstring>

#include <algorithm>
#include <cstddef>

#include "host/program_dump.h"
#include "output/line_stamper.h"
#include "testing/fuzz/fuzz_target.h"

namespace fuzz {

namespace {

const output::LocalTime kNow = {
    output::FromCivil({2026, 12, 15, 17, 42, 7, 123}),
    output::FromCivil({2026, 12, 15, 18, 42, 7, 123})};

std::string Stamped(const std::string& bytes, size_t seed) {
  output::TLineStamper stamper;
  std::vector<char> out;
  // Blocks of 1 to 64 bytes, or the whole stream at once for seed 0.
  for (size_t at = 0; at < bytes.size();) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    const size_t block = seed == 0 ? bytes.size() : 1 + (seed >> 33) % 64;
    const size_t size = std::min(block, bytes.size() - at);
    stamper.Stamp(bytes.data() + at, size, kNow, out);
    at += size;
  }
  stamper.Finish(kNow, out);
  return std::string(out.begin(), out.end());
}

void LineStamper(const std::string& bytes) {
  static const std::string stamp = [] {
    std::string one = Stamped("x", 0);
    return one.substr(0, one.size() - 1);
  }();
  static const std::string wide_stamp = [] {
    std::string wide;
    for (char c : stamp) wide += std::string{c, '\0'};
    return wide;
  }();
  const std::string whole = Stamped(bytes, 0);
  // A stamp stands at the start, after the byte order mark or after a line feed, and taking
  // every stamp out leaves the program's bytes exactly.
  std::string rest;
  for (size_t at = 0; at < whole.size();) {
    const bool wide = whole.compare(at, wide_stamp.size(), wide_stamp) == 0;
    if (wide || whole.compare(at, stamp.size(), stamp) == 0) {
      const bool line_start = rest.empty() || rest == "\xFF\xFE" || rest.back() == '\n' ||
                              (wide && rest.size() >= 2 && rest.compare(rest.size() - 2, 2, "\n\0", 2) == 0);
      Check(line_start, "a time stamp in the middle of a line");
      at += wide ? wide_stamp.size() : stamp.size();
    } else {
      rest += whole[at++];
    }
  }
  Check(rest == bytes, "the program's bytes changed by stamping");
  size_t seed = 0;
  for (unsigned char byte : bytes) seed = seed * 31 + byte;
  Check(Stamped(bytes, seed | 1) == whole, "the stamps depend on how the stream was split");
  // UTF-16 without a byte order mark, as `cmd /U` writes it, gets its stamps between whole
  // units, never between a line feed's two bytes.
  std::string wide;
  for (char byte : bytes)
    if ((byte >= 0x20 && byte < 0x7F) || byte == '\n' || byte == '\r') wide += std::string{byte, '\0'};
  if (wide.size() < 4) return;
  Check(Stamped(wide, 0).find(stamp + std::string(1, '\0')) == std::string::npos,
        "a time stamp splits a UTF-16 unit");
}

// The names in a dump folder (anyone who may write there chooses them): only names of the
// program's own dumps are ever picked for deletion, never more than lie beyond the kept ones, and
// every name the host gives is one of them.
void DumpNames(const std::string& bytes) {
  const std::wstring text = Units(bytes);
  std::vector<std::wstring> names(1);
  for (wchar_t unit : text) {
    if (unit == L'/') names.emplace_back();
    else names.back() += unit;
  }
  const std::wstring stem = names.front();
  const auto own = std::count_if(names.begin(), names.end(),
                                 [&](const std::wstring& name) { return host::IsDumpName(name, stem); });
  for (DWORD keep : {1u, 2u, 5u}) {
    const auto deleted = host::DumpsBeyondKeep(names, stem, keep);
    for (const auto& name : deleted)
      Check(host::IsDumpName(name, stem), "a name that is not the program's dump picked for deletion");
    const size_t beyond = own > static_cast<std::ptrdiff_t>(keep) ? static_cast<size_t>(own) - keep : 0;
    Check(deleted.size() == beyond,
          "not exactly the dumps beyond the kept ones picked");
  }
  if (stem.find_first_of(L"/\\") == std::wstring::npos)
    Check(host::IsDumpName(host::DumpFileName(stem, 0x01DD6F3B12345678, 42, host::DumpReason::Stop),
                           stem),
          "a name the host gives is not taken for one of its dumps");
}

}  // namespace

std::vector<Target> OutputTargets() {
  return {{"line_stamper", LineStamper, false, 16 * 1024,
           {"\n\0", std::string("\n\0", 2), "\xFF\xFE\n\0", std::string("a\0\n\0", 4)}},
          {"dump_names", DumpNames, true, 4 * 1024,
           {"MyApp/MyApp-2026-12-17T134512-pid4242-health.dmp", "-pid", "-stop.dmp", "-memory.dmp",
            "/", "2026-12-17T134512"}}};
}

}  // namespace fuzz
