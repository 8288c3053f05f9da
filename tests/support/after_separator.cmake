# For the cmake -P scripts of the tests: sets AFTER_SEPARATOR to the
# script's arguments after "--" (a command, or the runner of a cross build).
set(AFTER_SEPARATOR "")
set(_seen_separator FALSE)
math(EXPR _last "${CMAKE_ARGC} - 1")
foreach(_i RANGE 1 ${_last})
  if(_seen_separator)
    list(APPEND AFTER_SEPARATOR "${CMAKE_ARGV${_i}}")
  elseif(CMAKE_ARGV${_i} STREQUAL "--")
    set(_seen_separator TRUE)
  endif()
endforeach()
