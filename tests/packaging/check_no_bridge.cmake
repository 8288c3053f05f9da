# The installed tool on a machine without any bridge API library, as a user
# first meets it: installs the build tree into a fresh prefix (where the
# simulator lies in its own folder, which no loader searches by itself) and
# runs the tool from there with nothing set.
#   - --help, --version and every subcommand's --help exit 0;
#   - every subcommand that needs the boards exits 3 with one line on
#     stderr, nothing on stdout and nothing written: the bridge library it
#     looked for, then the two ways forward, the vendor's library or the
#     simulated boards;
#   - the way to the simulated boards that the line gives, followed as it
#     says, lists the boards: the command line through plxsim-run (Linux),
#     or the simulator's DLL copied beside the tool (Windows).
# Every subcommand of SUBCOMMANDS (the tool's list) must have a case below.
# The tool runs through the command after "--" when one is given (the
# emulator of a cross build).
# Usage: cmake -DBUILD_DIR=... -DWORK=... -DTOOL=bin/<file> -DBRIDGE_FILE=<file> -DVERSION=...
#              -DSUBCOMMANDS=a,b,... -P check_no_bridge.cmake [-- runner...]
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../support/after_separator.cmake)
set(runner ${AFTER_SEPARATOR})

set(prefix ${WORK}/prefix)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
set(tool ${prefix}/${TOOL})
set(windows FALSE)
if(TOOL MATCHES "\\.exe$")
  set(windows TRUE)
endif()
foreach(variable LD_LIBRARY_PATH PLXSIM_DEVICES TALVEX_TRACE_BRIDGE TALVEX_TRACE_FILE)
  unset(ENV{${variable}})
endforeach()

# Runs the installed tool in WORK; sets rc, out and err.
macro(run_tool)
  execute_process(COMMAND ${runner} ${tool} ${ARGN} WORKING_DIRECTORY ${WORK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REPLACE "\r\n" "\n" out "${out}")
  string(REPLACE "\r\n" "\n" err "${err}")
endmacro()

function(fail what)
  message(FATAL_ERROR "talvex ${what}: exit ${rc}\nstdout:\n${out}\nstderr:\n${err}")
endfunction()

run_tool(--help)
if(NOT rc EQUAL 0 OR NOT out MATCHES "\nUsage: [^\n]*talvex")
  fail("--help")
endif()
run_tool(--version)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^talvex ${VERSION}\nbridge API: ${BRIDGE_FILE} could not be loaded[^\n]*: no boards can be reached\n$")
  fail("--version")
endif()
string(REPLACE "," ";" subcommands "${SUBCOMMANDS}")
foreach(subcommand IN LISTS subcommands)
  run_tool(${subcommand} --help)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "\nUsage: [^\n]*talvex(\\.exe)? ${subcommand}")
    fail("${subcommand} --help")
  endif()
endforeach()

# Each case: the arguments, separated by "|", valid for the subcommand; the
# way forward repeats them as a shell takes them back.
file(WRITE ${WORK}/words.csv "1\n2\n")
set(cases
  "scan" "scan|--json" "demo" "read|0x04" "write|0x40|7" "init|--board|2" "mode|--input|1" "clear|input"
  "autocal" "capture|--words|16|--out|it's.bin" "send|--in|words.csv" "bench" "panel" "trace|--|${tool}|scan"
  "regs" "monitor|dma0|--count|1" "record|--out|run.bin|--words|16")
# help needs no boards: it explains the tool and its subcommands.
run_tool(help record)
if(NOT rc EQUAL 0 OR NOT out MATCHES "\nUsage: [^\n]*talvex(\\.exe)? record")
  fail("help record")
endif()
set(covered help)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" arguments "${case}")
  list(GET arguments 0 subcommand)
  list(APPEND covered ${subcommand})
  run_tool(${arguments})
  set(start "talvex: the bridge API library ${BRIDGE_FILE} could not be loaded")
  set(middle ": for the boards in this machine, install the bridge vendor's ${BRIDGE_FILE} where the system finds libraries; for simulated boards, ")
  string(FIND "${err}" "${start}" at_start)
  string(FIND "${err}" "${middle}" at_middle)
  string(FIND "${err}" "\n" first_end)
  string(LENGTH "${err}" length)
  math(EXPR last "${length} - 1")
  if(NOT rc EQUAL 3 OR NOT out STREQUAL "" OR NOT at_start EQUAL 0 OR at_middle LESS 0 OR NOT first_end EQUAL last)
    fail("${arguments}: not the one line of a missing bridge library")
  endif()
  string(SUBSTRING "${err}" ${at_middle} -1 way)
  string(LENGTH "${middle}" middle_length)
  string(SUBSTRING "${way}" ${middle_length} -1 way)
  string(STRIP "${way}" way)
  if(windows)
    if(NOT way MATCHES "^copy the simulator's (.+[/\\\\]lib[/\\\\]talvex[/\\\\]plxsim[/\\\\]${BRIDGE_FILE}) beside (.+talvex\\.exe) and run it again$")
      fail("${arguments}: the way to the simulated boards is '${way}'")
    endif()
  else()
    string(REPLACE ";" " " typed "${arguments}")
    string(REPLACE "it's.bin" "'it'\\''s.bin'" typed "${typed}")
    if(NOT way STREQUAL "run: plxsim-run ${tool} ${typed}")
      fail("${arguments}: the way to the simulated boards is '${way}', not 'run: plxsim-run ${tool} ${typed}'")
    endif()
  endif()
endforeach()
if(EXISTS "${WORK}/it's.bin" OR EXISTS "${WORK}/run.bin")
  message(FATAL_ERROR "capture or record without a bridge library wrote a file")
endif()
foreach(subcommand IN LISTS subcommands)
  if(NOT subcommand IN_LIST covered)
    message(FATAL_ERROR "the subcommand ${subcommand} has no case here: add what it does without a bridge library")
  endif()
endforeach()

# The way forward, as the line of `talvex scan` gives it.
run_tool(scan)
if(windows)
  # The file that the line names (by the path that wine gives the tool).
  file(COPY ${prefix}/lib/talvex/plxsim/${BRIDGE_FILE} DESTINATION ${prefix}/bin)
  run_tool(scan)
else()
  string(REGEX MATCH "run: (plxsim-run [^\n]+)\n$" _ "${err}")
  separate_arguments(command UNIX_COMMAND "${CMAKE_MATCH_1}")
  list(POP_FRONT command)
  execute_process(COMMAND ${prefix}/bin/plxsim-run ${command} WORKING_DIRECTORY ${WORK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
endif()
if(NOT rc EQUAL 0 OR NOT out MATCHES "^Board # - 1 : Bus - 1 : Slot - 4 : SSID - 2306 : Type - TALVEX-DIO32\r?\nBoard # - 2 ")
  fail("scan, the way forward followed")
endif()
file(REMOVE_RECURSE ${WORK})
