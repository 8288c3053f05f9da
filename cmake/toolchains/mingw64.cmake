# 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64): talvex_64.dll.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(TALVEX_MINGW_TRIPLE x86_64-w64-mingw32)
# The tests run under 64-bit wine.
set(TALVEX_WINE_NAMES wine64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
