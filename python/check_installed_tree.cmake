# Installs the build tree into a fresh prefix and runs the installed Python
# package from there, with PYTHONPATH and the simulator named as the bridge
# library (TALVEX_BRIDGE_LIBRARY): it must load the installed libraries and
# print the report. Without the simulator named, it must not find it.
# Usage: cmake -DBUILD_DIR=... -DPREFIX=... -DPYTHON=... -DPYTHON_DIR=... -DLIBRARIES_DIR=...
#              -DSIMULATOR=<dir>/<file> -P check_installed_tree.cmake
cmake_policy(SET CMP0007 NEW)
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()

set(ENV{PYTHONPATH} ${PREFIX}/${PYTHON_DIR})
unset(ENV{TALVEX_LIBRARY_DIR})
unset(ENV{LD_LIBRARY_PATH})
set(ENV{PYTHONDONTWRITEBYTECODE} 1)
unset(ENV{TALVEX_BRIDGE_LIBRARY})
set(ENV{PLXSIM_DEVICES} "10B5:2306@01.04")
execute_process(COMMAND ${PYTHON} -m talvex scan WORKING_DIRECTORY ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 1 OR NOT err MATCHES "could not be loaded")
  message(FATAL_ERROR "the installed package found a bridge API library by itself (exit ${rc}):\n${out}${err}")
endif()
# The message names what is missing, the bridge API library, and the two
# ways forward: the vendor's library, or the simulator of this tree.
get_filename_component(simulator_file ${SIMULATOR} NAME)
foreach(said "the bridge API library ${simulator_file}, which the talvex library needs, was not found"
             "install the vendor's ${simulator_file}" "plxsim-run python3"
             "TALVEX_BRIDGE_LIBRARY=${PREFIX}/${SIMULATOR}")
  string(FIND "${err}" "${said}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "without a bridge API library the package does not say \"${said}\":\n${err}")
  endif()
endforeach()
set(ENV{TALVEX_BRIDGE_LIBRARY} ${PREFIX}/${SIMULATOR})
execute_process(COMMAND ${PYTHON} -m talvex scan WORKING_DIRECTORY ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "Board # - 1 : Bus - 1 : Slot - 4 : SSID - 2306 : Type - TALVEX-DIO32\n")
  message(FATAL_ERROR "python3 -m talvex scan failed in the installed tree (exit ${rc}):\n${out}${err}")
endif()
# The package, the library and the simulator all come from the prefix.
execute_process(COMMAND ${PYTHON} -c
  "import talvex, talvex.sim; print(talvex.__file__); print(talvex.library()._name); print(talvex.sim.simulator()._name)"
  WORKING_DIRECTORY ${PREFIX} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(REAL_PATH ${PREFIX} real_prefix)
string(REPLACE "\n" ";" paths "${out}")
list(FILTER paths EXCLUDE REGEX "^$")
list(LENGTH paths count)
if(NOT rc EQUAL 0 OR NOT count EQUAL 3)
  message(FATAL_ERROR "the installed package did not load (exit ${rc}):\n${out}${err}")
endif()
list(GET paths 0 package)
list(GET paths 1 library)
list(GET paths 2 simulator)
file(REAL_PATH ${package} package)
if(NOT package STREQUAL "${real_prefix}/${PYTHON_DIR}/talvex/__init__.py")
  message(FATAL_ERROR "the package came from ${package}, not the prefix")
endif()
get_filename_component(simulator_dir ${SIMULATOR} DIRECTORY)
foreach(loaded IN ITEMS "${library}|${LIBRARIES_DIR}" "${simulator}|${simulator_dir}")
  string(REPLACE "|" ";" loaded "${loaded}")
  list(GET loaded 0 path)
  list(GET loaded 1 expected)
  get_filename_component(directory ${path} DIRECTORY)
  file(REAL_PATH ${directory} directory)
  if(NOT directory STREQUAL "${real_prefix}/${expected}")
    message(FATAL_ERROR "${path} was loaded, not the prefix's ${expected}")
  endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})
