/*
 * Opens, empties, trims and closes the output, choosing between a mapped regular file and a plain
 * stream. The handle, its kind and its ownership change together, so that close() can run at any
 * time, including from open() and the destructor.
 */
#include "output_file.h"

#include "os/output_file_os.h"
#include "this_process.h"

namespace talvex_platform {

OutputFile::~OutputFile() { close(); }

bool OutputFile::open(const std::string &path, std::string &error) {
    close();
    if (path.empty()) {
        const auto err = os::standard_error();
        if (!err) {
            error = "there is no standard error";
            return false;
        }
        handle_ = *err;
        owned_ = false;
        kind_ = Kind::stream;
        path_ = "the standard error";
        return true;
    }
    std::string name = path;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The name of our own (the second attempt) is made new, never one
        // that is there already.
        const os::OpenedOutput opened = os::open_output(name, attempt == 1);
        // If "trace.log" is busy and this is process 4321, the second attempt opens
        // "trace.log.4321". A busy result there is not retried again.
        if (opened.busy && attempt == 0) {
            name = path + "." + std::to_string(process_id());
            continue;
        }
        if (!opened.ok) {
            error = name + ": " + (opened.exists ? kOutputNameTaken : opened.error);
            return false;
        }
        handle_ = opened.handle;
        owned_ = true;
        path_ = name;
        if (!opened.regular) {
            kind_ = Kind::stream;
            return true;
        }
        std::string why;
        // Emptied only after open_output succeeded without reporting the file busy, so another
        // process's output is not cut.
        if (!os::resize(handle_, 0, why)) {
            error = name + ": " + why;
            os::close_handle(handle_);
            handle_ = -1;
            owned_ = false;
            return false;
        }
        kind_ = Kind::mapped;
        return true;
    }
    error = path + ": taken by another process";
    return false;
}

bool OutputFile::trim(std::uint64_t size) {
    std::string ignored;
    return os::resize(handle_, size, ignored);
}

void OutputFile::close() {
    // The standard error is borrowed and stays open. Resetting the fields makes a second close()
    // harmless.
    if (kind_ != Kind::closed && owned_) os::close_handle(handle_);
    kind_ = Kind::closed;
    handle_ = -1;
    owned_ = false;
}

}  // namespace talvex_platform
