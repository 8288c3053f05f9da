# GoogleTest for the tests: the system's package in a native build, and in a
# cross build the sources of Debian's googletest package, built for the target.
include(TalvexDependencies)
if(NOT CMAKE_CROSSCOMPILING)
  talvex_find_package(GTest DEBIAN "libgtest-dev libgmock-dev" SET tests)
  return()
endif()

set(TALVEX_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH
    "GoogleTest sources built for the target in a cross build")
if(NOT EXISTS ${TALVEX_GTEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${TALVEX_GTEST_SOURCE_DIR}. On Debian it is the package "
                      "googletest: apt-get install --no-install-recommends googletest, "
                      "or bash scripts/setup.sh tests.")
endif()
# Static libraries, built only for the tests that use them; their headers are
# system headers, so the project's warning flags do not reach into them.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_SHARED_LIBS OFF)
add_subdirectory(${TALVEX_GTEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
# The names that find_package(GTest) gives.
foreach(lib gtest gtest_main gmock gmock_main)
  if(TARGET ${lib} AND NOT TARGET GTest::${lib})
    add_library(GTest::${lib} ALIAS ${lib})
  endif()
endforeach()
