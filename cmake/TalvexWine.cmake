# The Windows cross builds run their programs (the tests, and the test
# discovery of GoogleTest) under wine: 64-bit wine for talvex_64, 32-bit wine
# in a 32-bit prefix for talvex_32. The toolchain file names the loader
# (TALVEX_WINE_NAMES) and the prefix architecture (TALVEX_WINE_ARCH).
#
# Sets CMAKE_CROSSCOMPILING_EMULATOR, unless it is given, and
# TALVEX_CAN_RUN_TARGET: whether programs of this build can run here.
if(NOT CMAKE_CROSSCOMPILING)
  set(TALVEX_CAN_RUN_TARGET ON)
  return()
endif()
if(CMAKE_CROSSCOMPILING_EMULATOR)
  set(TALVEX_CAN_RUN_TARGET ON)
  return()
endif()

set(TALVEX_CAN_RUN_TARGET OFF)
if(NOT WIN32 OR NOT TALVEX_WINE_NAMES)
  return()
endif()
if(NOT TALVEX_WINE_ARCH)
  set(TALVEX_WINE_ARCH win64)
endif()

# Debian keeps the loaders of both widths in /usr/lib/wine.
find_program(TALVEX_WINE NAMES ${TALVEX_WINE_NAMES} HINTS /usr/lib/wine
             DOC "The wine loader that runs this build's programs")
if(NOT TALVEX_WINE)
  message(STATUS "No ${TALVEX_WINE_NAMES} found: this build's programs cannot run here")
  return()
endif()

set(TALVEX_WINE_PREFIX ${PROJECT_BINARY_DIR}/wineprefix CACHE PATH
    "The wine prefix (${TALVEX_WINE_ARCH}) in which this build's programs run")
set(CMAKE_CROSSCOMPILING_EMULATOR
    bash ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${TALVEX_WINE} ${TALVEX_WINE_PREFIX} ${TALVEX_WINE_ARCH})
set(TALVEX_CAN_RUN_TARGET ON)
message(STATUS "Programs of this build run under ${TALVEX_WINE}, prefix ${TALVEX_WINE_PREFIX}")

# For the test command: the prefix made ready before the build (whose test
# discovery runs the test programs), and its wine server ended afterwards.
add_custom_target(wine_prefix COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --create-prefix
                  COMMENT "Wine prefix ${TALVEX_WINE_PREFIX}" VERBATIM)
add_custom_target(wine_stop COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --stop-server
                  COMMENT "Ending the wine server of ${TALVEX_WINE_PREFIX}" VERBATIM)
