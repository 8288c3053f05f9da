# Whose the boards' shared segment is: one that is not this user's alone
# (its owner another user, or its mode not 0600) is refused, with its owner
# and mode named, and the process has boards of its own. PART=mode changes
# the mode of a segment of this user's; PART=users runs processes as other
# users, with user ids made for the test (as root only: otherwise it says
# so and is skipped); both on Linux, where the segments are files of
# /dev/shm. PART=windows gives the file of a Windows build's segment, in
# the wine prefix WINE_PREFIX, to another user of this system (as root
# only), whom wine names as another owner.
# Usage: cmake -DPART=mode|users|windows -DPROBE=<shared probe> -DPOKE=<segment poke> -DNAME=<prefix>
#              [-DWINE_PREFIX=<dir>] -P check_segment_owner.cmake [-- emulator...]
include(${CMAKE_CURRENT_LIST_DIR}/../support/after_separator.cmake)
set(run ${AFTER_SEPARATOR})
unset(ENV{PLXSIM_DEVICES})
execute_process(COMMAND id -u OUTPUT_VARIABLE self OUTPUT_STRIP_TRAILING_WHITESPACE)

macro(run_step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
endmacro()

function(fail what)
  message(FATAL_ERROR "${what}: exit ${rc}\nstdout:\n${out}\nstderr:\n${err}")
endfunction()

function(remove name)
  set(ENV{PLXSIM_SHARED} ${name})
  execute_process(COMMAND ${run} ${PROBE} remove ${name} OUTPUT_QUIET ERROR_QUIET)
endfunction()

# The error output of a process refused a segment of `owner` and `mode`,
# when the process is of user `user`.
function(refusal name owner mode user out)
  string(REPLACE "." "[.]" quoted "${name}")
  set(${out} "^plxsim: PLXSIM_SHARED=${quoted}: the shared memory /dev/shm/plxsim-${quoted} belongs to user ${owner}( [(][^)]*[)])? and has mode ${mode}: only a segment of this process's own user [(]user ${user}( [(][^)]*[)])?[)] with mode 0600 is used; the boards are this process's own\n$" PARENT_SCOPE)
endfunction()

# A write of OutputData by a process that must refuse the segment: it
# works, on boards of the process's own, and the segment's board has no
# word of it.
function(refused label name owner mode user)
  set(ENV{PLXSIM_SHARED} ${name})
  refusal(${name} ${owner} ${mode} ${user} expected)
  run_step(${ARGN} ${PROBE} write 0 0x18 7)
  if(NOT rc EQUAL 0 OR NOT err MATCHES "${expected}")
    fail("${label}: not refused as '${expected}'")
  endif()
  message(STATUS "${label}: refused")
endfunction()

function(mode_of name out)
  execute_process(COMMAND stat -c %a /dev/shm/plxsim-${name} OUTPUT_VARIABLE mode OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(${out} ${mode} PARENT_SCOPE)
endfunction()

if(PART STREQUAL "mode")
  set(name ${NAME}-mode)
  foreach(mode IN ITEMS 0644 0666 0660 0400 0700)
    remove(${name})
    run_step(${PROBE} write 0 0x40 0x1)
    if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
      fail("making ${name}")
    endif()
    execute_process(COMMAND chmod ${mode} /dev/shm/plxsim-${name} RESULT_VARIABLE rc)
    refused("a segment of mode ${mode}" ${name} ${self} ${mode} ${self})
    execute_process(COMMAND chmod 0600 /dev/shm/plxsim-${name})
    run_step(${POKE} peek ${name} device.output_written)
    if(NOT out STREQUAL "0\n")
      fail("the refused segment was written")
    endif()
  endforeach()
  # Made under a umask that takes the owner's bits: 0600 all the same, and
  # the next process uses it.
  remove(${name})
  run_step(sh -c "umask 0277 && exec \"$0\" write 0 0x40 0x5" ${PROBE})
  mode_of(${name} mode)
  if(NOT rc EQUAL 0 OR NOT mode STREQUAL "600")
    fail("made under umask 0277: mode ${mode}")
  endif()
  run_step(${PROBE} read 0 0x40)
  if(NOT rc EQUAL 0 OR NOT out STREQUAL "0x00000005\n" OR NOT err STREQUAL "")
    fail("the segment made under umask 0277")
  endif()
  message(STATUS "made under umask 0277: mode 0600, and used")
  remove(${name})
elseif(PART STREQUAL "users")
  if(NOT self EQUAL 0)
    message(STATUS "not root: the processes of other users are skipped")
    return()
  endif()
  find_program(SETPRIV setpriv REQUIRED)
  string(RANDOM LENGTH 4 ALPHABET 0123456789 suffix)
  math(EXPR other "50000 + ${suffix}")
  math(EXPR third "${other} + 1")
  # In a coverage build, the other users' processes cannot write the
  # profiling files, which are root's, and would say so on their error
  # output: each user's go to a folder of its own, dropped at the end.
  set(profiles /tmp/${NAME}-profiles)
  file(REMOVE_RECURSE ${profiles})
  file(MAKE_DIRECTORY ${profiles}/${other} ${profiles}/${third})
  execute_process(COMMAND chown ${other}:${other} ${profiles}/${other})
  execute_process(COMMAND chown ${third}:${third} ${profiles}/${third})
  set(as_other env GCOV_PREFIX=${profiles}/${other} ${SETPRIV} --reuid=${other} --regid=${other} --clear-groups)
  set(as_third env GCOV_PREFIX=${profiles}/${third} ${SETPRIV} --reuid=${third} --regid=${third} --clear-groups)

  # Root's own segment, given to another user: refused by root.
  set(name ${NAME}-given)
  remove(${name})
  run_step(${PROBE} write 0 0x40 0x1)
  execute_process(COMMAND chown ${other}:${other} /dev/shm/plxsim-${name})
  refused("root's segment given to user ${other}" ${name} ${other} 0600 0)
  remove(${name})

  # Another user makes a segment, writes a storage offset of 2^40 into it
  # and lets everyone write it: root and a third user refuse it, and
  # neither crashes.
  set(name ${NAME}-other)
  remove(${name})
  run_step(${as_other} ${PROBE} write 0 0x40 0x1)
  mode_of(${name} mode)
  if(NOT rc EQUAL 0 OR NOT err STREQUAL "" OR NOT mode STREQUAL "600")
    fail("user ${other} making ${name} (mode ${mode})")
  endif()
  refused("user ${other}'s segment, by root" ${name} ${other} 0600 0)
  refused("user ${other}'s segment, by user ${third}" ${name} ${other} 0600 ${third} ${as_third})
  run_step(${as_other} ${POKE} poke ${name} device.storage_offset 0x10000000000)
  run_step(${as_other} chmod 0666 /dev/shm/plxsim-${name})
  if(NOT rc EQUAL 0)
    fail("user ${other} letting everyone write ${name}")
  endif()
  refused("user ${other}'s segment of mode 0666, by root" ${name} ${other} 0666 0)
  refused("user ${other}'s segment of mode 0666, by user ${third}" ${name} ${other} 0666 ${third} ${as_third})
  remove(${name})

  # Root's segment, which another user may not open: the message still
  # says whose it is, and the other user has boards of its own.
  set(name ${NAME}-root)
  remove(${name})
  run_step(${PROBE} write 0 0x40 0x1)
  refused("root's segment, by user ${other}" ${name} 0 0600 ${other} ${as_other})
  remove(${name})
  file(REMOVE_RECURSE ${profiles})
elseif(PART STREQUAL "windows")
  if(NOT self EQUAL 0)
    message(STATUS "not root: the processes of other users are skipped")
    return()
  endif()
  set(name ${NAME}-windows)
  string(REPLACE "." "[.]" quoted "${name}")
  remove(${name})
  set(ENV{PLXSIM_SHARED} ${name})
  run_step(${run} ${PROBE} write 0 0x40 0x1)
  # In the user's temporary folder, where each version of wine puts it.
  file(GLOB file ${WINE_PREFIX}/drive_c/users/*/Temp/plxsim-${name}.shm
                 ${WINE_PREFIX}/drive_c/users/*/AppData/Local/Temp/plxsim-${name}.shm)
  list(LENGTH file found)
  if(NOT rc EQUAL 0 OR NOT found EQUAL 1)
    fail("making ${name}: ${found} files of it in ${WINE_PREFIX}")
  endif()
  execute_process(COMMAND chown 54321:54321 ${file})
  run_step(${run} ${PROBE} write 0 0x18 7)
  string(REPLACE "\r\n" "\n" err "${err}")
  if(NOT rc EQUAL 0 OR NOT err MATCHES "^plxsim: PLXSIM_SHARED=${quoted}: [^\n]*plxsim-${quoted}[.]shm belongs to S-1-5-[0-9-]+: only a segment of this process's own user [(]S-1-5-[0-9-]+[)] is used; the boards are this process's own\n$")
    fail("the file of another user: not refused")
  endif()
  message(STATUS "the segment's file given to another user: refused")
  execute_process(COMMAND chown 0:0 ${file})
  remove(${name})
else()
  message(FATAL_ERROR "PART is mode, users or windows")
endif()
