# Installs the build tree into a fresh prefix and checks the layout: headers
# in include/, libraries in lib/, the tool in bin/, and that the installed
# tool runs from there.
# Usage: cmake -DBUILD_DIR=... -DPREFIX=... -DLIBRARY=... -DSIMULATOR=... -DTOOL=... -P check_install.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
foreach(f include/talvex.h include/plxsim.h lib/${LIBRARY} lib/${SIMULATOR} bin/${TOOL})
  if(NOT EXISTS ${PREFIX}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
set(ENV{PLXSIM_DEVICES} "10B5:2306@01.04")
execute_process(COMMAND ${PREFIX}/bin/${TOOL} scan RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^Board # - 1 : Bus - 1 : Slot - 4 : SSID - 2306 : Type - TALVEX-DIO32\n$")
  message(FATAL_ERROR "the installed tool did not run from its prefix (exit ${rc}):\n${out}")
endif()
file(REMOVE_RECURSE ${PREFIX})
