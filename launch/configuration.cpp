// Placeholder until this piece is written.
#include "launch/configuration.h"
namespace launch {
void ReadConfiguration(const std::wstring&, std::wstring&, std::wstring&) {}
}  // namespace launch
