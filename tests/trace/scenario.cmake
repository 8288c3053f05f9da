# One traced run, as a user makes it, and the checks of what it wrote.
# Usage: cmake -DSCENARIO=name -DWORK=dir -DTOOL=talvex -DCHECK=talvex_trace_check
#              -DTRACED_TOOL=.. -DTRACED_PROBE=.. -DPROBE=.. -DINTERRUPT_EVENT=.. -DSTREAM_INPUT=..
#              -DBRIDGE=real-bridge -DTRACE_DIR=tracer-dir -DWINDOWS=ON|OFF
#              -P scenario.cmake -- [emulator...]
# The TRACED_ programs are those that load the tracing library when run:
# the build's own on Linux (talvex trace, or LD_LIBRARY_PATH, puts it first),
# copies beside the tracing DLL on Windows.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../support/after_separator.cmake)
set(run ${AFTER_SEPARATOR})
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# A path as a program of this build takes it: wine's drive Z: is the root.
function(native_path path out)
  if(WINDOWS)
    set(${out} "Z:${path}" PARENT_SCOPE)
  else()
    set(${out} "${path}" PARENT_SCOPE)
  endif()
endfunction()

# run(NAME expected-exit OUT file ARGS...): runs a program, its standard
# output into WORK/file, and fails unless it exits as expected ("nonzero":
# any failure or signal).
function(run name expected out)
  execute_process(COMMAND ${ARGN} OUTPUT_FILE ${WORK}/${out} ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(expected STREQUAL "nonzero")
    if("${rc}" STREQUAL "0")
      message(FATAL_ERROR "${name}: exit status 0, expected a failure\nstderr:\n${err}")
    endif()
  elseif(NOT "${rc}" STREQUAL "${expected}")
    file(READ ${WORK}/${out} stdout)
    message(FATAL_ERROR "${name}: exit status ${rc}, expected ${expected}\nstdout:\n${stdout}\nstderr:\n${err}")
  endif()
  set(last_stderr "${err}" PARENT_SCOPE)
endfunction()

# The checks of one group (tests Group.* of the checker), on WORK's files.
function(check group)
  native_path(${WORK} work)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TALVEX_TRACE_TEST_WORK=${work} ${run} ${CHECK}
                          --gtest_filter=${group}.* --gtest_color=no
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "\\[  PASSED  \\] [1-9][0-9]* test")
    message(FATAL_ERROR "checks ${group} failed (${rc}):\n${out}\n${err}")
  endif()
  message(STATUS "${out}")
endfunction()

native_path(${BRIDGE} bridge)
# The tracing library named by hand, as the README says: found first in the
# library search on Linux, beside the program on Windows.
set(named_by_hand TALVEX_TRACE_BRIDGE=${bridge})
if(NOT WINDOWS)
  list(APPEND named_by_hand LD_LIBRARY_PATH=${TRACE_DIR})
endif()

if(SCENARIO STREQUAL "probe")
  run("traced probe" 0 probe.traced.out ${run} ${TOOL} trace --json --summary --out ${WORK}/probe.jsonl -- ${TRACED_PROBE})
  run("untraced probe" 0 probe.plain.out ${run} ${PROBE})
  check(Probe)
elseif(SCENARIO STREQUAL "demo")
  run("traced demo" 0 demo.out ${run} ${TOOL} trace --json --summary --out ${WORK}/demo.jsonl -- ${TRACED_TOOL} demo --blocks 2)
  check(Demo)
elseif(SCENARIO STREQUAL "interrupt_event")
  run("traced example" 0 interrupt_event.out ${run} ${TOOL} trace --json --out ${WORK}/interrupt_event.jsonl -- ${INTERRUPT_EVENT})
  check(InterruptEvent)
elseif(SCENARIO STREQUAL "stream_input")
  run("traced example" 0 stream_input.out ${run} ${TOOL} trace --summary --out ${WORK}/stream_input.txt -- ${STREAM_INPUT})
  check(StreamInputText)
elseif(SCENARIO STREQUAL "by_hand")
  native_path(${WORK}/by_hand.txt file)
  run("example with the tracer named by hand" 0 by_hand.out
      ${CMAKE_COMMAND} -E env ${named_by_hand} TALVEX_TRACE_FILE=${file} ${run} ${INTERRUPT_EVENT})
  check(ByHand)
