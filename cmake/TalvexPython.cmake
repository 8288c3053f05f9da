# talvex_find_python(VAR CODE CANDIDATE...): VAR is set to the first of the
# Python 3 interpreters CANDIDATE... that is there and runs CODE without
# error, or left as it was when none does.
include_guard(GLOBAL)

function(talvex_find_python var code)
  foreach(candidate IN LISTS ARGN)
    if(EXISTS ${candidate})
      execute_process(COMMAND ${candidate} -c "${code}" RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
      if(rc EQUAL 0)
        set(${var} ${candidate} PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
endfunction()
