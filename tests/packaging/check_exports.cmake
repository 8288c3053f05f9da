# Compares the names that a shared library exports (its dynamic symbols, or
# a DLL's export table) with the list of names in EXPORTS (lines starting
# with TALVEX_); fails on any difference.
# Usage: cmake -DLIBRARY=lib -DEXPORTS=exports.txt -DNM=nm -DOBJDUMP=objdump -P check_exports.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../support/binary_tables.cmake)
talvex_exported_names(${LIBRARY} actual)
file(STRINGS ${EXPORTS} expected REGEX "^TALVEX_")
list(SORT actual)
list(SORT expected)
if(NOT actual STREQUAL expected)
  set(extra ${actual})
  list(REMOVE_ITEM extra ${expected})
  set(missing ${expected})
  list(REMOVE_ITEM missing ${actual})
  message(FATAL_ERROR "exported symbols differ from ${EXPORTS}\n  not in the list: ${extra}\n  missing: ${missing}")
endif()
list(LENGTH actual n)
message(STATUS "${n} exports, as listed")