elseif(SCENARIO STREQUAL "crash")
  native_path(${WORK}/crash.raw file)
  run("probe dying, traced by hand" nonzero crash.out
      ${CMAKE_COMMAND} -E env ${named_by_hand} TALVEX_TRACE_FILE=${file} TALVEX_TRACE_FORMAT=json
      ${run} ${TRACED_PROBE} --crash-after 40)
  # SIGABRT on Linux; on Windows, the probe's exit status 3.
  if(WINDOWS)
    set(aborted 3)
  else()
    set(aborted 134)
  endif()
  run("probe dying under talvex trace" ${aborted} crash.tool.out
      ${run} ${TOOL} trace --json --out ${WORK}/crash.jsonl -- ${TRACED_PROBE} --crash-after 40)
  check(Crash)
elseif(SCENARIO STREQUAL "fork")
  native_path(${WORK}/fork.txt file)
  run("probe forking a child that exits, traced by hand" 0 fork.out
      ${CMAKE_COMMAND} -E env ${named_by_hand} TALVEX_TRACE_FILE=${file} ${run} ${TRACED_PROBE} --fork-then 10000)
  check(Fork)
elseif(SCENARIO STREQUAL "outlived")
  # A child that goes on after the program has ended: talvex trace waits
  # for it, and its calls are in the trace.
  run("probe outlived by its child, under talvex trace" 0 outlived.out
      ${run} ${TOOL} trace --out ${WORK}/outlived.txt -- ${TRACED_PROBE} --outlived-by 2000)
  check(Outlived)
