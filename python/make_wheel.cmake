# Makes the platform wheel of the Python package: a copy of the package's
# sources with the library, the event layer and the simulator beside its
# modules, each under its link name and with the run path $ORIGIN, so that
# the library finds the simulator and the event layer there; built by
# setuptools without build isolation (python/setup.py, TALVEX_WHEEL_PLATFORM).
# Usage: cmake -DSOURCE_DIR=<project> -DPYTHON=... -DOUT=<dir> -DLIBRARIES=file;file;...
#              [-DSTRIP=strip] -P make_wheel.cmake
cmake_minimum_required(VERSION 3.25)
set(tree ${OUT}/tree)
file(REMOVE_RECURSE ${tree})
file(MAKE_DIRECTORY ${tree})
file(COPY ${SOURCE_DIR}/CMakeLists.txt DESTINATION ${tree})
file(COPY ${SOURCE_DIR}/python DESTINATION ${tree}
     PATTERN tests EXCLUDE PATTERN build EXCLUDE PATTERN "*.egg-info" EXCLUDE PATTERN __pycache__ EXCLUDE)
foreach(library IN LISTS LIBRARIES)
  get_filename_component(name ${library} NAME)
  # libtalvex_64.so.0.1.0 -> libtalvex_64.so: the name the package loads.
  string(REGEX REPLACE "(\\.so)(\\.[0-9]+)+$" "\\1" name ${name})
  file(COPY_FILE ${library} ${tree}/python/talvex/${name})
  if(name MATCHES "\\.so$")
    file(RPATH_SET FILE ${tree}/python/talvex/${name} NEW_RPATH "$ORIGIN")
  endif()
  if(STRIP)
    execute_process(COMMAND ${STRIP} --strip-debug ${tree}/python/talvex/${name} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${STRIP} ${name} failed")
    endif()
  endif()
endforeach()

execute_process(COMMAND ${PYTHON} -c "import sysconfig; print(sysconfig.get_platform().replace('-', '_').replace('.', '_'))"
                OUTPUT_VARIABLE platform OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PYTHON} did not name its platform")
endif()
set(ENV{TALVEX_WHEEL_PLATFORM} ${platform})
file(GLOB old ${OUT}/talvex-*.whl)
if(old)
  file(REMOVE ${old})
endif()
execute_process(
  COMMAND ${PYTHON} -m pip wheel --no-deps --no-build-isolation --no-index --no-cache-dir
          --disable-pip-version-check -w ${OUT} ${tree}/python
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(GLOB made ${OUT}/talvex-*-py3-none-${platform}.whl)
if(NOT rc EQUAL 0 OR NOT made)
  message(FATAL_ERROR "pip wheel failed (exit ${rc}):\n${out}${err}")
endif()
file(REMOVE_RECURSE ${tree})
message(STATUS "made ${made}")
