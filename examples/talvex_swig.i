/* A Python module made by SWIG from the public headers as they stand:
 * talvex.h with its records' talvex_records.h, the simulator's control
 * interface plxsim.h and the status names' talvex_status.h. The report
 * buffer of TALVEX_FindBoards comes back as a string, and each status
 * pointer as an in-out number. SWIG reads no
 * inline function of talvex_status.h: they are wrapped by their
 * declarations here, and the text of talvex_status_text comes back as a
 * string. */
%module talvex_swig
%{
#include "talvex_records.h"
#include "talvex.h"
#include "plxsim.h"
#include "talvex_status.h"
%}
%include <stdint.i>
%include <cstring.i>
%include <typemaps.i>
%cstring_bounded_output(char *report, TALVEX_REPORT_SIZE);
%apply int32_t *INOUT { int32_t *status };
%include "talvex_records.h"
%include "talvex.h"
%include "plxsim.h"
%include "talvex_status.h"

const char *talvex_status_name(int32_t status);
%cstring_bounded_output(char *text, TALVEX_STATUS_TEXT_SIZE);
%typemap(out) char *talvex_status_text "$result = SWIG_Py_Void();"
char *talvex_status_text(int32_t status, char *text);
