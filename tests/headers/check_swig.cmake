# Runs SWIG over the public headers (INTERFACE, examples/talvex_swig.i), builds the Python
# module it makes against the library and the simulator, and calls it
# (swig_discovery.py). SWIG must read the headers with no error or warning.
# Usage: cmake -DSWIG=swig -DPYTHON=python3 -DCC=cc -DINCLUDE_DIRS=dir;dir -DINTERFACE=... -DLIBRARY=...
#              -DSIMULATOR=... -DWORK=... -P check_swig.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
list(TRANSFORM INCLUDE_DIRS PREPEND -I OUTPUT_VARIABLE include_flags)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${what} failed (exit ${rc}): ${command}\n${out}${err}")
  endif()
  set(output "${out}${err}" PARENT_SCOPE)
endfunction()

run("swig" ${SWIG} -python -Wall -Werror ${include_flags} -outdir ${WORK} -o ${WORK}/talvex_swig_wrap.c
    ${INTERFACE})
run("asking Python for its headers" ${PYTHON} -c
    "import sysconfig\nprint(sysconfig.get_paths()['include'])\nprint(sysconfig.get_config_var('EXT_SUFFIX'))")
string(STRIP "${output}" output)
string(REPLACE "\n" ";" output "${output}")
list(GET output 0 python_include)
list(GET output 1 suffix)
if(NOT EXISTS ${python_include}/Python.h)
  message(FATAL_ERROR "no Python.h in ${python_include}: install python3-dev")
endif()
get_filename_component(library_dir ${LIBRARY} DIRECTORY)
get_filename_component(simulator_dir ${SIMULATOR} DIRECTORY)
run("building the module" ${CC} -shared -fPIC -o ${WORK}/_talvex_swig${suffix} ${WORK}/talvex_swig_wrap.c
    -I${python_include} ${include_flags} ${LIBRARY} ${SIMULATOR}
    -Wl,-rpath,${library_dir} -Wl,-rpath,${simulator_dir})
set(ENV{PYTHONPATH} ${WORK})
set(ENV{PYTHONDONTWRITEBYTECODE} 1)
run("calling the module" ${PYTHON} ${CMAKE_CURRENT_LIST_DIR}/swig_discovery.py)
if(NOT output STREQUAL "swig module: ok\n")
  message(FATAL_ERROR "the module said:\n${output}")
endif()
file(REMOVE_RECURSE ${WORK})
