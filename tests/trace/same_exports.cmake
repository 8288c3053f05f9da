# Fails unless the tracing library TRACER exports exactly what the simulator
# SIMULATOR exports: every operation and control function that a program
# may import from the bridge library, and nothing else.
# Usage: cmake -DTRACER=lib -DSIMULATOR=lib -DNM=nm -DOBJDUMP=objdump -P same_exports.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../support/binary_tables.cmake)
talvex_exported_names(${TRACER} tracer)
talvex_exported_names(${SIMULATOR} simulator)
list(SORT tracer)
list(SORT simulator)
if(NOT simulator)
  message(FATAL_ERROR "${SIMULATOR} exports nothing")
endif()
if(NOT tracer STREQUAL simulator)
  set(missing ${simulator})
  list(REMOVE_ITEM missing ${tracer})
  set(extra ${tracer})
  list(REMOVE_ITEM extra ${simulator})
  message(FATAL_ERROR "the tracing library does not export what the simulator does\n"
                      "  not passed on: ${missing}\n  not the simulator's: ${extra}")
endif()
list(LENGTH tracer n)
message(STATUS "${n} exports, the simulator's")
