# Debian packages, one per install component, made by CPack from a build
# configured for them (the `deb` preset: prefix /usr, no run paths):
#   libtalvex-64-0   the library (libtalvex_64.so.0)
#   libtalvex-events the event layer (libtalvex_events.so)
#   talvex-plxsim    the simulated bridge API, in /usr/lib/<triplet>/talvex/plxsim,
#                    a folder that the dynamic loader never searches by itself,
#                    and plxsim-run, which runs a program on it;
#                    it Provides talvex-bridge-api
#   talvex-tools     the talvex tool, its manual page and bash completion
#                    (it Recommends bash-completion, which loads that)
#   libtalvex-dev    the headers, the link name, the CMake package, talvex.pc,
#                    the manual pages of the functions (man 3), the HTML
#                    reference, the documents and the examples
#   talvex-tango     TalvexServer, the Tango device server, its manual page and
#                    systemd unit (where libtango was found)
# The library and the tool need a bridge API library: "talvex-plxsim |
# talvex-bridge-api", so that a machine with boards takes the vendor's
# library (installed where the loader finds it, packaged as one that Provides
# talvex-bridge-api) instead of the simulator, which stays out of every
# search path. The dependencies on the system's libraries come from
# dpkg-shlibdeps, run on the built files when cpack runs.
set(TALVEX_DEB_RELEASE 1)
set(TALVEX_DEB_VERSION ${PROJECT_VERSION}-${TALVEX_DEB_RELEASE})
set(TALVEX_DEB_BRIDGE talvex-bridge-api)

set(CPACK_GENERATOR DEB)
# Each package's description below is whole, its first line the synopsis:
# with the project's summary empty, CPack puts nothing in front of it, and it
# starts each further line with the space that Debian's format asks (an empty
# line becomes " .").
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL library events plxsim tool development)
# talvex-tango, where the build has the Tango device server.
set(_talvex_deb_components library events plxsim tool development)
if(TALVEX_HAVE_TANGO)
  list(APPEND CPACK_COMPONENTS_ALL tango)
  list(APPEND _talvex_deb_components tango)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TALVEX_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "TALVEX developers <talvex@example.org>")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://talvex.example.org/")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})

