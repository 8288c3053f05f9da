/* A Python module made by SWIG from the public headers as they stand:
 * talvex.h and the simulator's control interface plxsim.h. The report
 * buffer of TALVEX_FindBoards comes back as a string, and each status
 * pointer as an in-out number. */
%module talvex_swig
%{
#include "talvex.h"
#include "plxsim.h"
%}
%include <stdint.i>
%include <cstring.i>
%include <typemaps.i>
%cstring_bounded_output(char *report, TALVEX_REPORT_SIZE);
%apply int32_t *INOUT { int32_t *status };
%include "talvex.h"
%include "plxsim.h"
