# What the test folders share: the fixtures' include directory, and one way
# to run a program as a user runs it and check its exit code and output.

# The headers of tests/support (sim_fixture.h), with GoogleTest.
add_library(talvex_test_support INTERFACE)
target_include_directories(talvex_test_support INTERFACE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(talvex_test_support INTERFACE talvex_bridge_api GTest::gtest_main)

set(TALVEX_TEST_SUPPORT_DIR ${CMAKE_CURRENT_LIST_DIR})

# talvex_run_test(NAME EXPECT code [STDOUT regex] [STDERR regex]
#                 [DEVICES entries|none] COMMAND program [args...])
# Runs the program (under the cross build's emulator) and checks its exit
# code, and the whole of stdout and stderr against the regular expressions.
# DEVICES sets PLXSIM_DEVICES ("none": set and empty, no device); without
# it the variable is unset, so the simulator's default boards serve.
function(talvex_run_test name)
  cmake_parse_arguments(PARSE_ARGV 1 T "" "EXPECT;STDOUT;STDERR;DEVICES" "COMMAND")
  set(checks -DEXPECT=${T_EXPECT})
  if(DEFINED T_STDOUT)
    list(APPEND checks "-DSTDOUT_MATCHES=${T_STDOUT}")
  endif()
  if(DEFINED T_STDERR)
    list(APPEND checks "-DSTDERR_MATCHES=${T_STDERR}")
  endif()
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} ${checks} -P ${TALVEX_TEST_SUPPORT_DIR}/expect_exit.cmake
           -- ${CMAKE_CROSSCOMPILING_EMULATOR} ${T_COMMAND})
  if(T_DEVICES STREQUAL "none")
    set(devices "PLXSIM_DEVICES=set:")
  elseif(DEFINED T_DEVICES)
    set(devices "PLXSIM_DEVICES=set:${T_DEVICES}")
  else()
    set(devices "PLXSIM_DEVICES=unset:")
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT_MODIFICATION "${devices}")
endfunction()

# talvex_usage_tests(PREFIX CASES COMMAND program [args...])
# One test PREFIX.usage_<arguments> for each "ARGUMENTS|STDERR" of the list
# named CASES (its ARGUMENTS split at spaces): the program with them exits
# with 2, its stderr matching STDERR.
function(talvex_usage_tests prefix cases)
  foreach(case IN LISTS ${cases})
    string(FIND "${case}" "|" bar)
    string(SUBSTRING "${case}" 0 ${bar} args)
    math(EXPR after "${bar} + 1")
    string(SUBSTRING "${case}" ${after} -1 message)
    string(REPLACE " " ";" args "${args}")
    string(MAKE_C_IDENTIFIER "usage_${args}" name)
    talvex_run_test(${prefix}.${name} EXPECT 2 STDERR "${message}" COMMAND ${ARGN} ${args})
  endforeach()
endfunction()
