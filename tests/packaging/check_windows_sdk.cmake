# Makes the Windows SDK zip with CPack and checks it as a Windows developer
# receives it: its files (the DLL, the .lib and MinGW import libraries, the
# .def, the headers, talvex.exe, the examples and README-Windows.txt at the
# top, the simulator's DLL and the tracing bridge API's alone in their
# folders and no bridge DLL elsewhere);
# its README-Windows.txt right about its width; its DLLs and talvex.exe
# without debug symbols, and talvex.exe --help without the subcommand that
# the Windows build lacks (panel);
# then builds the SDK's stream_input.c example as app.c with the README's
# own clang and MinGW lines, run as written from the SDK's folder (the
# README's <libgcc folder> is LIBGCC_DIR, clang is CLANG, gcc is GCC),
# checks that the program imports the library's DLL by the plain names,
# puts the DLL and the simulator's beside it as the README says and runs it
# through the runner after "--" (wine of the SDK's width); and runs the
# SDK's talvex.exe without a bridge DLL, then with the simulator's.
# Usage: cmake -DBUILD_DIR=... -DWORK=... -DVERSION=... -DBITS=64|32 -DCLANG=clang -DGCC=<mingw gcc>
#              -DLIBGCC_DIR=... -DOBJDUMP=... -P check_windows_sdk.cmake -- runner...
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../support/after_separator.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../support/binary_tables.cmake)
set(runner ${AFTER_SEPARATOR})

set(library talvex_${BITS})
set(simulator PlxApi_5.22_${BITS})
set(top talvex-${VERSION}-win${BITS})

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${CMAKE_CPACK_COMMAND} --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK}/out
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT EXISTS ${WORK}/out/${top}.zip)
  message(FATAL_ERROR "cpack did not make ${top}.zip (exit ${rc}):\n${out}${err}")
endif()
file(MAKE_DIRECTORY ${WORK}/unpacked)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${WORK}/out/${top}.zip WORKING_DIRECTORY ${WORK}/unpacked
                RESULT_VARIABLE rc)
set(sdk ${WORK}/unpacked/${top})
if(NOT rc EQUAL 0 OR NOT IS_DIRECTORY ${sdk})
  message(FATAL_ERROR "${top}.zip does not unpack into ${top}/")
endif()

foreach(f README-Windows.txt bin/${library}.dll bin/talvex.exe
          include/talvex.h include/talvex_records.h include/talvex.hpp include/plxsim.h include/talvex_bridge_operations.h
          include/talvex_events.h
          lib/${library}.lib lib/lib${library}.dll.a lib/${library}.def
          lib/cmake/talvex/talvexConfig.cmake lib/talvex/plxsim/${simulator}.dll
          share/doc/talvex/examples/stream_input.c share/doc/talvex/examples/stream_input.cpp)
  if(NOT EXISTS ${sdk}/${f})
    message(FATAL_ERROR "${top}.zip lacks ${f}")
  endif()