set(_same "(= ${TALVEX_DEB_VERSION})")
set(_bridge "talvex-plxsim ${_same} | ${TALVEX_DEB_BRIDGE}")

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libtalvex-64-0)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS "libtalvex-events ${_same}, ${_bridge}")
set(CPACK_COMPONENT_LIBRARY_DESCRIPTION "TALVEX PCI I/O board access library
The user-mode access library for the TALVEX PCI I/O board (${TALVEX_LIBRARY_NAME}),
with a plain C interface: discovery, registers, board control,
autocalibration, interrupts with event notification and DMA transfers.
It drives the boards through the bridge vendor's API library
(${TALVEX_PLXAPI_NAME}), or through the simulator of talvex-plxsim.")

set(CPACK_DEBIAN_EVENTS_PACKAGE_NAME libtalvex-events)
set(CPACK_DEBIAN_EVENTS_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_EVENTS_DESCRIPTION "TALVEX event layer
The operating-system events through which the TALVEX access library and
its bridge API signal interrupts to applications, with the interface of
the Windows kernel's event functions.")

set(CPACK_DEBIAN_PLXSIM_PACKAGE_NAME talvex-plxsim)
set(CPACK_DEBIAN_PLXSIM_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PLXSIM_PACKAGE_DEPENDS "libtalvex-events ${_same}")
set(CPACK_DEBIAN_PLXSIM_PACKAGE_PROVIDES ${TALVEX_DEB_BRIDGE})
set(CPACK_COMPONENT_PLXSIM_DESCRIPTION "TALVEX simulated bridge API, for machines without boards
A simulated ${TALVEX_PLXAPI_NAME} with simulated TALVEX boards behind it,
to run and test applications of the TALVEX access library without
hardware, and its control interface (plxsim.h, with the bridge's list of
operations, talvex_bridge_operations.h).

It lies in ${CMAKE_INSTALL_PREFIX}/${TALVEX_INSTALL_PLXSIMDIR}, which the
dynamic loader does not search, so that it is never found in place of
the vendor's library: a program runs on it through plxsim-run, as in
\"plxsim-run talvex scan\", or with
LD_LIBRARY_PATH=${CMAKE_INSTALL_PREFIX}/${TALVEX_INSTALL_PLXSIMDIR}.")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME talvex-tools)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "libtalvex-64-0 ${_same}, ${_bridge}")
# Its completion is a file that bash-completion loads; without it, nothing does.
set(CPACK_DEBIAN_TOOL_PACKAGE_RECOMMENDS "bash-completion")
set(CPACK_COMPONENT_TOOL_DESCRIPTION "TALVEX PCI I/O board command-line tool
The talvex tool: finds the boards, reads and writes registers, calibrates,
captures and sends words by DMA, and measures the library against the
bridge API; with its manual page and bash completion.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libtalvex-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libtalvex-64-0 ${_same}, libtalvex-events ${_same}")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "TALVEX access library: development files
The headers (talvex.h, talvex_records.h, talvex_status.h, talvex.hpp,
talvex_events.h), the link names, the CMake package (find_package(talvex)),
talvex.pc for pkg-config, a manual page for every function (man 3
TALVEX_FindBoards), the HTML reference, the documents and the examples.")

set(CPACK_DEBIAN_TANGO_PACKAGE_NAME talvex-tango)
set(CPACK_DEBIAN_TANGO_PACKAGE_SECTION science)
set(CPACK_DEBIAN_TANGO_PACKAGE_DEPENDS "libtalvex-64-0 ${_same}, libtalvex-events ${_same}, ${_bridge}")
set(CPACK_COMPONENT_TANGO_DESCRIPTION "TALVEX PCI I/O boards served to a Tango control system
TalvexServer, a Tango device server of class TalvexBoard: one device per
TALVEX board of the machine, with its registers, modes, calibration,
interrupt counts and DMA stream as attributes, commands and events, so
that every client of the lab reaches the boards by name; with its manual
page and a systemd unit per server instance (talvex-tango@.service).")

# Shared-library control files: shlibs (for libtalvex_64.so.0), and the
# ldconfig trigger beside the maintainer scripts that CPack writes.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/triggers)
set(CPACK_DEBIAN_EVENTS_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/triggers)

# Each package's copyright and changelog.
string(TIMESTAMP TALVEX_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog.Debian @ONLY)
find_program(TALVEX_GZIP gzip REQUIRED)
execute_process(COMMAND ${TALVEX_GZIP} -9nkf ${PROJECT_BINARY_DIR}/packaging/changelog.Debian RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "gzip of the Debian changelog failed")
endif()
foreach(_component IN LISTS _talvex_deb_components)
  string(TOUPPER ${_component} _upper)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${_upper}_PACKAGE_NAME}
          COMPONENT ${_component} EXCLUDE_FROM_ALL)
endforeach()

# The HTML reference of libtalvex-dev, registered with doc-base.
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/doc-base.in ${PROJECT_BINARY_DIR}/packaging/libtalvex-dev.doc-base
               @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/libtalvex-dev.doc-base DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc-base
        RENAME libtalvex-dev COMPONENT development EXCLUDE_FROM_ALL)

# The system's libraries that each package's binaries need, found by
# dpkg-shlibdeps when cpack runs (the project's own come from the lines above).
find_program(TALVEX_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(NOT TALVEX_DPKG_SHLIBDEPS)
  message(FATAL_ERROR "the Debian packages take their dependencies from dpkg-shlibdeps, which was not found. On Debian "
                      "it is in the package dpkg-dev: apt-get install --no-install-recommends dpkg-dev, or bash scripts/setup.sh tests.")
endif()
set(TALVEX_DEB_BINARIES
  "LIBRARY=$<TARGET_FILE:${TALVEX_LIBRARY_NAME}>"
  "EVENTS=$<TARGET_FILE:talvex_events>"
  "PLXSIM=$<TARGET_FILE:${TALVEX_PLXAPI_NAME}>"
  "TOOL=$<TARGET_FILE:talvex_tool>")
if(TALVEX_HAVE_TANGO)
  list(APPEND TALVEX_DEB_BINARIES "TANGO=$<TARGET_FILE:TalvexServer>")
endif()
list(JOIN TALVEX_DEB_BINARIES "\n" _binaries)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/packaging/deb-binaries.txt CONTENT "${_binaries}\n")
set(TALVEX_DEB_BINARIES_FILE ${PROJECT_BINARY_DIR}/packaging/deb-binaries.txt)
configure_file(${PROJECT_SOURCE_DIR}/cmake/TalvexDebianDepends.cmake.in
               ${PROJECT_BINARY_DIR}/packaging/TalvexDebianDepends.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/packaging/TalvexDebianDepends.cmake)
