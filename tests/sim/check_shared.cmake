# Boards shared between processes: each step a process of its own, the
# probe (tests/sim/shared_probe.cpp) or the talvex tool, all with the same
# PLXSIM_SHARED name, and without it for the isolation of the default.
# Usage: cmake -DPROBE=<probe> -DTOOL=<tool> -DNAME=<segment> -DWORK=<dir>
#              -P check_shared.cmake -- [emulator...]
include(${CMAKE_CURRENT_LIST_DIR}/../support/after_separator.cmake)
set(run ${AFTER_SEPARATOR})
file(MAKE_DIRECTORY ${WORK})
set(held_file ${WORK}/${NAME}.held)
set(done_file ${WORK}/${NAME}.done)
file(REMOVE ${held_file} ${done_file})
unset(ENV{PLXSIM_DEVICES})

# step(name expected-exit stdout-regex command...)
function(step name expect pattern)
  execute_process(COMMAND ${run} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REPLACE "\r\n" "\n" out "${out}")
  if(NOT "${rc}" STREQUAL "${expect}" OR NOT out MATCHES "${pattern}")
    message(FATAL_ERROR "${name}: exit ${rc} (expected ${expect}), stdout does not match '${pattern}' or the exit differs:\n"
                        "${out}\nstderr:\n${err}")
  endif()
  message(STATUS "${name}: ok")
endfunction()

set(ENV{PLXSIM_SHARED} ${NAME})
execute_process(COMMAND ${run} ${PROBE} remove ${NAME} OUTPUT_QUIET ERROR_QUIET)  # left by an earlier run

# A register written in one process reads back in the next, by the bridge
# API and by the tool; device 2 is board 2 of the default devices.
step("write, then read in another process" 0 "^$" ${PROBE} write 0 0x40 0x1234ABCD)
step("read back" 0 "^0x1234ABCD\n$" ${PROBE} read 0 0x40)
step("the tool writes" 0 "" ${TOOL} write 0x44 0x5678)
step("the tool reads in another process" 0 "^0x00005678\n$" ${TOOL} read 0x44)
step("the probe reads what the tool wrote" 0 "^0x00005678\n$" ${PROBE} read 0 0x44)
step("another board is another board" 0 "^0x00000000\n$" ${PROBE} read 2 0x40)

# The data ports: words sent by DMA in one process are taken in another.
step("send by DMA" 0 "^$" ${PROBE} send 2 5)
step("taken in another process" 0 "^1 2 3 4 5 written 5 dropped 0\n$" ${PROBE} pop 2)
step("taken once" 0 "^written 5 dropped 0\n$" ${PROBE} pop 2)

# An open is refused while another process holds the device open: the two
# run side by side, the holder makes a file once it holds the device and
# closes it once the other has tried and made a file of its own.
execute_process(COMMAND ${run} ${PROBE} hold 0 ${held_file} ${done_file}
                COMMAND ${run} ${PROBE} open-when-held 0 ${held_file} ${done_file}
                RESULTS_VARIABLE results OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REPLACE "\r\n" "\n" out "${out}")
if(NOT results STREQUAL "0;0" OR NOT out MATCHES "^refused 0x2EB\n$")
  message(FATAL_ERROR "open while held: exits ${results}, output:\n${out}\nstderr:\n${err}")
endif()
message(STATUS "open refused while another process holds it: ok")
step("openable once the holder closed" 0 "^opened\n$" ${PROBE} open 0)

# A holder that ends without closing does not keep the device.
step("a holder that dies" 0 "^opened\n$" ${PROBE} hold-and-die 0)
step("openable after its death" 0 "^opened\n$" ${PROBE} open 0)

step("remove the segment" 0 "^removed\n$" ${PROBE} remove ${NAME})
step("a fresh segment has fresh boards" 0 "^0x00000000\n$" ${PROBE} read 0 0x40)
step("remove it again" 0 "^removed\n$" ${PROBE} remove ${NAME})
step("nothing left to remove" 1 "^none\n$" ${PROBE} remove ${NAME})

# Without PLXSIM_SHARED every process has boards of its own.
unset(ENV{PLXSIM_SHARED})
step("isolated: write" 0 "^$" ${PROBE} write 0 0x40 0x1234)
step("isolated: another process reads 0" 0 "^0x00000000\n$" ${PROBE} read 0 0x40)
