# Runs lintian over every Debian package in DEBS; fails on any error tag,
# on any warning whose tag is not in ALLOWED, and on any tag of Debian's
# hardening checks, the informational ones included (the other notes are
# printed).
# Usage: cmake -DLINTIAN=lintian -DDEBS=dir [-DALLOWED=tag;tag...] -P run_lintian.cmake
cmake_minimum_required(VERSION 3.25)
file(GLOB debs ${DEBS}/*.deb)
if(NOT debs)
  message(FATAL_ERROR "no packages in ${DEBS}")
endif()
execute_process(COMMAND ${LINTIAN} --fail-on error --info --display-info --tag-display-limit 0 ${debs}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}")
if(NOT rc EQUAL 0 OR out MATCHES "(^|\n)E: ")
  message(FATAL_ERROR "lintian reports errors (exit ${rc}):\n${err}")
endif()
string(REGEX MATCHALL "(^|\n)W: [^ \n]+: [^ \n]+" warnings "${out}")
set(unexpected "")
foreach(warning IN LISTS warnings)
  string(REGEX REPLACE ".*: " "" tag "${warning}")
  if(NOT tag IN_LIST ALLOWED)
    string(STRIP "${warning}" warning)
    string(APPEND unexpected "\n  ${warning}")
  endif()
endforeach()
if(unexpected)
  message(FATAL_ERROR "lintian warns beyond the warnings allowed (${ALLOWED}):${unexpected}")
endif()
string(REGEX MATCHALL "(^|\n)[EWI]: [^ \n]+: hardening-[^\n]*" hardening "${out}")
if(hardening)
  string(REPLACE ";" "\n" hardening "${hardening}")
  message(FATAL_ERROR "lintian reports hardening tags:${hardening}")
endif()
