// A file that a process appends lines to and that must keep every line
// written even when the process dies: the tracer's output. A regular file
// is memory-mapped window by window; any other file (the standard error, a
// terminal, a pipe, a device) takes one write per line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace talvex_platform {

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

// When the file named is another process's trace, this process's own name
// beside it is taken by a file that is not ours to replace.
inline constexpr const char *kOutputNameTaken =
    "exists already: the file named is another process's trace, and this process writes no other file over it";

}  // namespace talvex_platform
