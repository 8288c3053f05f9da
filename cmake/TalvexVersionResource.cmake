# talvex_add_version_resource(TARGET DESCRIPTION)
# Gives a Windows DLL or program a version resource with the project's
# version (what Explorer's properties and installers show): FILEVERSION and
# PRODUCTVERSION, and the strings FileVersion, ProductVersion,
# FileDescription, InternalName and OriginalFilename. Elsewhere it does
# nothing.
function(talvex_add_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(TALVEX_RC_FILETYPE VFT_APP)
  else()
    set(TALVEX_RC_FILETYPE VFT_DLL)
  endif()
  set(TALVEX_RC_DESCRIPTION "${description}")
  set(TALVEX_RC_INTERNAL_NAME $<TARGET_FILE_BASE_NAME:${target}>)
  set(TALVEX_RC_FILE_NAME $<TARGET_FILE_NAME:${target}>)
  set(TALVEX_RC_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc.in @ONLY)
  # The file names are known at generation time.
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc
       INPUT ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc.in)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
endfunction()
