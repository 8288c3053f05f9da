// What OutputFile (output_file.cpp) asks of each system: its files opened,
// sized and closed by their handles (a file descriptor, or a HANDLE).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace talvex_platform::os {

// One attempt at opening a file for the output.
struct OpenedOutput {
    std::intptr_t handle = -1;
    bool ok = false;
    bool regular = false;  // a regular file on disk: mapped, and this process its only writer
    bool busy = false;     // a regular file that another process is writing
    bool exists = false;   // new_only, and the name is taken
    std::string error;     // the system's reason when not ok
};
// Opens `name` for reading and writing, made when it is missing (only made,
// never opened, with `new_only`), without emptying it. A regular file is
// the caller's alone: one that another process writes is busy, and closed.
OpenedOutput open_output(const std::string &name, bool new_only);

// The standard error's handle; none when the process has none.
std::optional<std::intptr_t> standard_error();

// Sets the file's size; false with the system's reason otherwise.
bool resize(std::intptr_t handle, std::uint64_t size, std::string &error);

void close_handle(std::intptr_t handle);

}  // namespace talvex_platform::os
