# Copies the manual pages FROM/*.SECTION into the folder TO, each compressed
# with gzip -9n (no name or time stamp, as Debian's policy asks), and
# nothing else: pages that are no longer made leave with the folder.
# Usage: cmake -DFROM=... -DTO=... -DSECTION=3 -DGZIP=gzip -P compress_manual_pages.cmake
file(REMOVE_RECURSE ${TO})
file(MAKE_DIRECTORY ${TO})
file(GLOB pages ${FROM}/*.${SECTION})
foreach(page IN LISTS pages)
  get_filename_component(name ${page} NAME)
  file(COPY_FILE ${page} ${TO}/${name})
  execute_process(COMMAND ${GZIP} -9nf ${TO}/${name} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip ${TO}/${name} failed")
  endif()
endforeach()
