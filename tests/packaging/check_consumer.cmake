# Installs the build tree into a fresh prefix and builds applications from
# that prefix alone, then runs them on the default simulated boards, as a
# user does on a machine without boards: nothing set (no LD_LIBRARY_PATH).
# The simulator lies in a folder of its own that no loader searches by
# itself; the builds find it at link time all the same. A program that
# asked for the simulator (talvex::plxsim, pkg-config's plxsim_libs) runs on
# it as it is; the others run on it through plxsim-run, as the docs say. On
# Windows the applications carry its DLL beside them.
#   MODE=find_package: the project in consumer/, through find_package(talvex);
#   MODE=pkg-config:   two installed C examples, compiled with
#                      CC ... $(pkg-config --cflags --libs talvex), and one
#                      with $(pkg-config --variable=plxsim_libs talvex) too.
# A cross build gives its TOOLCHAIN_FILE, with which the applications are
# built, EXE_SUFFIX, and after "--" the command that runs its programs (the
# emulator). EXPORTS is the list of exported names, which one application
# looks up by name.
# Usage: cmake -DMODE=... -DBUILD_DIR=... -DWORK=... -DVERSION=... -DCC=... [-DCXX=... -DGENERATOR=...]
#              [-DTOOLCHAIN_FILE=... -DEXE_SUFFIX=...] -DEXPORTS=... -DPLXSIM_DIR=...
#              -P check_consumer.cmake [-- runner...]
cmake_policy(SET CMP0007 NEW)
include(${CMAKE_CURRENT_LIST_DIR}/../support/after_separator.cmake)
set(runner ${AFTER_SEPARATOR})

set(prefix ${WORK}/prefix)
set(examples ${prefix}/share/doc/talvex/examples)
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
unset(ENV{PLXSIM_DEVICES})
unset(ENV{LD_LIBRARY_PATH})

# run_checked(PROGRAM EXPECT [ARGS...]): runs it as it is; run_on_simulator
# the same through plxsim-run (a cross build: through its runner, the
# simulator's DLL beside the program).
function(run_checked program expect)
  execute_process(COMMAND ${runner} ${program}${EXE_SUFFIX} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "${expect}")
    message(FATAL_ERROR "${program}: exit ${rc}\nstdout:\n${out}\nstderr:\n${err}\nexpected stdout: ${expect}")
  endif()
endfunction()
set(plxsim_run "")
if(NOT TOOLCHAIN_FILE)
  set(plxsim_run ${prefix}/bin/plxsim-run)
endif()
function(run_on_simulator program expect)
  execute_process(COMMAND ${runner} ${plxsim_run} ${program}${EXE_SUFFIX} ${ARGN}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "${expect}")
    message(FATAL_ERROR "${plxsim_run} ${program}: exit ${rc}\nstdout:\n${out}\nstderr:\n${err}\nexpected stdout: ${expect}")
  endif()
endfunction()
# A program that did not ask for the simulator does not find it by itself.
function(does_not_start program)
  execute_process(COMMAND ${program} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(rc EQUAL 0 OR NOT err MATCHES "PlxApi_5[.]22")
    message(FATAL_ERROR "${program} found a bridge API library by itself (exit ${rc}):\n${out}${err}")
  endif()
endfunction()

set(streamed "262144 words streamed, 0 off the sample sequence\n$")
set(signalled "^DMA channel 0 interrupt: event signalled\n$")

if(MODE STREQUAL "find_package")
  set(build ${WORK}/build)
  if(TOOLCHAIN_FILE)
    # A cross build searches the target's tree only: the package is named.
    set(compilers -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE} -Dtalvex_DIR:PATH=${prefix}/lib/cmake/talvex)
  else()
    set(compilers -DCMAKE_C_COMPILER=${CC} -DCMAKE_CXX_COMPILER=${CXX})
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/consumer -B ${build} -G ${GENERATOR}
            ${compilers} -DCMAKE_PREFIX_PATH=${prefix}
            -DEXAMPLES=${examples} -DTALVEX_VERSION=${VERSION}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configuring the consumer failed:\n${out}\n${err}")
  endif()
  file(STRINGS ${build}/CMakeCache.txt found REGEX "^talvex_DIR:")
  if(NOT found STREQUAL "talvex_DIR:PATH=${prefix}/lib/cmake/talvex")
    message(FATAL_ERROR "find_package found the package elsewhere: ${found}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "building the consumer failed:\n${out}\n${err}")
  endif()
  run_on_simulator(${build}/stream_input_cxx "^board 1: TALVEX-DIO32\n${streamed}")
  run_on_simulator(${build}/interrupt_event "${signalled}")
  run_checked(${build}/simulated_board "^Board # - 1 : Bus - 2 : Slot - 8 : SSID - 3100 : Type - TALVEX-HSI32\n$")
  run_checked(${build}/stream_input_on_simulator "^${streamed}")
  if(NOT TOOLCHAIN_FILE)
    does_not_start(${build}/stream_input_cxx)
  endif()
  file(STRINGS ${EXPORTS} names REGEX "^TALVEX_")
  run_on_simulator(${build}/calling_convention "^calling convention: ok\n$" ${names})
elseif(MODE STREQUAL "pkg-config")
  set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
  execute_process(COMMAND pkg-config --modversion talvex OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT version STREQUAL VERSION)
    message(FATAL_ERROR "pkg-config --modversion talvex gives '${version}', not ${VERSION}")
  endif()
  execute_process(COMMAND pkg-config --variable=plxsim_libdir talvex OUTPUT_VARIABLE plxsim_libdir
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(REAL_PATH "${plxsim_libdir}" plxsim_libdir)
  file(REAL_PATH ${prefix}/${PLXSIM_DIR} expected)
  if(NOT plxsim_libdir STREQUAL expected)
    message(FATAL_ERROR "pkg-config names the simulator's folder '${plxsim_libdir}', not ${expected}")
  endif()
  # The library's own directory is no system directory here: a run path to
  # it, as for any library of a prefix of one's own.
  foreach(build "stream_input|stream_input|"
                "interrupt_event|interrupt_event|"
                "on_simulator|stream_input| $(pkg-config --variable=plxsim_libs talvex)")
    string(REPLACE "|" ";" build "${build}")
    list(GET build 0 program)
    list(GET build 1 example)
    list(GET build 2 more)
    set(command "${CC} -o ${WORK}/${program} ${examples}/${example}.c $(pkg-config --cflags --libs talvex)"
                " -Wl,-rpath,$(pkg-config --variable=libdir talvex)${more}")
    string(CONCAT command ${command})
    execute_process(COMMAND sh -c "${command}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
      message(FATAL_ERROR "${command}\nfailed or warned (exit ${rc}):\n${out}\n${err}")
    endif()
  endforeach()
  does_not_start(${WORK}/stream_input)
  run_on_simulator(${WORK}/stream_input "^${streamed}")
  run_on_simulator(${WORK}/interrupt_event "${signalled}")
  run_checked(${WORK}/on_simulator "^${streamed}")
else()
  message(FATAL_ERROR "MODE must be find_package or pkg-config")
endif()
file(REMOVE_RECURSE ${WORK})
