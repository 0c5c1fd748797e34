# The same cross-build with the compilers of MinGW's win32 thread model: their C++ runtime
# needs no winpthread. For vexKeplowctl.exe, which starts no thread (see CMakeLists.txt).
set(VEX_MINGW_THREADS win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake)
