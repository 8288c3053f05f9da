# CLI11, the tool's command-line parser (header-only): the system's package in
# a native build. A cross build takes the host's headers too, but only them:
# the package's include directory is the host's /usr/include, whose C headers
# must not reach a Windows build, so the build tree gets a directory of its
# own that holds just CLI/.
include(TalvexDependencies)
if(NOT CMAKE_CROSSCOMPILING)
  talvex_find_package(CLI11 CONFIG DEBIAN libcli11-dev SET main)
  return()
endif()
if(TARGET CLI11::CLI11)
  return()
endif()

find_path(TALVEX_CLI11_INCLUDE_DIR CLI/CLI.hpp NO_CMAKE_FIND_ROOT_PATH
          DOC "Where the host's CLI11 headers are (the directory above CLI/)")
if(NOT TALVEX_CLI11_INCLUDE_DIR)
  message(FATAL_ERROR "No CLI11 headers (CLI/CLI.hpp) found. On Debian it is the package libcli11-dev: "
                      "apt-get install --no-install-recommends libcli11-dev, or bash scripts/setup.sh main.")
endif()
set(_cli11_dir ${PROJECT_BINARY_DIR}/cli11-include)
file(MAKE_DIRECTORY ${_cli11_dir})
file(CREATE_LINK ${TALVEX_CLI11_INCLUDE_DIR}/CLI ${_cli11_dir}/CLI SYMBOLIC)
add_library(CLI11::CLI11 INTERFACE IMPORTED)
set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_cli11_dir})
