# What a configuration leaves out of the suites, and why, said once at the
# end of configuring, so that no option drops a suite without a word.
#
#   talvex_left_out(<why> <suite>...)   where a suite is dropped
#   talvex_say_left_out()               at the end: one line per reason
#
# The reasons, for every folder alike:
include_guard(GLOBAL)

set(TALVEX_BECAUSE_VENDOR_LIBRARY
    "as TALVEX_PLXAPI_LIBRARY links the vendor's bridge library in place of the simulator, which they run on")
set(TALVEX_BECAUSE_NO_TESTS "as TALVEX_BUILD_TESTS is OFF")
set(TALVEX_BECAUSE_CANNOT_RUN "as nothing here runs programs of this build (a cross build without an emulator)")
set(TALVEX_BECAUSE_NO_TARGET_BENCHMARK "in a cross build, which has no Google Benchmark for its target")
set(TALVEX_BECAUSE_NO_TARGET_PYTHON "in a cross build, which has no Python of its target to run them")

function(talvex_left_out why)
  get_property(reasons GLOBAL PROPERTY TALVEX_LEFT_OUT_REASONS)
  list(FIND reasons "${why}" index)
  if(index EQUAL -1)
    list(LENGTH reasons index)
    set_property(GLOBAL APPEND PROPERTY TALVEX_LEFT_OUT_REASONS "${why}")
  endif()
  set_property(GLOBAL APPEND PROPERTY TALVEX_LEFT_OUT_${index} ${ARGN})
endfunction()

function(talvex_say_left_out)
  get_property(reasons GLOBAL PROPERTY TALVEX_LEFT_OUT_REASONS)
  set(index 0)
  foreach(why IN LISTS reasons)
    get_property(suites GLOBAL PROPERTY TALVEX_LEFT_OUT_${index})
    list(REMOVE_DUPLICATES suites)
    list(JOIN suites ", " named)
    message(STATUS "Left out of this build, ${why}: ${named}")
    math(EXPR index "${index} + 1")
  endforeach()
endfunction()

# TALVEX_BUILD_BENCHMARKS: ON, OFF, or AUTO (the default), which follows
# TALVEX_BUILD_TESTS at every configure, so that turning the tests off on a
# reconfigure takes the benchmarks, and Google Benchmark, along. Sets the
# variable of that name to ON or OFF for the folders, and
# TALVEX_BENCHMARKS_FOLLOW_TESTS.
macro(talvex_benchmarks_option)
  # A cache of earlier versions holds the option that took the tests' value
  # at the first configure, and cannot tell that from one set by hand: it
  # becomes AUTO (ON or OFF set again decides).
  get_property(_talvex_help CACHE TALVEX_BUILD_BENCHMARKS PROPERTY HELPSTRING)
  get_property(_talvex_type CACHE TALVEX_BUILD_BENCHMARKS PROPERTY TYPE)
  if(_talvex_type STREQUAL "BOOL" AND _talvex_help STREQUAL "Build the benchmark suite (Google Benchmark)")
    unset(TALVEX_BUILD_BENCHMARKS CACHE)
  endif()
  set(TALVEX_BUILD_BENCHMARKS AUTO CACHE STRING
      "Build the benchmark suite (Google Benchmark): ON, OFF, or AUTO to follow TALVEX_BUILD_TESTS")
  set_property(CACHE TALVEX_BUILD_BENCHMARKS PROPERTY HELPSTRING
               "Build the benchmark suite (Google Benchmark): ON, OFF, or AUTO to follow TALVEX_BUILD_TESTS")
  set_property(CACHE TALVEX_BUILD_BENCHMARKS PROPERTY TYPE STRING)
  set_property(CACHE TALVEX_BUILD_BENCHMARKS PROPERTY STRINGS AUTO ON OFF)
  string(TOUPPER "${TALVEX_BUILD_BENCHMARKS}" _talvex_value)
  if(NOT _talvex_value MATCHES "^(AUTO|ON|OFF|TRUE|FALSE|YES|NO|Y|N|1|0|)$")
    message(FATAL_ERROR "TALVEX_BUILD_BENCHMARKS is \"${TALVEX_BUILD_BENCHMARKS}\": give ON, OFF, or AUTO to "
                        "follow TALVEX_BUILD_TESTS")
  endif()
  if(_talvex_value STREQUAL "AUTO" OR _talvex_value STREQUAL "")
    set(TALVEX_BENCHMARKS_FOLLOW_TESTS ON)
    set(_talvex_value ${TALVEX_BUILD_TESTS})
  else()
    set(TALVEX_BENCHMARKS_FOLLOW_TESTS OFF)
    set(_talvex_value ${TALVEX_BUILD_BENCHMARKS})
  endif()
  # The resolved value, in place of the cache's for this configure.
  if(_talvex_value)
    set(TALVEX_BUILD_BENCHMARKS ON)
  else()
    set(TALVEX_BUILD_BENCHMARKS OFF)
  endif()
  unset(_talvex_help)
  unset(_talvex_type)
  unset(_talvex_value)
endmacro()
