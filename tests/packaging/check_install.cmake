# Installs the build tree into a fresh prefix and checks the layout: headers
# in include/, the library with the version it carries, the simulator and
# the tool where they belong, the CMake package and talvex.pc; and that the
# installed tool runs from there and reports the version. On Linux the
# library lies in lib/ under its versioned name, with its soname and link
# name beside it; on Windows the DLLs lie in bin/ beside the tool, the
# import libraries and the module-definition file in lib/, and the DLL
# carries the version as its image version. The simulator lies alone in a
# folder of its own, and the installed tool does not find it there by
# itself: it runs on it when pointed at it (LD_LIBRARY_PATH; on Windows its
# DLL copied beside the tool, as an application ships it). The tool runs
# through the command after "--" when one is given (the emulator of a cross
# build). PLXSIM_RUN, where the simulator comes with it (Linux), is
# plxsim-run: it runs the tool on the simulator with nothing set, passes
# its arguments on untouched, puts the simulator's folder in front of
# LD_LIBRARY_PATH and finds that folder through a link to it as well.
# Usage: cmake -DBUILD_DIR=... -DPREFIX=... -DLIBRARY=<dir>/<file> -DLINKNAME=lib/<file>
#              [-DSONAME=lib/<file>] [-DDEF=lib/<file>] [-DIMPORT_LIBRARIES=lib/<file>;...]
#              -DSIMULATOR=<dir>/<file> -DSIMULATOR_NAME=<name> -DTOOL=bin/<file> [-DPLXSIM_RUN=bin/<file>]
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
foreach(f include/talvex.h include/talvex_records.h include/talvex_status.h include/talvex.hpp include/talvex_events.h include/plxsim.h
          include/talvex_bridge_operations.h
          ${LIBRARY} ${SONAME} ${LINKNAME} ${DEF} ${IMPORT_LIBRARIES} ${SIMULATOR} ${TOOL} ${PLXSIM_RUN}
          lib/cmake/talvex/talvexConfig.cmake lib/cmake/talvex/talvexConfigVersion.cmake
          lib/cmake/talvex/talvexTargets.cmake lib/pkgconfig/talvex.pc
          share/doc/talvex/examples/stream_input.cpp)
  if(NOT EXISTS ${PREFIX}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

# The simulator's folder holds the simulator alone, and no other copy of it
# lies anywhere in the prefix; the tracing library of the same name lies in
# a folder of its own, TRACER.
get_filename_component(simulator_dir ${PREFIX}/${SIMULATOR} DIRECTORY)
get_filename_component(simulator_name ${SIMULATOR} NAME)
file(GLOB_RECURSE copies LIST_DIRECTORIES false ${PREFIX}/*/${simulator_name})
list(REMOVE_ITEM copies ${PREFIX}/${TRACER})
file(GLOB beside_it LIST_DIRECTORIES true ${simulator_dir}/*)
list(FILTER beside_it EXCLUDE REGEX "/(lib)?${SIMULATOR_NAME}\\.(so|dll|dll\\.a|lib)$")
if(NOT copies STREQUAL "${PREFIX}/${SIMULATOR}" OR beside_it)
  message(FATAL_ERROR "the simulator must lie alone in ${SIMULATOR}: copies ${copies}, beside it ${beside_it}")
endif()

set(ENV{PLXSIM_DEVICES} "10B5:2306@01.04")
unset(ENV{LD_LIBRARY_PATH})
# It starts, finds no bridge library by itself and says so (exit 3; what
# it says is check_no_bridge.cmake's).
execute_process(COMMAND ${runner} ${PREFIX}/${TOOL} scan RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 3 OR NOT err MATCHES "^talvex: the bridge API library [^\n]* could not be loaded")
  message(FATAL_ERROR "the installed tool did not stop for want of a bridge library (exit ${rc}):\n${out}${err}")
endif()
# Pointed at the simulator, it runs on it.
if(TOOL MATCHES "\\.exe$")
  file(COPY ${PREFIX}/${SIMULATOR} DESTINATION ${PREFIX}/bin)
else()
  set(ENV{LD_LIBRARY_PATH} ${simulator_dir})
endif()
execute_process(COMMAND ${runner} ${PREFIX}/${TOOL} scan RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^Board # - 1 : Bus - 1 : Slot - 4 : SSID - 2306 : Type - TALVEX-DIO32\n$")
  message(FATAL_ERROR "the installed tool did not run from its prefix (exit ${rc}):\n${out}")
endif()
execute_process(COMMAND ${runner} ${PREFIX}/${TOOL} --version RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^talvex ${VERSION}\nbridge API: [^\n]*${simulator_name} [(]the simulator")
  message(FATAL_ERROR "the installed tool reports '${out}', not version ${VERSION} over the installed simulator")
endif()

if(PLXSIM_RUN)
  set(run ${PREFIX}/${PLXSIM_RUN})
  unset(ENV{LD_LIBRARY_PATH})
  execute_process(COMMAND ${run} ${PREFIX}/${TOOL} scan RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "^Board # - 1 : Bus - 1 : Slot - 4 : SSID - 2306 : Type - TALVEX-DIO32\n$")
    message(FATAL_ERROR "plxsim-run did not run the tool on the simulator (exit ${rc}):\n${out}${err}")
  endif()
  execute_process(COMMAND ${run} printf "%s|" "a b" "$(echo run)" "*" "'quoted'" "\\" "-n"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out STREQUAL "a b|$(echo run)|*|'quoted'|\\|-n|")
    message(FATAL_ERROR "plxsim-run changed the arguments (exit ${rc}): '${out}'${err}")
  endif()
  file(REAL_PATH ${simulator_dir} real_simulator_dir)
  set(ENV{LD_LIBRARY_PATH} /what/it/named/before)
  execute_process(COMMAND ${run} printenv LD_LIBRARY_PATH RESULT_VARIABLE rc OUTPUT_VARIABLE out)
  if(NOT rc EQUAL 0 OR NOT out STREQUAL "${real_simulator_dir}:/what/it/named/before\n")
    message(FATAL_ERROR "plxsim-run set LD_LIBRARY_PATH=${out}")
  endif()
  unset(ENV{LD_LIBRARY_PATH})
  set(link_dir ${PREFIX}-link)
  file(REMOVE_RECURSE ${link_dir})
  file(MAKE_DIRECTORY ${link_dir})
  file(CREATE_LINK ${run} ${link_dir}/plxsim-run SYMBOLIC)
  execute_process(COMMAND ${link_dir}/plxsim-run printenv LD_LIBRARY_PATH RESULT_VARIABLE rc OUTPUT_VARIABLE out)
  file(REMOVE_RECURSE ${link_dir})
  if(NOT rc EQUAL 0 OR NOT out STREQUAL "${real_simulator_dir}\n")
    message(FATAL_ERROR "plxsim-run through a link set LD_LIBRARY_PATH=${out}")
  endif()
  execute_process(COMMAND ${run} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 2 OR NOT err MATCHES "^usage: plxsim-run COMMAND")
    message(FATAL_ERROR "plxsim-run without a command: exit ${rc}, '${err}'")
  endif()
  # Without the simulator beside it, it says so and runs nothing.
  file(RENAME ${simulator_dir} ${simulator_dir}.away)
  execute_process(COMMAND ${run} ${CMAKE_COMMAND} -E touch ${PREFIX}/ran RESULT_VARIABLE rc ERROR_VARIABLE err)
  file(RENAME ${simulator_dir}.away ${simulator_dir})
  if(NOT rc EQUAL 127 OR NOT err MATCHES "simulated bridge API is not installed" OR EXISTS ${PREFIX}/ran)
    message(FATAL_ERROR "plxsim-run without the simulator: exit ${rc}, '${err}'")
  endif()
endif()
file(REMOVE_RECURSE ${PREFIX})
