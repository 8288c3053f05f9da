#include "output_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "output_file_os.h"

namespace talvex_platform {

namespace {

std::string errno_text(int code) { return std::strerror(code); }

int fd_of(std::intptr_t value) { return static_cast<int>(value); }

}  // namespace

namespace os {

OpenedOutput open_output(const std::string &name, bool new_only) {
    OpenedOutput opened;
    // Read and write, so that a FIFO opens without waiting for a reader;
    // no O_TRUNC: only a regular file that is ours is emptied.
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | (new_only ? O_EXCL : 0), 0666);
    if (fd < 0) {
        opened.exists = errno == EEXIST;
        opened.error = errno_text(errno);
        return opened;
    }
    // Not in the place of a standard stream that the program was started
    // without: its own output would land in the trace.
    if (fd <= STDERR_FILENO) {
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        const int code = errno;
        ::close(fd);
        if (moved < 0) {
            opened.error = errno_text(code);
            return opened;
        }
        fd = moved;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        opened.error = errno_text(errno);
        ::close(fd);
        return opened;
    }
    opened.regular = S_ISREG(st.st_mode);
    // One writer per file: another process tracing into it keeps it.
    if (opened.regular && flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        ::close(fd);
        opened.busy = code == EWOULDBLOCK;
        opened.error = errno_text(code);
        return opened;
    }
    opened.handle = fd;
    opened.ok = true;
    return opened;
}

std::optional<std::intptr_t> standard_error() { return STDERR_FILENO; }

bool resize(std::intptr_t handle, std::uint64_t size, std::string &error) {
    if (ftruncate(fd_of(handle), static_cast<off_t>(size)) == 0) return true;
    error = errno_text(errno);
    return false;
}

void close_handle(std::intptr_t handle) { ::close(fd_of(handle)); }

}  // namespace os

bool OutputFile::extend(std::uint64_t size, std::string &error) {
    struct stat st {};
    if (fstat(fd_of(handle_), &st) != 0) {
        error = errno_text(errno);
        return false;
    }
    const auto current = static_cast<std::uint64_t>(st.st_size);
    if (current >= size) return true;
    const int code = posix_fallocate(fd_of(handle_), static_cast<off_t>(current), static_cast<off_t>(size - current));
    if (code != 0) {
        error = errno_text(code);
        return false;
    }
    return true;
}

char *OutputFile::map(std::uint64_t offset, std::size_t size, std::string &error) {
    void *base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_of(handle_), static_cast<off_t>(offset));
    if (base == MAP_FAILED) {
        error = errno_text(errno);
        return nullptr;
    }
    return static_cast<char *>(base);
}

void OutputFile::unmap(char *base, std::size_t size) { munmap(base, size); }

void OutputFile::prepare(char *base, std::size_t size) {
#if defined(MADV_POPULATE_WRITE)
    madvise(base, size, MADV_POPULATE_WRITE);
#else
    // Linux 5.14 and later: the kernel may have it where the headers do not.
    madvise(base, size, 23);
#endif
}

bool OutputFile::prepares_pages() { return true; }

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

}  // namespace talvex_platform
