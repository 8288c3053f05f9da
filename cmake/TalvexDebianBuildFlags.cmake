# The build flags of a Debian package, from dpkg-buildflags with every
# hardening feature (DEB_BUILD_MAINT_OPTIONS=hardening=+all): the stack
# protector, format checks, _FORTIFY_SOURCE, PIE, and read-only relocations
# bound at load time (relro, now). Added to the compile and link flags of
# the build for the Debian packages, before any target is made; an explicit
# DEB_BUILD_MAINT_OPTIONS of the caller's wins.
include_guard(GLOBAL)
find_program(TALVEX_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT TALVEX_DPKG_BUILDFLAGS)
  message(FATAL_ERROR "the Debian packages are built with the flags of dpkg-buildflags, which was not found. On "
                      "Debian it is in the package dpkg-dev: apt-get install --no-install-recommends dpkg-dev, or "
                      "bash scripts/setup.sh tests.")
endif()
if(DEFINED ENV{DEB_BUILD_MAINT_OPTIONS})
  set(_options "$ENV{DEB_BUILD_MAINT_OPTIONS}")
else()
  set(_options "hardening=+all")
endif()
foreach(_kind CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=${_options}
                          ${TALVEX_DPKG_BUILDFLAGS} --get ${_kind}
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE _flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${_kind} failed")
  endif()
  set(TALVEX_DEB_${_kind} "${_flags}")
endforeach()
string(APPEND CMAKE_C_FLAGS " ${TALVEX_DEB_CPPFLAGS} ${TALVEX_DEB_CFLAGS}")
string(APPEND CMAKE_CXX_FLAGS " ${TALVEX_DEB_CPPFLAGS} ${TALVEX_DEB_CXXFLAGS}")
foreach(_kind EXE SHARED MODULE)
  string(APPEND CMAKE_${_kind}_LINKER_FLAGS " ${TALVEX_DEB_LDFLAGS}")
endforeach()
message(STATUS "Debian build flags (${_options}): ${TALVEX_DEB_CPPFLAGS} ${TALVEX_DEB_CXXFLAGS} ${TALVEX_DEB_LDFLAGS}")
