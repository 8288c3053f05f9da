# talvex_install_manual_page(PAGE SECTION COMPONENT): installs the manual
# page PAGE (a file of the source or the build tree; a build-tree file must
# be made in the same directory) into man/manSECTION with the component. A
# build for the Debian packages installs it compressed with gzip -9n, as
# Debian's policy asks; any other build as it is.
include_guard(GLOBAL)

function(talvex_install_manual_page page section component)
  if(NOT TALVEX_DEBIAN_PACKAGES)
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
    return()
  endif()
  find_program(TALVEX_GZIP gzip REQUIRED)
  get_filename_component(name ${page} NAME)
  set(copy ${CMAKE_CURRENT_BINARY_DIR}/manual-pages/${name})
  add_custom_command(OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${page} ${copy}
    COMMAND ${TALVEX_GZIP} -9nf ${copy}
    DEPENDS ${page}
    COMMENT "${name}.gz" VERBATIM)
  string(MAKE_C_IDENTIFIER "${name}" target)
  add_custom_target(talvex_manual_page_${target} ALL DEPENDS ${copy}.gz)
  install(FILES ${copy}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
endfunction()

# talvex_install_manual_page_folder(DIR SECTION COMPONENT DEPENDS_ON): installs
# every page DIR/*.SECTION, a folder that a command of the build makes (the
# OUTPUT DEPENDS_ON stands for it), into man/manSECTION with the component;
# compressed for the Debian packages, as above.
function(talvex_install_manual_page_folder dir section component depends_on)
  if(NOT TALVEX_DEBIAN_PACKAGES)
    install(DIRECTORY ${dir}/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component}
            FILES_MATCHING PATTERN "*.${section}")
    return()
  endif()
  find_program(TALVEX_GZIP gzip REQUIRED)
  set(compressed ${dir}-gz)
  add_custom_command(OUTPUT ${compressed}.stamp
    COMMAND ${CMAKE_COMMAND} -DFROM=${dir} -DTO=${compressed} -DSECTION=${section} -DGZIP=${TALVEX_GZIP}
            -P ${PROJECT_SOURCE_DIR}/cmake/compress_manual_pages.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${compressed}.stamp
    DEPENDS ${depends_on} ${PROJECT_SOURCE_DIR}/cmake/compress_manual_pages.cmake
    COMMENT "Compressing the manual pages of ${dir}" VERBATIM)
  string(MAKE_C_IDENTIFIER "${dir}" target)
  add_custom_target(talvex_manual_pages_${target} ALL DEPENDS ${compressed}.stamp)
  install(DIRECTORY ${compressed}/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component}
          FILES_MATCHING PATTERN "*.${section}.gz")
endfunction()
