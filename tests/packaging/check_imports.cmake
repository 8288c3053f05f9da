# Fails when the Windows DLL or program FILE imports a DLL other than those
# in REQUIRED (which it must import, by exactly those names) and the Windows
# system DLLs: the kernel, its security functions (ADVAPI32, which tells
# the owner of a shared segment's file) and the C runtime. Anything else, a
# mingw runtime DLL above all, would have to be shipped beside it.
# With FORBIDDEN instead (an ELF file or a PE file), it fails only when FILE
# imports one of those.
# Usage: cmake -DFILE=x.dll -DREQUIRED=a.dll,b.dll -DOBJDUMP=objdump -P check_imports.cmake
#        cmake -DFILE=prog -DFORBIDDEN=liba.so.0,libb.so -DOBJDUMP=objdump -P check_imports.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../support/binary_tables.cmake)
if(DEFINED FORBIDDEN)
  string(REPLACE "," ";" forbidden "${FORBIDDEN}")
  talvex_imported_dlls(${FILE} imported)
  set(found "")
  foreach(library IN LISTS forbidden)
    if(library IN_LIST imported)
      list(APPEND found ${library})
    endif()
  endforeach()
  if(found OR NOT imported)
    message(FATAL_ERROR "${FILE} imports: ${imported}\n  of which it must not: ${found}")
  endif()
  message(STATUS "imports ${imported}, none of ${forbidden}")
  return()
endif()
set(system_dll "^(KERNEL32\\.dll|ADVAPI32\\.dll|msvcrt\\.dll|ucrtbase\\.dll|api-ms-win-crt-[a-z0-9-]+\\.dll)$")
string(REPLACE "," ";" required "${REQUIRED}")
talvex_imported_dlls(${FILE} imported)
if(NOT imported)
  message(FATAL_ERROR "no import of ${FILE} was read: every program and DLL imports the system's")
endif()
set(foreign "")
foreach(dll IN LISTS imported)
  string(TOLOWER "${dll}" lower)
  string(TOLOWER "${system_dll}" system_lower)
  if(NOT dll IN_LIST required AND NOT lower MATCHES "${system_lower}")
    list(APPEND foreign ${dll})
  endif()
endforeach()
set(missing "")
foreach(dll IN LISTS required)
  if(NOT dll IN_LIST imported)
    list(APPEND missing ${dll})
  endif()
endforeach()
if(foreign OR missing)
  message(FATAL_ERROR "${FILE} imports: ${imported}\n  neither required nor a system DLL: ${foreign}\n"
                      "  required but not imported: ${missing}")
endif()
message(STATUS "imports ${imported}")
