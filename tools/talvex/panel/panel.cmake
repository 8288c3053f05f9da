# talvex panel: the tool's local web server on cpp-httplib, and its page
# (web/) with the plotting library uPlot, both embedded into the tool at
# build time, so that the panel needs no network when it runs. uPlot comes
# from the npm registry, as web/package-lock.json fixes it: scripts/setup.sh
# main installs it into web/node_modules (npm ci), and the build takes it
# from there.
#
# Included from tools/CMakeLists.txt once talvex_cli exists; the subcommand
# itself is commands/panel.cpp, over serve.h.

set(_panel ${CMAKE_CURRENT_LIST_DIR})
if(WIN32)
  set(_panel_default OFF)
else()
  set(_panel_default ON)
endif()
option(TALVEX_PANEL "Build talvex panel (needs cpp-httplib, and uPlot installed by scripts/setup.sh main)"
       ${_panel_default})
if(WIN32 AND TALVEX_PANEL)
  message(FATAL_ERROR "talvex panel cannot be built for Windows: its web server, cpp-httplib, is not "
                      "available to this build. Configure with -DTALVEX_PANEL=OFF.")
endif()
if(NOT TALVEX_PANEL)
  target_sources(talvex_cli PRIVATE ${_panel}/without_panel.cpp)
  message(STATUS "talvex panel: left out of this build (talvex panel says so when it is run)")
  return()
endif()

find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(TALVEX_HTTPLIB QUIET IMPORTED_TARGET GLOBAL cpp-httplib)
endif()
if(NOT TALVEX_HTTPLIB_FOUND)
  message(FATAL_ERROR "cpp-httplib, the web server of talvex panel, was not found through pkg-config. On Debian "
                      "it is the package libcpp-httplib-dev (with pkg-config): apt-get install "
                      "--no-install-recommends libcpp-httplib-dev pkg-config, or bash scripts/setup.sh main, which "
                      "installs what the project needs; or configure with -DTALVEX_PANEL=OFF.")
endif()

# uPlot as npm ci installed it, checked against the lock file's version.
set(TALVEX_PANEL_NODE_MODULES ${_panel}/web/node_modules CACHE PATH
    "Where npm ci installed the panel's web/package-lock.json (scripts/setup.sh main does)")
set(_uplot ${TALVEX_PANEL_NODE_MODULES}/uplot)
file(READ ${_panel}/web/package-lock.json _lock)
string(JSON _uplot_locked GET "${_lock}" packages node_modules/uplot version)
set(_uplot_installed "")
if(EXISTS ${_uplot}/package.json)
  file(READ ${_uplot}/package.json _uplot_package)
  string(JSON _uplot_installed ERROR_VARIABLE _ignored GET "${_uplot_package}" version)
endif()
if(NOT _uplot_installed STREQUAL _uplot_locked)
  if(_uplot_installed STREQUAL "")
    set(_uplot_found "is not installed in ${TALVEX_PANEL_NODE_MODULES}")
  else()
    set(_uplot_found "in ${TALVEX_PANEL_NODE_MODULES} is version ${_uplot_installed}")
  endif()
  message(FATAL_ERROR "uPlot ${_uplot_locked}, the plotting library of talvex panel, ${_uplot_found}. "
                      "bash scripts/setup.sh main installs it (npm ci in ${_panel}/web, from its "
                      "package-lock.json), with npm; or configure with -DTALVEX_PANEL=OFF.")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${_panel}/web/package-lock.json ${_uplot}/package.json)

# The page's files, each as "address|content type|file".
set(_page_files
  "/|text/html|${_panel}/web/index.html"
  "/panel.css|text/css|${_panel}/web/panel.css"
  "/panel.js|text/javascript|${_panel}/web/panel.js"
  "/vendor/uPlot.min.css|text/css|${_uplot}/dist/uPlot.min.css"
  "/vendor/uPlot.iife.min.js|text/javascript|${_uplot}/dist/uPlot.iife.min.js"
  "/vendor/uPlot.LICENSE.txt|text/plain|${_uplot}/LICENSE")
set(_manifest ${CMAKE_CURRENT_BINARY_DIR}/panel_assets.txt)
list(JOIN _page_files "\n" _manifest_text)
file(CONFIGURE OUTPUT ${_manifest} CONTENT "${_manifest_text}\n")
set(_page_sources "")
foreach(_entry IN LISTS _page_files)
  string(REGEX REPLACE "^[^|]*\\|[^|]*\\|" "" _file "${_entry}")
  list(APPEND _page_sources ${_file})
endforeach()
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/generated/panel_assets.cpp
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${_manifest}
          -DOUTPUT=${CMAKE_CURRENT_BINARY_DIR}/generated/panel_assets.cpp -P ${_panel}/embed.cmake
  DEPENDS ${_panel}/embed.cmake ${_manifest} ${_page_sources}
  COMMENT "Embedding the panel's page into the tool"
  VERBATIM)

target_sources(talvex_cli PRIVATE
  ${_panel}/serve.cpp
  ${_panel}/access.cpp
  ${_panel}/frames.cpp
  ${_panel}/bridge_module.cpp
  ${_panel}/call_log.cpp
  ${_panel}/board_access.cpp
  ${_panel}/notifications.cpp
  ${_panel}/streams.cpp
  ${_panel}/scope.cpp
  ${_panel}/recordings.cpp
  ${_panel}/output_port.cpp
  ${_panel}/page_json.cpp
  ${_panel}/panel.cpp
  ${_panel}/live_view.cpp
  ${_panel}/parameters.cpp
  ${_panel}/http_text.cpp
  ${_panel}/event_streams.cpp
  ${_panel}/front.cpp
  ${_panel}/server.cpp
  ${CMAKE_CURRENT_BINARY_DIR}/generated/panel_assets.cpp)
target_include_directories(talvex_cli PRIVATE ${_panel})
target_link_libraries(talvex_cli PRIVATE PkgConfig::TALVEX_HTTPLIB talvex_platform_events)
