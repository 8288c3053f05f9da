/*
 * Puts one set of functions over two systems: a Windows half and a POSIX half, of which the
 * preprocessor keeps one, with only the clock and the destructor shared. Failures mostly come back
 * as a false, null or empty result, where there is room for it with the system's reason in
 * `error`. OutputFile::open decides between two ways of writing and records it in kind_. A stream
 * takes its bytes through write(); a mapped file is first lengthened by extend(), then written
 * through the pointers map() gives, and cut by trim() once these are unmapped. The object's
 * methods take no lock of their own.
 */
#include "platform.h"

#include <chrono>
#include <cstring>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <dlfcn.h>
#  include <fcntl.h>
#  include <pthread.h>
#  include <sys/file.h>
#  include <sys/mman.h>
#  include <sys/stat.h>
#  include <unistd.h>
#  include <cerrno>
#endif

namespace talvex_trace::platform {

// Counted from the steady clock's own starting point, not from a calendar date, so only
// differences between two values mean anything; setting the system's time does not move it.
std::uint64_t clock_ns() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

OutputFile::~OutputFile() { close(); }

namespace {

// When the file named is another process's trace, this process's own name
// beside it is taken by a file that is not ours to replace.
constexpr const char *taken_name_text =
    "exists already: the file named is another process's trace, and this process writes no other file over it";

}  // namespace

#if defined(_WIN32)

namespace {

// The length is passed explicitly, so n counts no terminator and the string gets exactly the
// converted units: the two UTF-8 bytes of "é" give n = 1. Empty text returns early because the
// conversion call treats a length of 0 as an error.
std::wstring wide(const std::string &text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// The inverse of wide(), with size in UTF-16 units and not in bytes; the text need not end in a
// null.
std::string narrow(const wchar_t *text, std::size_t size) {
    if (size == 0) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), out.data(), n, nullptr, nullptr);
    return out;
}

// With ALLOCATE_BUFFER the system stores a pointer to its own buffer through the argument, hence
// the cast of the pointer's address and the LocalFree afterwards. IGNORE_INSERTS leaves
// placeholders such as %1 as they stand, since no arguments are given for them. System messages
// usually end in a full stop and a line break, which are stripped so that the text fits into a
// longer line; a code without a message becomes "error" and its number.
std::string system_message(DWORD code) {
    wchar_t *buffer = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    std::string text = n > 0 ? narrow(buffer, n) : "error " + std::to_string(code);
    if (buffer != nullptr) LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) text.pop_back();
    return text;
}

