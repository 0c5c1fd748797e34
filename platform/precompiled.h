// The system and standard headers that the libraries' sources parse first, compiled once per
// library (target_precompile_headers in CMakeLists.txt): parsing them took most of each source's
// compile time. Every source still includes what it uses itself; nothing here is a declaration
// of this project's own.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
