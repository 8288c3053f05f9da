# Shared part of the mingw-w64 toolchain files: Debian's cross compilers of
# the posix thread model (the simulator needs std::shared_mutex), for the
# target triple in TALVEX_MINGW_TRIPLE.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${TALVEX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TALVEX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TALVEX_MINGW_TRIPLE}-windres)

# Libraries, headers and packages of the target come from the mingw-w64 tree
# only, programs from the host. (GoogleTest is built from its sources and the
# header-only CLI11 taken from the host's headers: cmake/TalvexGTest.cmake,
# cmake/TalvexCLI11.cmake.)
set(CMAKE_FIND_ROOT_PATH /usr/${TALVEX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C++ runtime, libgcc and winpthread are linked into each DLL and
# program, so that nothing of mingw has to sit beside them: they import only
# Windows system DLLs and our own.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
