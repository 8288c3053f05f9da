// The tracing bridge's calls of the operating system, in this one place:
// loading a library by its path and finding its symbols, the clock, the
// process and thread ids, the environment, the standard error, and the
// output file. Everything else of the tracer is portable C++.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talvex_trace::platform {

// A library loaded by its path, never unloaded; null when it could not be
// loaded, with the system's reason in `error`.
struct Library;
Library *load_library(const std::string &path, std::string &error);
void *find_symbol(Library *library, const char *name);

// Nanoseconds on the system's monotonic clock, the same one in every
// process of the machine (the steady clock of talvex trace as well).
std::uint64_t clock_ns();

std::uint64_t process_id();
// The operating system's id of the calling thread (a system call on Linux:
// the caller keeps it per thread).
std::uint64_t thread_id();

// The value of an environment variable; none when it is unset.
std::optional<std::string> environment(const char *name);
void set_environment(const char *name, const std::string &value);

// Writes the text to the standard error as it stands, unbuffered.
void write_error(std::string_view text);

// `handler` runs in the child of a fork (POSIX), before anything else does;
// it may only set flags. Nothing happens where processes do not fork.
void at_fork_in_child(void (*handler)());

// The file a trace is written to. A regular file is memory-mapped window
// by window, which keeps every line written even when the process dies; any
// other file (the standard error, a terminal, a pipe, a device) takes one
// write per line.
class OutputFile {
public:
    enum class Kind { closed, mapped, stream };

    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Opens `path`, following symbolic links; empty means the standard
    // error. A regular file that no other process is writing is emptied and
    // taken; when another process holds it, `path.<process id>` is taken
    // instead. Anything but a regular file is written to as it is: never
    // emptied, replaced or removed.
    bool open(const std::string &path, std::string &error);
    Kind kind() const { return kind_; }
    // The file actually written.
    const std::string &path() const { return path_; }

    // Mapped files: makes the file at least `size` bytes long, its blocks
    // allocated, so that writing into a mapped window never fails for want
    // of space.
    bool extend(std::uint64_t size, std::string &error);
    // Maps `size` bytes from `offset` (a multiple of 1 MiB) for writing.
    char *map(std::uint64_t offset, std::size_t size, std::string &error);
    void unmap(char *base, std::size_t size);
    // Makes the pages of a mapped window writable without writing them (the
    // kernel's page work, done ahead of the writers); nothing where the
    // system has no such call, and then prepares_pages() is false.
    static void prepare(char *base, std::size_t size);
    static bool prepares_pages();
    // Cuts the file to `size` bytes; every window must be unmapped.
    bool trim(std::uint64_t size);

    // Stream files: the whole of `data`, in one write where the system
    // allows.
    bool write(const char *data, std::size_t size);

    // Closes the file; a mapped file keeps what was written through its
    // windows.
    void close();

private:
    Kind kind_ = Kind::closed;
    std::string path_;
    std::intptr_t handle_ = -1;  // file descriptor, or HANDLE on Windows
    bool owned_ = false;         // false for the standard error
};

}  // namespace talvex_trace::platform
