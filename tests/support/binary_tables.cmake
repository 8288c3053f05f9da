# Reads the export and import tables of a built library or program, for the
# check scripts: ELF shared objects through nm, Windows DLLs and programs
# (PE files) through objdump -p. Set NM and OBJDUMP before including.

function(_talvex_run_tool out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed: ${command}")
  endif()
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

function(_talvex_is_pe file out)
  if(file MATCHES "\\.([dD][lL][lL]|[eE][xX][eE])$")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# The names that `file` exports.
function(talvex_exported_names file out)
  set(names "")
  _talvex_is_pe(${file} pe)
  if(pe)
    # objdump -p lists the export names under "[Ordinal/Name Pointer] Table",
    # one "\t[   n] Name" line each, up to an empty line.
    _talvex_run_tool(lines ${OBJDUMP} -p ${file})
    set(in_table FALSE)
    foreach(line IN LISTS lines)
      if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
        set(in_table TRUE)
      elseif(in_table AND line MATCHES "^[ \t]*\\[ *[0-9]+\\] (.+)$")
        list(APPEND names "${CMAKE_MATCH_1}")
      elseif(in_table)
        set(in_table FALSE)
      endif()
    endforeach()
  else()
    # "<address> <type> <name>"; version nodes (type A) are not symbols.
    _talvex_run_tool(lines ${NM} -D --defined-only ${file})
    foreach(line IN LISTS lines)
      if(line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) ([^ @]+)" AND NOT CMAKE_MATCH_1 STREQUAL "A")
        list(APPEND names ${CMAKE_MATCH_2})
      endif()
    endforeach()
  endif()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# The libraries that `file` imports, by the names it imports them by: the
# DLLs of a PE file, the NEEDED entries of an ELF file.
function(talvex_imported_dlls file out)
  _talvex_run_tool(lines ${OBJDUMP} -p ${file})
  set(dlls "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*DLL Name: (.+)$")
      list(APPEND dlls "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^[ \t]*NEEDED[ \t]+(.+)$")
      list(APPEND dlls "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${out} "${dlls}" PARENT_SCOPE)
endfunction()
