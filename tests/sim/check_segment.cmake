# The boards' shared segment as another process may leave it: for each field
# of its layout that bounds an access, a wrong value written into it by
# another process (segment_poke.cpp), once before a process opens the
# segment and once while that process has a board open and in use. Every
# one ends in a refusal with its message, and never in a crash (the asan
# preset runs this under AddressSanitizer): refused on opening, the process
# has boards of its own; refused in use, its boards are gone, and nothing
# more is written through the segment. Fields that bound nothing (the
# locks' rooms: the locks are the system's) change nothing at all. Then
# another process that writes wrong values by turns while a board is busy.
# Usage: cmake -DPROBE=<shared probe> -DPOKE=<segment poke> -DNAME=<segment prefix> -DWORK=<dir>
#              -P check_segment.cmake -- [emulator...]
include(${CMAKE_CURRENT_LIST_DIR}/../support/after_separator.cmake)
set(run ${AFTER_SEPARATOR})
file(MAKE_DIRECTORY ${WORK})
unset(ENV{PLXSIM_DEVICES})

# Runs a command, its exit status, output and error output in the caller's
# rc, out and err.
macro(run_step)
  execute_process(COMMAND ${run} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REPLACE "\r\n" "\n" out "${out}")
  string(REPLACE "\r\n" "\n" err "${err}")
endmacro()

function(fail what)
  message(FATAL_ERROR "${what}: exit ${rc}\nstdout:\n${out}\nstderr:\n${err}")
endfunction()

# A fresh segment `name` with the default devices, made by a probe that
# writes a register of device 0.
function(fresh_segment name)
  set(ENV{PLXSIM_SHARED} ${name})
  execute_process(COMMAND ${run} ${PROBE} remove ${name} OUTPUT_QUIET ERROR_QUIET)
  run_step(${PROBE} write 0 0x40 0x1)
  if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
    fail("making ${name}")
  endif()
endfunction()

function(peek name field expected)
  run_step(${POKE} peek ${name} ${field})
  if(NOT rc EQUAL 0 OR NOT out STREQUAL "${expected}\n")
    fail("${name}: ${field} is not ${expected}")
  endif()
endfunction()

set(refused_calls "^write 0x2E2\nsend 0x2E2\ntaken 0\nread 0x2E2\nclose 0x2E2\n$")
set(working_calls "^write 0x200\nsend 0x200\ntaken 6\nread 0x200\nclose 0x200\n$")
set(index 0)

# A board of the probe in use when the poke writes `value` into `field`;
# `calls` the probe's output, `message` its error output.
function(in_use name field value calls message)
  set(held ${WORK}/${name}.held)
  set(go ${WORK}/${name}.go)
  file(REMOVE ${held} ${go})
  # The probe last: its output is what the pipeline gives.
  execute_process(COMMAND ${run} ${POKE} poke-when ${name} ${held} ${go} ${field} ${value}
                  COMMAND ${run} ${PROBE} in-use 0 ${held} ${go}
                  RESULTS_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REPLACE "\r\n" "\n" out "${out}")
  string(REPLACE "\r\n" "\n" err "${err}")
  if(NOT rc STREQUAL "0;0" OR NOT out MATCHES "${calls}" OR NOT err MATCHES "${message}")
    fail("${field} = ${value} while in use: not the calls '${calls}' and the message '${message}'")
  endif()
endfunction()

# row(FIELD BEFORE IN_USE MESSAGE): the wrong value written before a
# process opens the segment, and the one written while it uses a board; the
# message names what is wrong ("" for a field whose every value is right).
function(row field before in_use why)
  math(EXPR i "${index} + 1")
  set(index ${i} PARENT_SCOPE)
  set(name ${NAME}-${i})
  string(REPLACE "." "[.]" quoted_name "${name}")

  # Before it is opened: the process has boards of its own.
  fresh_segment(${name})
  run_step(${POKE} poke ${name} ${field} ${before})
  if(NOT rc EQUAL 0)
    fail("poking ${field}")
  endif()
  run_step(${PROBE} write 0 0x18 7)
  set(refusal "^plxsim: PLXSIM_SHARED=${quoted_name}: the shared memory of that name is not laid out as this simulator lays it out: ${why}; the boards are this process's own\n$")
  if(NOT rc EQUAL 0 OR NOT err MATCHES "${refusal}")
    fail("${field} = ${before} before the open: not refused as '${refusal}'")
  endif()
  peek(${name} device.output_written 0)

  # In use: the board is gone from the process, its calls refused.
  fresh_segment(${name})
  in_use(${name} ${field} ${in_use} "${refused_calls}"
         "^plxsim: PLXSIM_SHARED=${quoted_name}: the segment holds what this simulator's layout does not allow: ${why}; it is refused, and its boards are gone from this process\n$")
  peek(${name} device.output_written 0)
  execute_process(COMMAND ${run} ${PROBE} remove ${name} OUTPUT_QUIET ERROR_QUIET)
  message(STATUS "${field}: refused before the open (${before}) and in use (${in_use})")
endfunction()

