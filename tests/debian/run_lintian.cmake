# Runs lintian over every Debian package in DEBS; fails on any error tag
# (warnings and notes are printed).
# Usage: cmake -DLINTIAN=lintian -DDEBS=dir -P run_lintian.cmake
cmake_minimum_required(VERSION 3.25)
file(GLOB debs ${DEBS}/*.deb)
if(NOT debs)
  message(FATAL_ERROR "no packages in ${DEBS}")
endif()
execute_process(COMMAND ${LINTIAN} --fail-on error --info --tag-display-limit 0 ${debs}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}")
if(NOT rc EQUAL 0 OR out MATCHES "(^|\n)E: ")
  message(FATAL_ERROR "lintian reports errors (exit ${rc}):\n${err}")
endif()
