# Installs the build tree into a fresh prefix and checks the layout: headers
# in include/, the library with the version it carries, the simulator and
# the tool where they belong, the CMake package and talvex.pc; and that the
# installed tool runs from there and reports the version. On Linux the
# library lies in lib/ under its versioned name, with its soname and link
# name beside it; on Windows the DLLs lie in bin/ beside the tool, the
# import library and the module-definition file in lib/, and the DLL carries
# the version as its image version. The tool runs through the command after
# "--" when one is given (the emulator of a cross build).
# Usage: cmake -DBUILD_DIR=... -DPREFIX=... -DLIBRARY=<dir>/<file> -DLINKNAME=lib/<file>
#              [-DSONAME=lib/<file>] [-DDEF=lib/<file>] -DSIMULATOR=<dir>/<file> -DTOOL=bin/<file>
#              -DVERSION=... [-DOBJDUMP=...] -P check_install.cmake [-- runner...]
include(${CMAKE_CURRENT_LIST_DIR}/../support/after_separator.cmake)
set(runner ${AFTER_SEPARATOR})

file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
if(LIBRARY MATCHES "\\.dll$")
  execute_process(COMMAND ${OBJDUMP} -p ${PREFIX}/${LIBRARY} OUTPUT_VARIABLE headers RESULT_VARIABLE rc)
  string(REGEX MATCH "MajorImageVersion[ \t]+([0-9]+)" _ "${headers}")
  set(major "${CMAKE_MATCH_1}")
  string(REGEX MATCH "MinorImageVersion[ \t]+([0-9]+)" _ "${headers}")
  set(minor "${CMAKE_MATCH_1}")
  if(NOT rc EQUAL 0 OR NOT VERSION MATCHES "^${major}\\.${minor}(\\.|$)")
    message(FATAL_ERROR "${LIBRARY} carries image version '${major}.${minor}', not that of ${VERSION}")
  endif()
elseif(NOT LIBRARY MATCHES "${VERSION}$")
  message(FATAL_ERROR "the library's file ${LIBRARY} does not carry the version ${VERSION}")
endif()
foreach(f include/talvex.h include/talvex_status.h include/talvex.hpp include/talvex_events.h include/plxsim.h
          ${LIBRARY} ${SONAME} ${LINKNAME} ${DEF} ${SIMULATOR} ${TOOL}
          lib/cmake/talvex/talvexConfig.cmake lib/cmake/talvex/talvexConfigVersion.cmake
          lib/cmake/talvex/talvexTargets.cmake lib/pkgconfig/talvex.pc
          share/doc/talvex/examples/stream_input.cpp)
  if(NOT EXISTS ${PREFIX}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
set(ENV{PLXSIM_DEVICES} "10B5:2306@01.04")
execute_process(COMMAND ${runner} ${PREFIX}/${TOOL} scan RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^Board # - 1 : Bus - 1 : Slot - 4 : SSID - 2306 : Type - TALVEX-DIO32\n$")
  message(FATAL_ERROR "the installed tool did not run from its prefix (exit ${rc}):\n${out}")
endif()
execute_process(COMMAND ${runner} ${PREFIX}/${TOOL} --version RESULT_VARIABLE rc OUTPUT_VARIABLE out)
get_filename_component(simulator_name ${SIMULATOR} NAME)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^talvex ${VERSION}\nbridge API: [^\n]*${simulator_name} [(]the simulator")
  message(FATAL_ERROR "the installed tool reports '${out}', not version ${VERSION} over the installed simulator")
endif()
file(REMOVE_RECURSE ${PREFIX})
