// cpp-httplib, the panel's web server, for the panel and its tests. GCC 12
// warns, when it optimises with the sanitizers, of a member that may be
// used uninitialized inside <regex>, which httplib.h brings in: a false
// alarm in the standard library's own code, silenced here and nowhere else.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <functional>
#include <regex>

#include <httplib.h>
#if defined(__GNUC__) && !defined(__clang__)
#  pragma GCC diagnostic pop
#endif