HANDLE handle_of(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

// Works by moving the file pointer and cutting or lengthening the file there, so the pointer is
// left at the new end.
bool set_size(HANDLE file, std::uint64_t size) {
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(size);
    return SetFilePointerEx(file, position, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

}  // namespace

// Only a type for the pointer: the system's module handle is cast to it and back, so it must not
// be dereferenced or deleted.
struct Library {};

Library *load_library(const std::string &path, std::string &error) {
    // The library's own dependencies are looked for beside it first.
    HMODULE module = LoadLibraryExW(wide(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) error = system_message(GetLastError());
    return reinterpret_cast<Library *>(module);
}

void *find_symbol(Library *library, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(reinterpret_cast<HMODULE>(library), name));
}

std::uint64_t process_id() { return GetCurrentProcessId(); }
std::uint64_t thread_id() { return GetCurrentThreadId(); }

std::optional<std::string> environment(const char *name) {
    const std::wstring key = wide(name);
    // Asked with no buffer, the call returns the size needed with the terminating null; given a
    // large enough one, it returns the length without it. For "abc" n is 4 and got is 3. An empty
    // value still gives n = 1, so it is told apart from an unset variable, which gives 0.
    const DWORD n = GetEnvironmentVariableW(key.c_str(), nullptr, 0);
    if (n == 0) return std::nullopt;
    std::wstring value(n, L'\0');
    const DWORD got = GetEnvironmentVariableW(key.c_str(), value.data(), n);
    // The value grew between the two calls, and the buffer holds nothing usable.
    if (got >= n) return std::nullopt;
    return narrow(value.data(), got);
}

// Changes the process's environment block, which environment() above reads; the C runtime's getenv
// keeps a copy of its own that this does not update.
void set_environment(const char *name, const std::string &value) {
    SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str());
}

void write_error(std::string_view text) {
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    // A process without a console may have no standard error; the text is then dropped.
    if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(err, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void at_fork_in_child(void (*)()) {}

bool OutputFile::open(const std::string &path, std::string &error) {
    close();
    if (path.empty()) {
        handle_ = reinterpret_cast<std::intptr_t>(GetStdHandle(STD_ERROR_HANDLE));
        if (handle_of(handle_) == nullptr || handle_of(handle_) == INVALID_HANDLE_VALUE) {
            error = "there is no standard error";
            return false;
        }
        owned_ = false;
        kind_ = Kind::stream;
        path_ = "the standard error";
        return true;
    }
    std::string name = path;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Others may read the file while it is written, but nobody else may
        // write it: a second writer is refused with a sharing violation.
        // The name of our own (the second attempt) is made new, never one
        // that is there already.
        HANDLE file = CreateFileW(wide(name).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  attempt == 0 ? OPEN_ALWAYS : CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            // Taken at once, before building the strings below can overwrite the thread's last
            // error.
            const DWORD code = GetLastError();
            if (code == ERROR_SHARING_VIOLATION && attempt == 0) {
                // For example, "run.trace" held by another process becomes "run.trace.4312" in
                // process 4312.
                name = path + "." + std::to_string(process_id());
                continue;
            }
            error = name + ": " + (code == ERROR_FILE_EXISTS ? taken_name_text : system_message(code));
            return false;
        }
        handle_ = reinterpret_cast<std::intptr_t>(file);
        owned_ = true;
        path_ = name;
        // Pipes and devices are recognised before the file is emptied, so that only a disk file is
        // cut to zero.
        if (GetFileType(file) != FILE_TYPE_DISK) {
            kind_ = Kind::stream;
            return true;
        }
        if (!set_size(file, 0)) {
            error = name + ": " + system_message(GetLastError());
            close();
            return false;
        }
        kind_ = Kind::mapped;
        return true;
    }
    error = path + ": taken by another process";
    return false;
}

bool OutputFile::extend(std::uint64_t size, std::string &error) {
    LARGE_INTEGER current;
    if (!GetFileSizeEx(handle_of(handle_), &current)) {
        error = system_message(GetLastError());
        return false;
    }
    // Never shortens the file: an earlier window may already lie beyond the size asked for.
    if (static_cast<std::uint64_t>(current.QuadPart) >= size) return true;
    if (!set_size(handle_of(handle_), size)) {
        error = system_message(GetLastError());
        return false;
    }
    return true;
}

char *OutputFile::map(std::uint64_t offset, std::size_t size, std::string &error) {
    // The section must reach the end of the view, and both calls take 64-bit values as two halves.
    // An offset of 0xFFF00000 with a size of 0x100000 gives an end of 0x100000000, passed as high
    // 1 and low 0.
    const std::uint64_t end = offset + size;
    HANDLE mapping = CreateFileMappingW(handle_of(handle_), nullptr, PAGE_READWRITE, static_cast<DWORD>(end >> 32),
                                        static_cast<DWORD>(end & 0xFFFFFFFFu), nullptr);
    if (mapping == nullptr) {
        error = system_message(GetLastError());
        return nullptr;
    }
    void *view = MapViewOfFile(mapping, FILE_MAP_WRITE, static_cast<DWORD>(offset >> 32),
                               static_cast<DWORD>(offset & 0xFFFFFFFFu), size);
    if (view == nullptr) error = system_message(GetLastError());
    CloseHandle(mapping);  // the view keeps the section
    return static_cast<char *>(view);
}

void OutputFile::unmap(char *base, std::size_t) { UnmapViewOfFile(base); }

void OutputFile::prepare(char *, std::size_t) {}
bool OutputFile::prepares_pages() { return false; }

// The system refuses to cut a file while a view of the part to be removed is mapped, so the
// windows have to go first.
bool OutputFile::trim(std::uint64_t size) { return set_size(handle_of(handle_), size); }

bool OutputFile::write(const char *data, std::size_t size) {
    while (size > 0) {
        DWORD written = 0;
        // WriteFile takes a 32-bit count, so a larger size goes in parts of at most 256 MiB: 600
        // MiB are written as 256, 256 and 88. A write that takes nothing counts as failed, as the
        // loop would otherwise not end.
        const DWORD part = size > 0x10000000u ? 0x10000000u : static_cast<DWORD>(size);
        if (!WriteFile(handle_of(handle_), data, part, &written, nullptr) || written == 0) return false;
        data += written;
        size -= written;
    }
    return true;
}

// May be called again on a closed file, as open() and the destructor do. The standard error is not
// owned and stays open for the rest of the process; path_ is kept, so path() still names the last
// file.
void OutputFile::close() {
    if (kind_ != Kind::closed && owned_) CloseHandle(handle_of(handle_));
    kind_ = Kind::closed;
    handle_ = -1;
    owned_ = false;
}

#else  // POSIX

namespace {

std::string errno_text(int code) { return std::strerror(code); }

int fd_of(std::intptr_t value) { return static_cast<int>(value); }

}  // namespace

struct Library {};

Library *load_library(const std::string &path, std::string &error) {
    // RTLD_NOW resolves the library's undefined functions here, so a missing one is reported as a
    // load error and not at its first call. RTLD_LOCAL keeps its symbols from serving libraries
    // loaded later.
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror may return null, which a std::string cannot be assigned from; its text is copied
        // because a later dl call may overwrite it.
        const char *why = dlerror();
        error = why != nullptr ? why : "cannot be loaded";
    }
    return static_cast<Library *>(handle);
}

void *find_symbol(Library *library, const char *name) { return dlsym(library, name); }

std::uint64_t process_id() { return static_cast<std::uint64_t>(getpid()); }
std::uint64_t thread_id() { return static_cast<std::uint64_t>(gettid()); }

std::optional<std::string> environment(const char *name) {
    const char *value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    // Copied, because a later setenv may invalidate the pointer.
    return std::string(value);
}

void set_environment(const char *name, const std::string &value) { setenv(name, value.c_str(), 1); }

// Goes on after a partial write or an interrupting signal; on any other error the rest is dropped,
// there being nowhere left to report it.
void write_error(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Handlers add up and cannot be taken back: registering one twice runs it twice in the child.
void at_fork_in_child(void (*handler)()) { pthread_atfork(nullptr, nullptr, handler); }

bool OutputFile::open(const std::string &path, std::string &error) {
    close();
    if (path.empty()) {
        handle_ = STDERR_FILENO;
        owned_ = false;
        kind_ = Kind::stream;
        path_ = "the standard error";
        return true;
    }
    std::string name = path;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Read and write, so that a FIFO opens without waiting for a reader;
        // no O_TRUNC: only a regular file that is ours is emptied, below.
        // The name of our own (the second attempt) is made new, never one
        // that is there already.
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | (attempt == 0 ? 0 : O_EXCL), 0666);
        if (fd < 0) {
            error = name + ": " + (errno == EEXIST ? taken_name_text : errno_text(errno));
            return false;
        }
        struct stat st {};
        if (fstat(fd, &st) != 0) {
            error = name + ": " + errno_text(errno);
            ::close(fd);
            return false;
        }
        handle_ = fd;
        owned_ = true;
        path_ = name;
        // Streams are not locked, so several processes may write to the same terminal or pipe.
        if (!S_ISREG(st.st_mode)) {
            kind_ = Kind::stream;
            return true;
        }
        // One writer per file: another process tracing into it keeps it.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // Saved before ::close, which may change errno.
            const int code = errno;
            ::close(fd);
            // kind_ is still closed here, so close() would pass over this descriptor; it is closed
            // directly and the fields are reset by hand.
            handle_ = -1;
            owned_ = false;
            if (code == EWOULDBLOCK && attempt == 0) {
                name = path + "." + std::to_string(process_id());
                continue;
            }
            error = name + ": " + errno_text(code);
            return false;
        }
        // Only after the lock is held: emptying the file earlier would destroy the trace of the
        // process that holds it.
        if (ftruncate(fd, 0) != 0) {
            error = name + ": " + errno_text(errno);
            ::close(fd);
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

bool OutputFile::extend(std::uint64_t size, std::string &error) {
    struct stat st {};
    if (fstat(fd_of(handle_), &st) != 0) {
        error = errno_text(errno);
        return false;
    }
    const auto current = static_cast<std::uint64_t>(st.st_size);
    if (current >= size) return true;
    // Allocates real blocks, where ftruncate would leave a hole and a store into a mapped page
    // could raise SIGBUS on a full disk. From 1 MiB to 2 MiB it allocates 1 MiB at offset 1 MiB;
    // the check above keeps the length from being zero, which is an error. The error is the return
    // value, not errno.
    const int code = posix_fallocate(fd_of(handle_), static_cast<off_t>(current), static_cast<off_t>(size - current));
    if (code != 0) {
        error = errno_text(code);
        return false;
    }
    return true;
}

// The range must already lie within the file, by extend(): touching a page past its end raises
// SIGBUS. MAP_SHARED makes the stores go to the file's own pages and not to a private copy.
// MAP_FAILED is not null, so it is turned into the null that callers test for.
char *OutputFile::map(std::uint64_t offset, std::size_t size, std::string &error) {
    void *base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_of(handle_), static_cast<off_t>(offset));
    if (base == MAP_FAILED) {
        error = errno_text(errno);
        return nullptr;
    }
    return static_cast<char *>(base);
}

void OutputFile::unmap(char *base, std::size_t size) { munmap(base, size); }

// The result is ignored because this only saves time: where the kernel refuses the request, each
// page is made writable at the first store into it.
void OutputFile::prepare(char *base, std::size_t size) {
#if defined(MADV_POPULATE_WRITE)
    madvise(base, size, MADV_POPULATE_WRITE);
#else
    // Linux 5.14 and later: the kernel may have it where the headers do not.
    madvise(base, size, 23);
#endif
}
bool OutputFile::prepares_pages() { return true; }

bool OutputFile::trim(std::uint64_t size) { return ftruncate(fd_of(handle_), static_cast<off_t>(size)) == 0; }

// A pipe or terminal may take only part: if 60 of 100 bytes go, the next turn writes the other 40.
// On false, some of the data may already have been written.
bool OutputFile::write(const char *data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd_of(handle_), data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void OutputFile::close() {
    if (kind_ != Kind::closed && owned_) ::close(fd_of(handle_));
    kind_ = Kind::closed;
    handle_ = -1;
    owned_ = false;
}

#endif

}  // namespace talvex_trace::platform
