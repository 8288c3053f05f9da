# Compiles each public C header alone in every language standard from C89
# and C++98 up, with -Wall -Wextra -pedantic -Werror, with each compiler
# given, straight from the include folder (no target's usage requirements,
# so C++98 is C++98); talvex_status.h also in use, its table and its inline
# functions, and talvex.h's named constants and version macros; and checks that where the standard has a static assertion (C11,
# C++11 and later) the header checks the records' layouts: a probe that
# shrinks uint64_t must then fail on "HostBuffer is 32 bytes".
# Usage: cmake -DHEADERS=a.h;b.h -DINCLUDE_DIRS=dir;dir -DWORK=... -DC_COMPILERS=cc;clang
#              -DCXX_COMPILERS=c++;clang++ -P check_standards.cmake
cmake_minimum_required(VERSION 3.25)
set(c_standards c89 c99 c11 c17 c2x)
set(cxx_standards c++98 c++03 c++11 c++14 c++17 c++20)
set(checking_standards c11 c17 c2x c++11 c++14 c++17 c++20)
list(TRANSFORM INCLUDE_DIRS PREPEND -I OUTPUT_VARIABLE include_flags)
set(flags -Wall -Wextra -pedantic -Werror -fsyntax-only ${include_flags})

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(failures "")
set(compiled 0)

function(compile compiler standard source expect_ok)
  execute_process(COMMAND ${compiler} -std=${standard} ${flags} ${source}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  get_filename_component(name ${source} NAME)
  if(expect_ok AND NOT rc EQUAL 0)
    set(failures "${failures}\n${compiler} -std=${standard} ${name}:\n${out}${err}" PARENT_SCOPE)
  elseif(NOT expect_ok AND (rc EQUAL 0 OR NOT err MATCHES "HostBuffer is 32 bytes"))
    set(failures "${failures}\n${compiler} -std=${standard} ${name}: no layout check fired (exit ${rc})\n${err}"
        PARENT_SCOPE)
  endif()
endfunction()

# The probe compiles with each compiler in each standard of the language.
# A macro, so that it counts in the caller's `compiled` and `failures`.
macro(compile_everywhere probe_file)
  foreach(compiler IN LISTS compilers)
    foreach(standard IN LISTS standards)
      compile(${compiler} ${standard} ${probe_file} TRUE)
      math(EXPR compiled "${compiled} + 1")
    endforeach()
  endforeach()
endmacro()

foreach(language C CXX)
  if(language STREQUAL "C")
    set(extension c)
    set(standards ${c_standards})
    set(compilers ${C_COMPILERS})
  else()
    set(extension cpp)
    set(standards ${cxx_standards})
    set(compilers ${CXX_COMPILERS})
  endif()
  foreach(header IN LISTS HEADERS)
    get_filename_component(stem ${header} NAME_WE)
    set(probe ${WORK}/${stem}.${extension})
    file(WRITE ${probe} "#include <${header}>\nint ${stem}_probe;\n")
    compile_everywhere(${probe})
  endforeach()
  # The status names as a program uses them: the table in every standard,
  # the inline functions where the header defines them (C99 and later, C++).
  if("talvex_status.h" IN_LIST HEADERS)
    set(probe ${WORK}/status_use.${extension})
    file(WRITE ${probe} [=[
#include <talvex_status.h>
#define TALVEX_PROBE_ROW(value, macro, name) {value, name},
struct talvex_probe_row {
    unsigned long value;
    const char *name;
};
extern const struct talvex_probe_row talvex_probe_rows[];
const struct talvex_probe_row talvex_probe_rows[] = {TALVEX_STATUS_NAMES(TALVEX_PROBE_ROW)};
int talvex_probe_count = sizeof talvex_probe_rows / sizeof talvex_probe_rows[0];
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
const char *talvex_probe(char *text);
const char *talvex_probe(char *text) {
    const char *name = talvex_status_name((int32_t)talvex_probe_rows[0].value);
    return name != 0 ? talvex_status_text(0x213, text) : text;
}
#endif
]=])
    compile_everywhere(${probe})
  endif()
  # The named constants and the version macros as a program uses them: in
  # constant expressions (a switch, the preprocessor) in every standard.
  if("talvex.h" IN_LIST HEADERS)
    set(probe ${WORK}/constants_use.${extension})
    file(WRITE ${probe} [=[
#include <talvex.h>
#if !defined(TALVEX_VERSION) || TALVEX_VERSION != TALVEX_VERSION_MAJOR * 10000 + TALVEX_VERSION_MINOR * 100 + TALVEX_VERSION_PATCH
#error "TALVEX_VERSION is not MAJOR * 10000 + MINOR * 100 + PATCH"
#endif
int talvex_probe_source(int32_t source);
int talvex_probe_source(int32_t source) {
    switch (source) {
    case TALVEX_INTERRUPT_LOCAL: return TALVEX_NOTIFY_LOCAL;
    case TALVEX_INTERRUPT_DMA: return TALVEX_NOTIFY_DMA;
    default: return TALVEX_DMA_CHANNEL_0 + TALVEX_DMA_CHANNEL_1;
    }
}
int32_t talvex_probe_selection = TALVEX_LOCAL_FIELD(0, 1) | TALVEX_LOCAL_FIELD(2, 7);
const char *talvex_probe_version = TALVEX_VERSION_STRING;
]=])
    compile_everywhere(${probe})
  endif()
  # A record of another size than the bridge API's must not compile where
  # the standard can say so.
  set(probe ${WORK}/shrunk_record.${extension})
  file(WRITE ${probe} "#include <stdint.h>\n#define uint64_t uint32_t\n#include <talvex.h>\n")
  foreach(compiler IN LISTS compilers)
    foreach(standard IN LISTS standards)
      if(standard IN_LIST checking_standards)
        compile(${compiler} ${standard} ${probe} FALSE)
      endif()
    endforeach()
  endforeach()
endforeach()

if(failures)
  message(FATAL_ERROR "headers that do not compile as they should:${failures}")
endif()
list(JOIN C_COMPILERS ", " c_list)
list(JOIN CXX_COMPILERS ", " cxx_list)
message(STATUS "${compiled} header compilations clean (${c_list}; ${cxx_list})")
file(REMOVE_RECURSE ${WORK})
