# talvex panel: the tool's local web server on cpp-httplib, and its page
# (web/) with the plotting library uPlot, both embedded into the tool at
# build time, so that the panel needs no network when it runs. uPlot comes
# from the npm registry, as web/package-lock.json fixes it, installed by
# `npm ci` into the build tree when the tool is built.
#
# Included from tools/CMakeLists.txt once talvex_cli exists.

set(_panel ${CMAKE_CURRENT_LIST_DIR})
if(WIN32)
  set(_panel_default OFF)
else()
  set(_panel_default ON)
endif()
option(TALVEX_PANEL "Build talvex panel (needs cpp-httplib, and npm when the tool is built)" ${_panel_default})
if(WIN32 AND TALVEX_PANEL)
  message(FATAL_ERROR "talvex panel cannot be built for Windows: its web server, cpp-httplib, is not "
                      "available to this build. Configure with -DTALVEX_PANEL=OFF.")
endif()

# The platform layer that finds the loaded bridge library is built on every
# platform, the panel or not.
target_sources(talvex_cli PRIVATE ${_panel}/panel_command.cpp ${_panel}/bridge_module.cpp)
target_compile_definitions(talvex_cli PRIVATE "TALVEX_PANEL_BRIDGE_FILE=\"${TALVEX_PLXAPI_NAME}.dll\"")
target_link_libraries(talvex_cli PRIVATE ${CMAKE_DL_LIBS})
if(NOT TALVEX_PANEL)
  set_source_files_properties(${_panel}/panel_command.cpp PROPERTIES COMPILE_DEFINITIONS TALVEX_HAVE_PANEL=0)
  message(STATUS "talvex panel: left out of this build (talvex panel says so when it is run)")
  return()
endif()
set_source_files_properties(${_panel}/panel_command.cpp PROPERTIES COMPILE_DEFINITIONS TALVEX_HAVE_PANEL=1)

find_package(PkgConfig REQUIRED)
pkg_check_modules(TALVEX_HTTPLIB IMPORTED_TARGET GLOBAL cpp-httplib)
if(NOT TALVEX_HTTPLIB_FOUND)
  message(FATAL_ERROR "talvex panel needs cpp-httplib (Debian: apt-get install libcpp-httplib-dev), "
                      "or configure with -DTALVEX_PANEL=OFF")
endif()
find_program(TALVEX_NPM npm DOC "npm, to install the panel's plotting library when the tool is built")
if(NOT TALVEX_NPM)
  message(FATAL_ERROR "talvex panel needs npm when the tool is built, to install its plotting library "
                      "uPlot as ${_panel}/web/package-lock.json fixes it (Debian: apt-get install npm), "
                      "or configure with -DTALVEX_PANEL=OFF")
endif()

# uPlot, by npm ci from the committed package.json and package-lock.json.
# npm keeps the package's own file times, so a stamp tells the build that
# it is in.
set(_npm ${CMAKE_CURRENT_BINARY_DIR}/panel-web)
set(_uplot ${_npm}/node_modules/uplot)
file(MAKE_DIRECTORY ${_npm})
add_custom_command(
  OUTPUT ${_npm}/installed.stamp
  BYPRODUCTS ${_uplot}/dist/uPlot.iife.min.js ${_uplot}/dist/uPlot.min.css ${_uplot}/LICENSE
  COMMAND ${CMAKE_COMMAND} -E copy ${_panel}/web/package.json ${_panel}/web/package-lock.json ${_npm}
  COMMAND ${TALVEX_NPM} ci --ignore-scripts --no-audit --no-fund --prefer-offline --loglevel=error
  COMMAND ${CMAKE_COMMAND} -E touch ${_npm}/installed.stamp
  WORKING_DIRECTORY ${_npm}
  DEPENDS ${_panel}/web/package.json ${_panel}/web/package-lock.json
  COMMENT "Installing the panel's plotting library uPlot (npm ci)"
  VERBATIM)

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
set(_page_sources ${_panel}/web/index.html ${_panel}/web/panel.css ${_panel}/web/panel.js)
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/generated/panel_assets.cpp
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${_manifest}
          -DOUTPUT=${CMAKE_CURRENT_BINARY_DIR}/generated/panel_assets.cpp -P ${_panel}/embed.cmake
  DEPENDS ${_panel}/embed.cmake ${_manifest} ${_page_sources} ${_npm}/installed.stamp
  COMMENT "Embedding the panel's page into the tool"
  VERBATIM)

target_sources(talvex_cli PRIVATE
  ${_panel}/access.cpp
  ${_panel}/frames.cpp
  ${_panel}/panel.cpp
  ${_panel}/server.cpp
  ${CMAKE_CURRENT_BINARY_DIR}/generated/panel_assets.cpp)
target_include_directories(talvex_cli PRIVATE ${_panel})
target_link_libraries(talvex_cli PRIVATE PkgConfig::TALVEX_HTTPLIB talvex_platform_events)
