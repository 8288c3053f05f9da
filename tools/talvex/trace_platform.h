// What `talvex trace` asks of the operating system, in this one place:
// where the tool and its bridge library lie, the library search of a
// program, running a program and waiting for it, and taking a half-written
// file away when the tool is interrupted.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace talvex_tool::trace_platform {

// The tool's own executable.
std::filesystem::path executable();

// The bridge library that this process loaded (the one the library and the
// tool call), by its path; none when it cannot be told.
std::optional<std::filesystem::path> loaded_bridge_library();

// The environment variable that lists where a program's libraries are
// looked for before its own places (LD_LIBRARY_PATH; on Windows PATH, which
// comes after the program's own directory), and the separator of its list.
const char *library_search_variable();
char library_search_separator();
// Whether a library beside the program is found before any in that list
// (Windows).
bool program_directory_first();

std::optional<std::string> environment(const char *name);
void set_environment(const char *name, const std::string &value);

// The program that `name` starts, looked for as the system does (PATH);
// none when there is none.
std::optional<std::filesystem::path> find_program(const std::string &name);

// How a program run ended.
struct ProgramEnd {
    bool started = false;
    int status = 0;      // its exit status, or 128 + N when signal N ended it
    std::string error;   // why it did not start
    bool not_found = false;
};

// Runs `argv` (argv[0] resolved with find_program) with this process's
// environment and standard streams, and waits for it. Meanwhile an
// interrupt from the terminal goes to the program alone, and a request to
// end the tool is passed on to it.
ProgramEnd run_program(const std::filesystem::path &program, const std::vector<std::string> &argv);

// std::fopen of a path in the system's own encoding of names.
std::FILE *open_file(const std::filesystem::path &path, const char *mode);

// Until keep_on_interrupt(), an interrupt or an end request removes `file`
// before the tool ends by it.
void remove_on_interrupt(const std::filesystem::path &file);
void keep_on_interrupt();

}  // namespace talvex_tool::trace_platform
