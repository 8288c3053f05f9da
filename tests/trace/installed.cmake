# The installed talvex finds the installed tracing library: on Linux it
# traces its own register read, on the installed simulator (plxsim-run puts
# it first in the library search, and talvex trace the tracer before it);
# on Windows, with the simulator's DLL copied beside talvex.exe, it refuses
# to trace itself and names the tracing DLL it found to put there instead.
# Usage: cmake -DBUILD_DIR=build -DPREFIX=dir -DWINDOWS=ON|OFF -P installed.cmake -- [emulator...]
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../support/after_separator.cmake)
set(run ${AFTER_SEPARATOR})
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed:\n${err}")
endif()
if(WINDOWS)
  # On the simulator, as README-Windows.txt says: its DLL copied beside.
  set(tool ${PREFIX}/bin/talvex.exe)
  set(on_simulator "")
  file(GLOB simulator ${PREFIX}/lib/talvex/plxsim/*.dll)
  file(COPY ${simulator} DESTINATION ${PREFIX}/bin)
else()
  set(tool ${PREFIX}/bin/talvex)
  set(on_simulator ${PREFIX}/bin/plxsim-run)
endif()
unset(ENV{LD_LIBRARY_PATH})
execute_process(COMMAND ${run} ${on_simulator} ${tool} trace -- ${tool} read 0
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(WINDOWS)
  if(NOT rc EQUAL 125 OR NOT err MATCHES "put the tracing PlxApi_5[.]22_(64|32)[.]dll from [^\n]*[/\\\\]bin[/\\\\]trace there")
    message(FATAL_ERROR "exit status ${rc}, expected 125 naming the installed tracing DLL:\n${err}")
  endif()
else()
  if(NOT rc EQUAL 0 OR NOT err MATCHES "PlxPci_PciBarSpaceRead[(]device=01[.]04, bar=2, offset=0x0, ")
    message(FATAL_ERROR "exit status ${rc}, expected a trace of the read:\n${out}\n${err}")
  endif()
endif()
message(STATUS "the installed talvex found the installed tracing library")
