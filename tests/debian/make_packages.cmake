# Makes the Debian packages of the build in BUILD_DIR with cpack, into
# OUT/packages, and checks that there is one of each.
# Usage: cmake -DBUILD_DIR=... -DOUT=... -P make_packages.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${CMAKE_CPACK_COMMAND} --config ${BUILD_DIR}/CPackConfig.cmake -G DEB -B ${OUT}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack failed (exit ${rc}):\n${out}${err}")
endif()
file(GLOB debs ${OUT}/*.deb)
file(MAKE_DIRECTORY ${OUT}/packages)
file(COPY ${debs} DESTINATION ${OUT}/packages)
set(names "")
foreach(deb IN LISTS debs)
  get_filename_component(name ${deb} NAME)
  string(REGEX REPLACE "_.*" "" name ${name})
  list(APPEND names ${name})
endforeach()
list(SORT names)
if(NOT names STREQUAL "libtalvex-64-0;libtalvex-dev;libtalvex-events;talvex-plxsim;talvex-tools")
  message(FATAL_ERROR "cpack made the packages ${names}")
endif()
message(STATUS "made ${names}")
