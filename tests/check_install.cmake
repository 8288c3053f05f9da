# Installs the build tree into a fresh prefix and checks the layout: headers
# in include/, libraries in lib/ (the library under its versioned name, with
# its soname and link name beside it), the tool in bin/, the CMake package
# and talvex.pc; and that the installed tool runs from there and reports the
# version.
# Usage: cmake -DBUILD_DIR=... -DPREFIX=... -DLIBRARY=... -DSONAME=... -DLINKNAME=... -DSIMULATOR=...
#              -DTOOL=... -DVERSION=... -P check_install.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
if(NOT LIBRARY MATCHES "${VERSION}$")
  message(FATAL_ERROR "the library's file ${LIBRARY} does not carry the version ${VERSION}")
endif()
foreach(f include/talvex.h include/talvex.hpp include/talvex_events.h include/plxsim.h
          lib/${LIBRARY} lib/${SONAME} lib/${LINKNAME} lib/${SIMULATOR} bin/${TOOL}
          lib/cmake/talvex/talvexConfig.cmake lib/cmake/talvex/talvexConfigVersion.cmake
          lib/cmake/talvex/talvexTargets.cmake lib/pkgconfig/talvex.pc
          share/doc/talvex/examples/stream_input.cpp)
  if(NOT EXISTS ${PREFIX}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
set(ENV{PLXSIM_DEVICES} "10B5:2306@01.04")
execute_process(COMMAND ${PREFIX}/bin/${TOOL} scan RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^Board # - 1 : Bus - 1 : Slot - 4 : SSID - 2306 : Type - TALVEX-DIO32\n$")
  message(FATAL_ERROR "the installed tool did not run from its prefix (exit ${rc}):\n${out}")
endif()
execute_process(COMMAND ${PREFIX}/bin/${TOOL} --version RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "talvex ${VERSION}\n")
  message(FATAL_ERROR "the installed tool reports '${out}', not version ${VERSION}")
endif()
file(REMOVE_RECURSE ${PREFIX})
