#include "files.h"

#include <cerrno>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talvex_platform {

namespace fs = std::filesystem;

namespace {

// The stream of a descriptor just opened; none when that fails, with the
// descriptor closed and errno as fdopen left it.
std::FILE *stream_of(int fd, const char *mode) {
    std::FILE *file = fdopen(fd, mode);
    if (file == nullptr) {
        const int error = errno;
        close(fd);
        errno = error;
    }
    return file;
}

}  // namespace

bool is_terminal(std::FILE *stream) { return isatty(fileno(stream)) != 0; }

bool is_open(std::FILE *stream) {
    const int fd = fileno(stream);
    return fd >= 0 && fcntl(fd, F_GETFD) != -1;
}

void set_binary(std::FILE *) {}

FileKind file_kind(const fs::path &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return FileKind::missing;
    if (S_ISREG(st.st_mode)) return FileKind::regular;
    if (S_ISDIR(st.st_mode)) return FileKind::directory;
    return FileKind::other;
}

bool is_standard_output(const fs::path &path) {
    struct stat out, st;
    return fstat(STDOUT_FILENO, &out) == 0 && stat(path.c_str(), &st) == 0 && out.st_dev == st.st_dev &&
           out.st_ino == st.st_ino;
}

std::FILE *create_new_file(const fs::path &path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    return stream_of(fd, "wb");
}

std::FILE *open_scratch_file(fs::path &folder) {
    std::error_code ec;
    folder = fs::temp_directory_path(ec);
    if (ec) {
        errno = ec.value();
        return nullptr;
    }
    // Under a name of its own, readable by this user alone, which goes at
    // once: the open descriptor is all that is left of it.
    std::string name = (folder / "talvex-XXXXXX").string();
    const int fd = mkstemp(name.data());
    if (fd < 0) return nullptr;
    unlink(name.c_str());
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    return stream_of(fd, "w+b");
}

bool sync_to_disk(std::FILE *stream) { return std::fflush(stream) == 0 && fsync(fileno(stream)) == 0; }

bool truncate_file(std::FILE *stream, std::uint64_t bytes) {
    const int fd = fileno(stream);
    if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) return false;
    return std::fseek(stream, 0, SEEK_END) == 0;
}

bool copy_owner(const fs::path &from, const fs::path &to) {
    struct stat st;
    if (stat(from.c_str(), &st) != 0) return false;
    if (chown(to.c_str(), st.st_uid, st.st_gid) == 0) return true;
    return errno == EPERM;  // not root: the file stays this user's
}

std::FILE *open_file(const fs::path &path, const char *mode) { return std::fopen(path.c_str(), mode); }

}  // namespace talvex_platform
