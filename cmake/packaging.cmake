# What `cmake --install` adds to the headers, libraries and tool: a CMake
# package (find_package(talvex) under lib/cmake/talvex) and a pkg-config
# file (talvex.pc under lib/pkgconfig). Both can be moved with the prefix.
include(CMakePackageConfigHelpers)

set_target_properties(${TALVEX_LIBRARY_NAME} PROPERTIES EXPORT_NAME talvex)
if(TALVEX_HAVE_SIMULATOR)
  set_target_properties(${TALVEX_PLXAPI_NAME} PROPERTIES EXPORT_NAME plxsim)
endif()
if(TALVEX_HAVE_EVENTS_LIBRARY)
  set_target_properties(talvex_events PROPERTIES EXPORT_NAME events)
endif()

set(TALVEX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/talvex)
install(EXPORT talvexTargets NAMESPACE talvex:: DESTINATION ${TALVEX_CMAKE_DIR} COMPONENT development)
# The simulator's target comes with the simulator (talvexConfig.cmake takes
# it when it is there).
if(TALVEX_HAVE_SIMULATOR)
  install(EXPORT talvexPlxsimTargets NAMESPACE talvex:: DESTINATION ${TALVEX_CMAKE_DIR} COMPONENT plxsim)
endif()
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/talvexConfig.cmake.in
  ${PROJECT_BINARY_DIR}/packaging/talvexConfig.cmake INSTALL_DESTINATION ${TALVEX_CMAKE_DIR})
# Before 1.0 a minor version may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/packaging/talvexConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/packaging/talvexConfig.cmake
              ${PROJECT_BINARY_DIR}/packaging/talvexConfigVersion.cmake
        DESTINATION ${TALVEX_CMAKE_DIR} COMPONENT development)

# talvex.pc finds its prefix from where it lies.
set(TALVEX_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_DOCDIR}")
  message(FATAL_ERROR "talvex.pc needs CMAKE_INSTALL_LIBDIR, CMAKE_INSTALL_INCLUDEDIR and CMAKE_INSTALL_DOCDIR relative to the prefix")
endif()
file(RELATIVE_PATH TALVEX_PC_PREFIX /prefix/${TALVEX_PC_DIR} /prefix)
string(REGEX REPLACE "/$" "" TALVEX_PC_PREFIX "${TALVEX_PC_PREFIX}")
set(TALVEX_PC_EVENTS_LIBS "")
if(TALVEX_HAVE_EVENTS_LIBRARY)
  set(TALVEX_PC_EVENTS_LIBS " -ltalvex_events")
endif()
# The simulator's folder and link flags, for programs that run on it (tests
# on its control interface, or on the simulated boards alone). Off Windows
# the library's own link flags let the linker find the bridge library that
# libtalvex needs in the simulator's folder when that is installed
# (-rpath-link: at link time only, so that nothing runs on the simulator
# unasked); plxsim_libs keeps the simulator a direct dependency of the
# program even under --as-needed, and gives the program a run path to it.
set(TALVEX_PC_PLXSIM_LIBDIR "")
set(TALVEX_PC_PLXSIM_LIBS "")
set(TALVEX_PC_LINK_TIME "")
if(TALVEX_HAVE_SIMULATOR)
  set(TALVEX_PC_PLXSIM_LIBDIR "\${prefix}/${TALVEX_INSTALL_PLXSIMDIR}")
  if(WIN32)
    set(TALVEX_PC_PLXSIM_LIBS "-L\${plxsim_libdir} -l${TALVEX_PLXAPI_NAME}")
  else()
    set(TALVEX_PC_PLXSIM_LIBS "-L\${plxsim_libdir} -Wl,--push-state,--no-as-needed -l${TALVEX_PLXAPI_NAME} -Wl,--pop-state -Wl,-rpath,\${plxsim_libdir}")
    set(TALVEX_PC_LINK_TIME " -Wl,-rpath-link,\${plxsim_libdir}")
  endif()
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/talvex.pc.in ${PROJECT_BINARY_DIR}/packaging/talvex.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/talvex.pc DESTINATION ${TALVEX_PC_DIR} COMPONENT development)
include(TalvexCPack)
