# 32-bit Windows with Debian's mingw-w64 (g++-mingw-w64-i686): talvex_32.dll.
set(CMAKE_SYSTEM_PROCESSOR X86)
set(TALVEX_MINGW_TRIPLE i686-w64-mingw32)
# The tests run under 32-bit wine, in a 32-bit prefix.
set(TALVEX_WINE_NAMES wine)
set(TALVEX_WINE_ARCH win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
