# Runs a command and checks its exit code, and optionally what it printed.
# Usage: cmake -DEXPECT=<code> [-DSTDOUT_MATCHES=<regex>] [-DSTDERR_MATCHES=<regex>]
#              -P expect_exit.cmake -- <command> [args...]
include(${CMAKE_CURRENT_LIST_DIR}/after_separator.cmake)
set(cmd ${AFTER_SEPARATOR})
execute_process(COMMAND ${cmd} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REPLACE "\r\n" "\n" out "${out}")
string(REPLACE "\r\n" "\n" err "${err}")
if(NOT "${rc}" STREQUAL "${EXPECT}")
  message(FATAL_ERROR "exit code ${rc}, expected ${EXPECT}\nstdout:\n${out}\nstderr:\n${err}")
endif()
if(DEFINED STDOUT_MATCHES AND NOT out MATCHES "${STDOUT_MATCHES}")
  message(FATAL_ERROR "stdout does not match '${STDOUT_MATCHES}':\n${out}")
endif()
if(DEFINED STDERR_MATCHES AND NOT err MATCHES "${STDERR_MATCHES}")
  message(FATAL_ERROR "stderr does not match '${STDERR_MATCHES}':\n${err}")
endif()
