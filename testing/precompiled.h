// The headers that nearly every test source includes, compiled once per build
// (target_precompile_headers in testing/CMakeLists.txt). Parsing them took most of each test
// source's compile time. Every test source still includes what it uses itself.
#pragma once

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/child_script.h"
#include "testing/os_double.h"
