# A Python 3 with pytest, for the tests written in Python: TALVEX_PYTHON,
# else the first of CMake's Python 3 and the system's /usr/bin/python3 that
# has it. Sets TALVEX_PYTEST_PYTHON, empty when there is none.
#
# talvex_pytest_test(NAME DIRECTORY [ENVIRONMENT var=value...]
#                    [ENVIRONMENT_MODIFICATION op...] ARGS pytest-args...)
# adds a test that runs pytest with the arguments in the directory; without
# such a Python the test fails, saying what to install. pytest exits
# non-zero when a test fails and with 5 when it collected none: either fails
# the test.
include(TalvexPython)
set(TALVEX_PYTHON "" CACHE FILEPATH "Python 3 interpreter with pytest, for the tests written in Python")
set(TALVEX_PYTEST_PYTHON ${TALVEX_PYTHON})
if(NOT TALVEX_PYTEST_PYTHON)
  find_package(Python3 COMPONENTS Interpreter QUIET)
  talvex_find_python(TALVEX_PYTEST_PYTHON "import pytest" ${Python3_EXECUTABLE} /usr/bin/python3)
  get_property(_warned GLOBAL PROPERTY TALVEX_PYTEST_WARNED)
  if(NOT TALVEX_PYTEST_PYTHON AND NOT _warned)
    set_property(GLOBAL PROPERTY TALVEX_PYTEST_WARNED TRUE)
    message(WARNING "No Python 3 with pytest found: the tests written in Python will fail. "
                    "Install python3-pytest (bash scripts/setup.sh tests) or set TALVEX_PYTHON.")
  endif()
endif()

function(talvex_pytest_test name directory)
  cmake_parse_arguments(PARSE_ARGV 2 T "" "" "ENVIRONMENT;ENVIRONMENT_MODIFICATION;ARGS")
  if(NOT TALVEX_PYTEST_PYTHON)
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_no_pytest.cmake)
    file(CONFIGURE OUTPUT ${script} CONTENT
         "message(FATAL_ERROR \"no Python 3 with pytest: install python3-pytest or set TALVEX_PYTHON\")\n")
    add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -P ${script})
    return()
  endif()
  add_test(NAME ${name} COMMAND ${TALVEX_PYTEST_PYTHON} -m pytest -q -p no:cacheprovider ${T_ARGS}
           WORKING_DIRECTORY ${directory})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1;${T_ENVIRONMENT}")
  if(T_ENVIRONMENT_MODIFICATION)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT_MODIFICATION "${T_ENVIRONMENT_MODIFICATION}")
  endif()
endfunction()