endforeach()
file(GLOB_RECURSE dlls RELATIVE ${sdk} ${sdk}/*.dll ${sdk}/*.DLL)
list(SORT dlls)
if(NOT dlls STREQUAL "bin/${library}.dll;bin/trace/${simulator}.dll;lib/talvex/plxsim/${simulator}.dll")
  message(FATAL_ERROR "the DLLs of ${top}.zip are ${dlls}: the library's in bin/, the tracing bridge API's and "
                      "the simulator's alone in their folders")
endif()
file(GLOB_RECURSE python_files ${sdk}/*.py)
if(python_files)
  message(FATAL_ERROR "${top}.zip carries the Python package: ${python_files}")
endif()
file(READ ${sdk}/README-Windows.txt readme)
file(READ ${sdk}/README-Windows.txt bytes HEX)
if(NOT readme MATCHES "TALVEX access library ${VERSION} for Windows, ${BITS}-bit" OR NOT bytes MATCHES "0d0a")
  message(FATAL_ERROR "README-Windows.txt does not name this SDK, in Windows lines:\n${readme}")
endif()

# Right about its width: the other width's names and conventions are not in it.
if(BITS EQUAL 64)
  set(other_width "32-bit|talvex_32|i686|_NAME")
else()
  set(other_width "64-bit|talvex_64|x86_64")
endif()
string(REPLACE "|" ";" other_width "${other_width}")
foreach(word IN LISTS other_width)
  string(FIND "${readme}" "${word}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "README-Windows.txt of the ${BITS}-bit SDK speaks of ${word}:\n${readme}")
  endif()
endforeach()

# Stripped: no debug sections in the DLLs and the tool.
foreach(binary bin/${library}.dll bin/talvex.exe lib/talvex/plxsim/${simulator}.dll bin/trace/${simulator}.dll)
  execute_process(COMMAND ${OBJDUMP} -h ${sdk}/${binary} OUTPUT_VARIABLE sections RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR sections MATCHES "[ \t]\\.debug_")
    message(FATAL_ERROR "${binary} carries debug sections (or objdump -h failed, ${rc}):\n${sections}")
  endif()
endforeach()
file(SIZE ${sdk}/bin/talvex.exe tool_size)
message(STATUS "talvex.exe: ${tool_size} bytes")

# talvex.exe --help lists the subcommands this build has: not the panel.
unset(ENV{PLXSIM_DEVICES})
file(MAKE_DIRECTORY ${WORK}/tool)
file(COPY ${sdk}/bin/talvex.exe ${sdk}/bin/${library}.dll ${sdk}/lib/talvex/plxsim/${simulator}.dll
     DESTINATION ${WORK}/tool)
execute_process(COMMAND ${runner} ${WORK}/tool/talvex.exe --help RESULT_VARIABLE rc OUTPUT_VARIABLE help
                ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT help MATCHES "\n  scan " OR help MATCHES "\n  panel ")
  message(FATAL_ERROR "talvex.exe --help (exit ${rc}) lists panel, or no subcommands:\n${help}${err}")
endif()

# The README's own lines, run as written from the SDK's folder: app.c is
# the SDK's example.
string(REGEX MATCH "\n  clang: +([^\r\n]+)" _ "${readme}")
set(clang_line "${CMAKE_MATCH_1}")
string(REGEX MATCH "\n  MinGW: +([^\r\n]+)" _ "${readme}")
set(mingw_line "${CMAKE_MATCH_1}")
if(NOT clang_line MATCHES "^clang " OR NOT mingw_line MATCHES "^gcc ")
  message(FATAL_ERROR "README-Windows.txt has no clang and MinGW lines:\n${readme}")
endif()
file(COPY_FILE ${sdk}/share/doc/talvex/examples/stream_input.c ${sdk}/app.c)
set(app ${WORK}/app)
foreach(toolchain clang mingw)
  set(line "${${toolchain}_line}")
  string(REPLACE "<libgcc folder>" "${LIBGCC_DIR}" line "${line}")
  string(REPLACE "\\" "/" line "${line}")
  separate_arguments(words UNIX_COMMAND "${line}")
  list(POP_FRONT words program)
  if(program STREQUAL "clang")
    set(program ${CLANG})
  else()
    set(program ${GCC})
  endif()
  file(REMOVE ${sdk}/a.exe)
  execute_process(COMMAND ${program} ${words} WORKING_DIRECTORY ${sdk}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT EXISTS ${sdk}/a.exe)
    message(FATAL_ERROR "README-Windows.txt's ${toolchain} line failed: ${program} ${words}\n${out}${err}")
  endif()
  set(program_file ${app}/${toolchain}/app.exe)
  file(MAKE_DIRECTORY ${app}/${toolchain})
  file(RENAME ${sdk}/a.exe ${program_file})
  execute_process(COMMAND ${OBJDUMP} -p ${program_file} OUTPUT_VARIABLE table ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${program_file} failed (${rc}):\n${err}")
  endif()
  talvex_imported_dlls(${program_file} imported)
  if(NOT "${library}.dll" IN_LIST imported)
    message(FATAL_ERROR "the program does not import ${library}.dll: ${imported}")
  endif()
  foreach(name TALVEX_FindBoards TALVEX_Get_Handle TALVEX_DMA_FROM_Buffer TALVEX_Close_Handle)
    if(NOT table MATCHES "[ \t]${name}\r?\n")
      message(FATAL_ERROR "the program does not import ${name} by its plain name:\n${table}")
    endif()
  endforeach()
  file(COPY ${sdk}/bin/${library}.dll ${sdk}/lib/talvex/plxsim/${simulator}.dll DESTINATION ${app}/${toolchain})
  execute_process(COMMAND ${runner} ${program_file} WORKING_DIRECTORY ${app}/${toolchain}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "^262144 words streamed, 0 off the sample sequence\r?\n$")
    message(FATAL_ERROR "the program of the ${toolchain} line: exit ${rc}\n${out}${err}")
  endif()
endforeach()

# The SDK's talvex.exe as it comes, with no bridge DLL beside it: it
# starts, and where it needs the boards says in one line what to do (exit
# 3); done as it says, it lists the simulated boards.
execute_process(COMMAND ${runner} ${sdk}/bin/talvex.exe --help RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "\nUsage: [^\n]*talvex")
  message(FATAL_ERROR "the SDK's talvex.exe --help: exit ${rc}\n${out}${err}")
endif()
execute_process(COMMAND ${runner} ${sdk}/bin/talvex.exe scan RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 3 OR NOT out STREQUAL "" OR NOT err MATCHES
   "^talvex: the bridge API library ${simulator}\.dll could not be loaded [^\r\n]*; for simulated boards, copy the simulator's [^\r\n]*[/\\]lib[/\\]talvex[/\\]plxsim[/\\]${simulator}\.dll beside [^\r\n]*talvex\.exe and run it again\r?\n$")
  message(FATAL_ERROR "the SDK's talvex.exe scan without the bridge DLL: exit ${rc}\n${out}${err}")
endif()
file(COPY ${sdk}/lib/talvex/plxsim/${simulator}.dll DESTINATION ${sdk}/bin)
execute_process(COMMAND ${runner} ${sdk}/bin/talvex.exe scan RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^Board # - 1 : Bus - 1 : Slot - 4 : SSID - 2306 : Type - TALVEX-DIO32\r?\n")
  message(FATAL_ERROR "the SDK's talvex.exe scan with the simulator's DLL beside it: exit ${rc}\n${out}${err}")
endif()
file(REMOVE_RECURSE ${WORK})
