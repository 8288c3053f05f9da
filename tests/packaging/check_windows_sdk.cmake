# Makes the Windows SDK zip with CPack and checks it as a Windows developer
# receives it: its files (the DLL, the .lib and MinGW import libraries, the
# .def, the headers, talvex.exe, the examples and README-Windows.txt at the
# top, the simulator's DLL and the tracing bridge API's alone in their
# folders and no bridge DLL elsewhere);
# then links the SDK's stream_input.c example against the .lib alone with
# clang and lld, checks that the program imports the library's DLL by the
# plain names, puts the DLL and the simulator's beside it as the README says
# and runs it through the runner after "--" (wine of the SDK's width).
# Usage: cmake -DBUILD_DIR=... -DWORK=... -DVERSION=... -DBITS=64|32 -DCLANG=clang -DTARGET=<triple>
#              -DLIBGCC_DIR=... -DOBJDUMP=... -DEXPORTS=exports.txt -P check_windows_sdk.cmake -- runner...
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

# An application built against the .lib alone: the SDK's headers and
# import library, with clang and lld.
set(app ${WORK}/app)
file(MAKE_DIRECTORY ${app})
execute_process(
  COMMAND ${CLANG} --target=${TARGET} -fuse-ld=lld -L${LIBGCC_DIR} -Wall -Wextra -Werror
          -I${sdk}/include ${sdk}/share/doc/talvex/examples/stream_input.c ${sdk}/lib/${library}.lib
          -o ${app}/stream_input.exe
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "linking against ${library}.lib failed:\n${out}${err}")
endif()
execute_process(COMMAND ${OBJDUMP} -p ${app}/stream_input.exe OUTPUT_VARIABLE table ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${app}/stream_input.exe failed (${rc}):\n${err}")
endif()
talvex_imported_dlls(${app}/stream_input.exe imported)
if(NOT "${library}.dll" IN_LIST imported)
  message(FATAL_ERROR "the program does not import ${library}.dll: ${imported}")
endif()
foreach(name TALVEX_FindBoards TALVEX_Get_Handle TALVEX_DMA_FROM_Buffer TALVEX_Close_Handle)
  if(NOT table MATCHES "[ \t]${name}\r?\n")
    message(FATAL_ERROR "the program does not import ${name} by its plain name:\n${table}")
  endif()
endforeach()

file(COPY ${sdk}/bin/${library}.dll ${sdk}/lib/talvex/plxsim/${simulator}.dll DESTINATION ${app})
unset(ENV{PLXSIM_DEVICES})
execute_process(COMMAND ${runner} ${app}/stream_input.exe WORKING_DIRECTORY ${app}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^262144 words streamed, 0 off the sample sequence\r?\n$")
  message(FATAL_ERROR "the program linked against ${library}.lib: exit ${rc}\n${out}${err}")
endif()
file(REMOVE_RECURSE ${WORK})
