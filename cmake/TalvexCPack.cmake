# The packages users install, made by CPack from the install components:
#   Windows: the SDK, one zip per width (talvex-VERSION-win64.zip,
#            talvex-VERSION-win32.zip): everything but the Python package,
#            with README-Windows.txt;
#   Linux:   Debian packages, one per component, from a build configured with
#            TALVEX_DEBIAN_PACKAGES (see TalvexDebian.cmake).
# `cpack --preset windows-sdk-64` (-32) and `cpack --preset deb` make them.
set(CPACK_PACKAGE_NAME talvex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VENDOR "TALVEX project")
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_THREADS 1)

if(WIN32)
  # README-Windows.txt says what is true of this width.
  if(TALVEX_BITS EQUAL 64)
    set(TALVEX_MINGW_HOST x86_64-w64-mingw32)
    set(TALVEX_MINGW_TRIPLE x86_64-w64-windows-gnu)
    set(TALVEX_IMPORT_NAMES_NOTE "In the import library ${TALVEX_LIBRARY_NAME}.lib each C symbol is the DLL's
export of the same name: the C names of this width carry no leading
underscore.")
    set(TALVEX_EVENT_NOTE "A process stores its event handle in NotifyObject.Event as it is
(TALVEX_Register_Interrupt_Notify).")
  else()
    set(TALVEX_MINGW_HOST i686-w64-mingw32)
    set(TALVEX_MINGW_TRIPLE i686-w64-windows-gnu)
    set(TALVEX_IMPORT_NAMES_NOTE "In the import library ${TALVEX_LIBRARY_NAME}.lib each C symbol _NAME (the C
name with the leading underscore of this width's convention) imports the
DLL's export NAME.")
    set(TALVEX_EVENT_NOTE "A process stores its event handle in NotifyObject.Event widened with its
sign: (uint64_t)(int64_t)(intptr_t)handle.")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README-Windows.txt.in
                 ${PROJECT_BINARY_DIR}/packaging/README-Windows.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/README-Windows.txt DESTINATION . COMPONENT sdk
          EXCLUDE_FROM_ALL)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME talvex-${PROJECT_VERSION}-win${TALVEX_BITS})
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENTS_ALL library development tool plxsim sdk)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  # The DLLs and talvex.exe as a user receives them: without debug symbols
  # (a RelWithDebInfo talvex.exe is tens of megabytes).
  set(CPACK_STRIP_FILES ON)
  include(CPack)
elseif(TALVEX_DEBIAN_PACKAGES)
  include(TalvexDebian)
  include(CPack)
endif()
