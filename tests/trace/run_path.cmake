# Fails unless each ELF file FILES (comma-separated) names its library
# directories as a RUNPATH and has no RPATH: LD_LIBRARY_PATH, where talvex
# trace puts the tracing library, is searched before a RUNPATH but after an
# RPATH.
# Usage: cmake -DFILES=a,b -DOBJDUMP=objdump -P run_path.cmake
string(REPLACE "," ";" files "${FILES}")
foreach(file IN LISTS files)
  execute_process(COMMAND ${OBJDUMP} -p ${file} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "objdump -p ${file} failed")
  endif()
  if(dynamic MATCHES "\n *RPATH ")
    message(FATAL_ERROR "${file} has an RPATH, which comes before LD_LIBRARY_PATH")
  endif()
  if(NOT dynamic MATCHES "\n *RUNPATH ")
    message(FATAL_ERROR "${file} has no RUNPATH")
  endif()
  message(STATUS "${file}: RUNPATH, no RPATH")
endforeach()
