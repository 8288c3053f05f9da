// What the tool needs of the operating system beyond the standard library,
// in this one place: terminals, the kind of a file, creating and syncing
// files, SIGINT and SIGTERM, which bridge API library was loaded, with its
// functions by name, and for talvex trace the tool's own file, the
// environment and a program's library search, and running a program. The
// rest of the tool is the same on every
// platform.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace talvex_tool::platform {

// True when the stream is a terminal.
bool is_terminal(std::FILE *stream);

// Makes the stream carry bytes unchanged (no newline translation on
// Windows; nothing to do elsewhere).
void set_binary(std::FILE *stream);

// What a name is, links followed: nothing (or nothing that can be looked
// at), a regular file, a directory, or anything else (a device, a FIFO, a
// terminal, a socket), which is written in place.
enum class FileKind { missing, regular, directory, other };
FileKind file_kind(const std::filesystem::path &path);

// True when the name is the file that standard output writes to (for
// /dev/stdout, say, or a file that stdout was redirected to).
bool is_standard_output(const std::filesystem::path &path);

// Creates a file that must not exist yet, for writing bytes; null with
// errno set when it cannot.
std::FILE *create_new_file(const std::filesystem::path &path);

// Writes what the stream buffers and asks the system to put the file on
// disk; false with errno set when either fails.
bool sync_to_disk(std::FILE *stream);

// A new file for this process's scratch data, read and written as bytes,
// in the system's temporary folder (`folder` is set to it): made so that no
// other user can open it, and gone when it is closed or the process ends.
// Null with errno set when it cannot be made.
std::FILE *open_scratch_file(std::filesystem::path &folder);

// Gives `to` the owner of `from` where the platform has owners and the
// process may do so (as root); true when done or not possible here, false
// with errno set when it failed otherwise.
bool copy_owner(const std::filesystem::path &from, const std::filesystem::path &to);

// SIGINT and SIGTERM (Ctrl-C on Windows), and SIGHUP unless it is ignored,
// caught while an object lives:
// they interrupt a blocking system call and are remembered, so that the
// work can stop between two steps and clean up. The previous handling comes
// back when the object goes.
class InterruptWatch {
public:
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch &) = delete;
    InterruptWatch &operator=(const InterruptWatch &) = delete;

    // The signal that came (the first), or 0.
    static int signal();
};

// "SIGINT", "SIGTERM", "SIGHUP".
const char *signal_name(int signal);

// The bridge API library that this process loaded: its file and whether it
// is the simulator (it has the simulator's control functions). When the
// loaded one is the tracing bridge API, in front of the library that
// TALVEX_TRACE_BRIDGE names and that it has loaded, this describes the
// library behind it: the tracer passes the simulator's control functions on
// whichever library that is, so they tell nothing.
struct BridgeLibrary {
    std::string path;       // empty when it cannot be told
    bool simulator = false;
    std::string traced_by;  // the tracing library in front of it, or empty
};
const BridgeLibrary &bridge_library();

// A function of that bridge library, looked up by name when the tool runs
// (the simulator's control functions, which the vendor's library lacks):
// its address, or null when the library has no function of that name.
void *bridge_function(const char *name);

// The tool's own executable.
std::filesystem::path executable();

// std::fopen of a path in the system's own encoding of names.
std::FILE *open_file(const std::filesystem::path &path, const char *mode);

std::optional<std::string> environment(const char *name);
void set_environment(const char *name, const std::string &value);

// The environment variable that lists where a program's libraries are
// looked for before its own places (LD_LIBRARY_PATH; on Windows PATH, which
// comes after the program's own directory), and the separator of its list.
const char *library_search_variable();
char library_search_separator();
// Whether a library beside the program is found before any in that list
// (Windows).
bool program_directory_first();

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

// Runs `program` with the arguments `argv` (its name first), this
// process's environment and standard streams, and waits for it. Meanwhile
// an interrupt from the terminal goes to the program alone, and a request
// to end the tool is passed on to it.
ProgramEnd run_program(const std::filesystem::path &program, const std::vector<std::string> &argv);

}  // namespace talvex_tool::platform