set(ports "do not lie where the arena's pages hold them, within its 0x[0-9A-F]+ bytes in use")
row(magic 0x1234 0x1234 "its magic number 0x1234 is not 0x32764D49534C5850")
row(layout_bytes 4096 4096 "its layout size 4096 is not 131200")
row(device_capacity 1000 1000 "its device capacity 1000 is not 256")
row(arena_bytes 0x10000000000 0x10000000000 "its arena size 0x10000000000 is not 0x10000000")
row(arena_used 0x10000000000 0x10000000000 "its arena use 0x10000000000 is not a whole number of pages within its 0x10000000 bytes")
row(arena_used 0x3C1001 0x3C1001 "its arena use 0x3C1001 is not a whole number of pages within its 0x10000000 bytes")
row(device_count 300 300 "its device count 300 exceeds its capacity of 256")
row(device.present 7 7 "device 0's present flag is 7, neither 0 nor 1")
row(device.holder 0xFFFFFFFF 0xFFFFFFFF "device 0's holder 4294967295 with [01] opens is no process holding it open")
row(device.holder_opens 5 0 "device 0's holder [0-9]+ with [05] opens is no process holding it open")
row(device.storage_offset 0x10000000000 0x10000000000 "device 0's port words at offset 0x10000000000 [(]0x140000 bytes[)] ${ports}")
row(device.storage_offset 0x101 0x101 "device 0's port words at offset 0x101 [(]0x140000 bytes[)] ${ports}")
row(device.output_depth 0x40000000 0x40000000 "device 0's output depth 0x40000000 exceeds the largest, 0x10000000")
row(device.output_depth 0x10000000 0x10000000 "device 0's port words at offset 0x100 [(]0x40040000 bytes[)] ${ports}")
row(device.input_depth 1000 1000 "device 0's input depth 0x3E8 is not 0x10000")
row(device.output_head 262144 262144 "device 0's output port holds 0x[01] words from 0x40000, which do not fit its depth of 0x40000")
row(device.output_count 262145 262145 "device 0's output port holds 0x40001 words from 0x0, which do not fit its depth of 0x40000")
row(device.input_head 65536 65536 "device 0's input port holds 0x0 words from 0x10000, which do not fit its depth of 0x10000")
row(device.input_count 0xFFFFFFFFFFFFFFFF 0xFFFFFFFFFFFFFFFF "device 0's input port holds 0xFFFFFFFFFFFFFFFF words from 0x0, which do not fit its depth of 0x10000")
row(device.channels_open 0x10 0x10 "device 0's open DMA channels 0x10 name a channel the board does not have")

# The fields that bound nothing: whatever they hold, the board works, and
# nothing is said.
foreach(harmless IN ITEMS "registry_lock;0x41" "device.lock;0x41" "device.lock;0xFF" "next_generation;0"
                          "device.register_40;0xFFFFFFFF" "device.next_sample;0xFFFFFFFF")
  list(GET harmless 0 field)
  list(GET harmless 1 value)
  set(name ${NAME}-harmless)
  fresh_segment(${name})
  in_use(${name} ${field} ${value} "${working_calls}" "^$")
  execute_process(COMMAND ${run} ${PROBE} remove ${name} OUTPUT_QUIET ERROR_QUIET)
  message(STATUS "${field} = ${value}: the board works on")
endforeach()

# Two boards' storage made one: refused by a process that opens the
# segment, which looks at all the boards; in use, a board's storage is
# checked against the arena alone (the others change under their own
# locks), so the two boards share words, inside the segment.
set(name ${NAME}-overlap)
string(REPLACE "." "[.]" quoted_name "${name}")
fresh_segment(${name})
run_step(${POKE} peek ${name} device1.storage_offset)
string(STRIP "${out}" second)
run_step(${POKE} poke ${name} device.storage_offset ${second})
run_step(${PROBE} write 0 0x18 7)
if(NOT rc EQUAL 0 OR NOT err MATCHES "^plxsim: PLXSIM_SHARED=${quoted_name}: the shared memory of that name is not laid out as this simulator lays it out: the port words of two of its boards overlap; the boards are this process's own\n$")
  fail("boards' storage overlapping")
endif()
fresh_segment(${name})
in_use(${name} device.storage_offset ${second} "${working_calls}" "^$")
execute_process(COMMAND ${run} ${PROBE} remove ${name} OUTPUT_QUIET ERROR_QUIET)
message(STATUS "overlapping storage: refused on opening, kept inside the segment in use")

# Wrong values by turns, each put back after a moment, while the board is
# busy with every kind of port access and changes its depth: whenever they
# come, between the checks of a call and its accesses too, the process
# goes on or stops with a refusal, and never crashes.
set(name ${NAME}-hammer)
fresh_segment(${name})
set(held ${WORK}/${name}.held)
set(go ${WORK}/${name}.go)
file(REMOVE ${held} ${go})
execute_process(COMMAND ${run} ${POKE} hammer ${name} 1500 ${held} ${go}
                COMMAND ${run} ${PROBE} busy 0 1500 ${held} ${go}
                RESULTS_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REPLACE "\r\n" "\n" out "${out}")
string(REPLACE "\r\n" "\n" err "${err}")
string(REGEX REPLACE "segment_poke: [1-9][0-9]* wrong values written\n" "" probe_err "${err}")
if(NOT rc STREQUAL "0;0" OR NOT out MATCHES "^calls [1-9][0-9]* failed [0-9]+\n$" OR probe_err STREQUAL err
   OR NOT probe_err MATCHES "^(plxsim: PLXSIM_SHARED=[^\n]*; it is refused, and its boards are gone from this process\n)?$")
  fail("a busy board under wrong values by turns")
endif()
execute_process(COMMAND ${run} ${PROBE} remove ${name} OUTPUT_QUIET ERROR_QUIET)
message(STATUS "a busy board under wrong values by turns: ${out}${err}")
