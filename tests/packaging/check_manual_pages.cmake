# The function reference as a user installs it: installs the components
# that carry the manual pages (development, and plxsim for the simulator's)
# into a fresh prefix, then checks that every name the built libraries
# export (the library's TALVEX_ functions, the simulator's PlxSim_ control
# functions, the event layer's functions; read from their dynamic symbols)
# has its page in share/man/man3, that no page names a function that is not
# exported, and that man renders each page (man -l) without a warning and
# with its NAME, SYNOPSIS, EXAMPLES and SEE ALSO. The HTML reference is
# installed beside the examples and names every function.
# Usage: cmake -DBUILD_DIR=... -DPREFIX=... -DLIBRARIES=lib;lib... -DNM=nm -DMAN=man
#              -DDOCDIR=share/doc/talvex -P check_manual_pages.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../support/binary_tables.cmake)
file(REMOVE_RECURSE ${PREFIX})
foreach(component development plxsim)
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} --component ${component}
                  RESULT_VARIABLE rc OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake --install --component ${component} failed")
  endif()
endforeach()

set(exported "")
foreach(library IN LISTS LIBRARIES)
  talvex_exported_names(${library} names)
  # The simulator's bridge operations are the vendor's API, not ours.
  list(FILTER names INCLUDE REGEX "^(TALVEX_|PlxSim_|TalvexEvents_|CreateEventA$|SetEvent$|WaitForSingleObject$|CloseHandle$)")
  list(APPEND exported ${names})
endforeach()
list(REMOVE_DUPLICATES exported)
list(SORT exported)
file(GLOB pages RELATIVE ${PREFIX}/share/man/man3 ${PREFIX}/share/man/man3/*.3)
string(REPLACE ".3" "" documented "${pages}")
list(SORT documented)
if(NOT documented STREQUAL exported)
  set(missing ${exported})
  if(documented)
    list(REMOVE_ITEM missing ${documented})
  endif()
  set(extra ${documented})
  list(REMOVE_ITEM extra ${exported})
  message(FATAL_ERROR "the manual pages do not match the exports\n  exported without a page: ${missing}\n"
                      "  a page of no export: ${extra}\n(a new function needs its doc comment in its header)")
endif()
list(LENGTH exported count)
if(count LESS 50)
  message(FATAL_ERROR "only ${count} exported names were read: ${exported}")
endif()

set(ENV{MANWIDTH} 80)
set(ENV{LC_ALL} C.UTF-8)
file(READ ${PREFIX}/${DOCDIR}/reference/index.html html)
foreach(name IN LISTS exported)
  execute_process(COMMAND ${MAN} --warnings -l ${PREFIX}/share/man/man3/${name}.3
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
    message(FATAL_ERROR "man -l ${name}.3: exit ${rc}\n${err}")
  endif()
  foreach(heading NAME SYNOPSIS DESCRIPTION EXAMPLES "SEE ALSO")
    if(NOT out MATCHES "\n${heading}\n")
      message(FATAL_ERROR "${name}.3 has no ${heading}:\n${out}")
    endif()
  endforeach()
  if(NOT out MATCHES "\nNAME\n +${name} - [a-z]")
    message(FATAL_ERROR "${name}.3: its NAME line is not \"${name} - what it does\":\n${out}")
  endif()
  if(NOT html MATCHES "<h2 id=\"${name}\">")
    message(FATAL_ERROR "the HTML reference has no ${name}")
  endif()
endforeach()
message(STATUS "${count} exported functions, each with its page")
file(REMOVE_RECURSE ${PREFIX})
