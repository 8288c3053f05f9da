/*
 * Collects failures of standard output in two file-wide variables and turns the first into one
 * Failure at the end of the run.
 */
#include "output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "errors.h"

namespace talvex_tool {

namespace {

int first_error = 0;  // errno of the first failed write, 0 when none failed
bool failure_told = false;

void note_failure() {
    // A failed write may leave errno at 0; EIO then stands in, because 0 means that nothing
    // failed.
    if (first_error == 0) first_error = errno != 0 ? errno : EIO;
}

}  // namespace

void out(std::string_view text) {
    if (text.empty()) return;
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) note_failure();
}

void flush_out() {
    errno = 0;
    if (std::fflush(stdout) != 0) note_failure();
}

void output_failure_told() { failure_told = true; }

void finish_output() {
    if (failure_told) {
        first_error = 0;
        std::clearerr(stdout);
        return;
    }
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) note_failure();
    if (first_error == 0) return;
    const int error = first_error;
    // Cleared before the throw, so a later call reports new failures only.
    first_error = 0;
    std::clearerr(stdout);
    throw Failure(std::string("cannot write standard output: ") + std::strerror(error));
}

}  // namespace talvex_tool