elseif(SCENARIO STREQUAL "lingering")
  # A process of the program that goes on and on: after a second talvex
  # trace says that it waits for it, and a request to end talvex trace
  # stops the wait, with what was traced written, the program's status,
  # and a line saying what it cut.
  execute_process(COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/lingering.sh ${TOOL} ${TRACED_PROBE} ${WORK}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  file(READ ${WORK}/lingering.err said)
  file(READ ${WORK}/lingering.txt trace)
  string(REGEX MATCHALL ", offset=0x44," reads "${trace}")
  list(LENGTH reads reads)
  if(NOT rc EQUAL 0 OR NOT out STREQUAL "status 0\n" OR NOT reads EQUAL 10
     OR NOT said MATCHES "^talvex trace: [^\n]*probe[^\n]* has ended; waiting for the processes it started, which go on [(]an interrupt stops the wait[)]\ntalvex trace: stopped waiting for the processes that [^\n]* started [(]SIGTERM[)]: the calls they make from now on are not in this trace; the trace of each process is left in [^\n]*\n$")
    message(FATAL_ERROR "not stopped as it should (${rc}, ${reads} reads traced):\n${out}${err}\ntalvex trace said:\n${said}")
  endif()
elseif(SCENARIO STREQUAL "exit_statuses")
  # Each exit status of talvex trace's table: the program's own, 128 + N for
  # a signal that ended it (its crash on Windows: the probe's 3), 125 for a
  # trace that cannot be made or written (its standard stream closed too),
  # 126 for a program that cannot be started, 127 for none, 2 for bad usage.
  if(WINDOWS)
    set(cannot_start ${WORK}/not-a-program.exe)
    set(aborted 3)
  else()
    set(cannot_start ${WORK}/not-a-program)
    set(aborted 134)
  endif()
  file(WRITE ${cannot_start} "neither a program nor a script\n")
  file(CHMOD ${cannot_start} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  native_path(${cannot_start} cannot_start)
  native_path(${WORK}/no-such-program no_program)
  native_path(${WORK}/no/such/dir/trace.txt missing_dir)
  macro(status name expected)
    run("${name}" ${expected} status.out ${ARGN})
    message(STATUS "${name}: exit ${expected}")
    # A trace that could not be written leaves the trace of each process.
    if(last_stderr MATCHES "; the trace of each process is left in ([^\n]*talvex-trace-[0-9a-f]+)\r?\n")
      file(REMOVE_RECURSE "${CMAKE_MATCH_1}")
    endif()
  endmacro()
  status("the program's own status" 7 ${run} ${TOOL} trace -- ${TRACED_PROBE} --exit 7)
  status("the program ended by a signal" ${aborted} ${run} ${TOOL} trace -- ${TRACED_PROBE} --crash-after 40)
  status("a trace into a missing directory" 125 ${run} ${TOOL} trace --out ${missing_dir} -- ${TRACED_PROBE} --exit 0)
  status("a program that cannot be started" 126 ${run} ${TOOL} trace -- ${cannot_start})
  status("no such program" 127 ${run} ${TOOL} trace -- ${no_program})
  status("bad usage" 2 ${run} ${TOOL} trace --no-such-option -- ${TRACED_PROBE} --exit 0)
  if(NOT WINDOWS)
    # The standard streams, closed or full, as the shell leaves them.
    set(closed_out sh -c "exec \"$0\" \"$@\" >&-")
    set(closed_err sh -c "exec \"$0\" \"$@\" 2>&-")
    set(full_out sh -c "exec \"$0\" \"$@\" >/dev/full")
    status("a trace into a full device" 125 ${TOOL} trace --out /dev/full -- ${TRACED_PROBE} --exit 0)
    status("a trace for the standard output, closed" 125 ${closed_out} ${TOOL} trace --out - -- ${TRACED_PROBE} --exit 0)
    if(NOT last_stderr STREQUAL "talvex trace: cannot write the trace to the standard output: it is closed\n")
      message(FATAL_ERROR "not the reason, or the program ran:\n${last_stderr}")
    endif()
    status("a trace for the standard error, closed" 125 ${closed_err} ${TOOL} trace -- ${TRACED_PROBE} --exit 0)
    status("a trace for the standard output, full" 125 ${full_out} ${TOOL} trace --out - -- ${TRACED_PROBE} --exit 0)
    if(NOT last_stderr MATCHES "^talvex trace: cannot write standard output: No space left on device; the trace of each process is left in [^\n]*\n$")
      message(FATAL_ERROR "not the reason alone:\n${last_stderr}")
    endif()
    # A program without a standard output: its own status (it cannot write
    # its result), and a trace file that has none of its output.
    status("the program's standard output closed" 1 ${closed_out} ${TOOL} trace --out ${WORK}/closed.txt -- ${TRACED_TOOL} read 0)
    file(READ ${WORK}/closed.txt closed)
    if(NOT closed MATCHES "^[0-9]+[.][0-9]+ [0-9]+/[0-9]+ PlxPci_DeviceFind[(]" OR closed MATCHES "0x00000000\n")
      message(FATAL_ERROR "the program's output is in the trace:\n${closed}")
    endif()
  endif()
elseif(SCENARIO STREQUAL "out_file")
  # An earlier file is replaced once the trace is complete.
  file(WRITE ${WORK}/earlier.txt "earlier content\n")
  run("trace over an earlier file" 0 earlier.out ${run} ${TOOL} trace --out ${WORK}/earlier.txt -- ${TRACED_TOOL} read 0)
  file(READ ${WORK}/earlier.txt replaced)
  if(replaced MATCHES "earlier content" OR NOT replaced MATCHES "PlxPci_PciBarSpaceRead\\(device=01\\.04")
    message(FATAL_ERROR "the earlier file was not replaced by the trace:\n${replaced}")
  endif()
  file(GLOB left ${WORK}/*.part)
  if(left)
    message(FATAL_ERROR "temporary files left: ${left}")
  endif()
  # "-": the trace on the standard output, after the program's own.
  run("trace to the standard output" 0 stdout.out ${run} ${TOOL} trace --out - -- ${TRACED_TOOL} read 0)
  file(READ ${WORK}/stdout.out stdout)
  if(NOT stdout MATCHES "^0x00000000\r?\n[0-9]+\\.[0-9]+ [0-9]+/[0-9]+ PlxPci_DeviceFind\\(key={any}, number=0\\) = 0x200")
    message(FATAL_ERROR "not the program's output, then the trace:\n${stdout}")
  endif()
  # A link is followed: its target gets the trace, the link stays a link.
  if(NOT WINDOWS)
    file(WRITE ${WORK}/target.txt "")
    file(CREATE_LINK target.txt ${WORK}/link.txt SYMBOLIC)
    run("trace through a link" 0 link.out ${run} ${TOOL} trace --out ${WORK}/link.txt -- ${TRACED_TOOL} read 0)
    file(READ ${WORK}/target.txt target)
    if(NOT IS_SYMLINK ${WORK}/link.txt OR NOT target MATCHES "PlxPci_PciBarSpaceRead")
      message(FATAL_ERROR "the link was replaced, or its target has no trace:\n${target}")
    endif()
  endif()
  # An --out that cannot be written stops before the program runs.
  run("trace into a missing directory" 125 missing.out
      ${run} ${TOOL} trace --out ${WORK}/no/such/dir/trace.txt -- ${TRACED_TOOL} write 0x10 0x5)
  file(READ ${WORK}/missing.out missing)
  if(NOT missing STREQUAL "" OR NOT last_stderr MATCHES "^talvex trace: cannot create .*trace[.]txt")
    message(FATAL_ERROR "the program ran, or the reason is not given:\n${missing}\n${last_stderr}")
  endif()
else()
  message(FATAL_ERROR "no scenario ${SCENARIO}")
endif()
