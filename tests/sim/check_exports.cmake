# Fails when the shared library LIBRARY exports a name that is not a bridge
# API operation (PlxPci_, ZK_) or a PlxSim_ control function.
# Usage: cmake -DLIBRARY=lib -DNM=nm -DOBJDUMP=objdump -P check_exports.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../support/binary_tables.cmake)
talvex_exported_names(${LIBRARY} exported)
set(foreign "")
foreach(name IN LISTS exported)
  if(NOT name MATCHES "^(PlxPci_|ZK_|PlxSim_)[A-Za-z]+$")
    list(APPEND foreign ${name})
  endif()
endforeach()
if(foreign)
  message(FATAL_ERROR "${LIBRARY} exports more than the API and the control functions: ${foreign}")
endif()
if(NOT exported)
  message(FATAL_ERROR "${LIBRARY} exports nothing")
endif()
list(LENGTH exported n)
message(STATUS "${n} exports, all of the API or the control functions")
