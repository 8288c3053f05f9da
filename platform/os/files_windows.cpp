/*
 * Works on streams through their C runtime descriptors, and on bare names through a Win32 handle
 * that is opened just long enough to ask about the file. The functions that open files hand the
 * new descriptor over to a stream, so that closing the stream closes everything beneath it.
 * Failures of the runtime's calls reach the caller through errno.
 */
#include "files.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "text_windows.h"

namespace talvex_platform {

namespace fs = std::filesystem;

namespace {

// The file a name opens, for looking at only; INVALID_HANDLE_VALUE when it
// cannot be opened. Device names (NUL, CON) open too.
HANDLE open_to_look_at(const fs::path &path) {
    // Asking for no access rights lets a file open for its attributes even while another program
    // holds it for writing. Without FILE_FLAG_BACKUP_SEMANTICS a directory could not be opened,
    // and file_kind() would call it missing.
    return CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

bool is_terminal(std::FILE *stream) { return _isatty(_fileno(stream)) != 0; }

bool is_open(std::FILE *stream) {
    const int fd = _fileno(stream);
    // The descriptor is negative for a stream without a file, and must be tested first: the
    // runtime treats a bad descriptor as an invalid parameter.
    return fd >= 0 && _get_osfhandle(fd) != -1;
}

void set_binary(std::FILE *stream) { _setmode(_fileno(stream), _O_BINARY); }

FileKind file_kind(const fs::path &path) {
    // Device names (NUL, CON) are no files on disk: their handle says so.
    HANDLE handle = open_to_look_at(path);
    if (handle == INVALID_HANDLE_VALUE) return FileKind::missing;
    const DWORD type = GetFileType(handle);
    BY_HANDLE_FILE_INFORMATION info;
    const bool have_info = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    if (type != FILE_TYPE_DISK) return FileKind::other;
    if (have_info && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileKind::directory;
    return FileKind::regular;
}

bool is_standard_output(const fs::path &path) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    BY_HANDLE_FILE_INFORMATION a, b;
    // A console has no file information, so output to a console ends here with false.
    if (out == INVALID_HANDLE_VALUE || GetFileInformationByHandle(out, &a) == 0) return false;
    HANDLE handle = open_to_look_at(path);
    if (handle == INVALID_HANDLE_VALUE) return false;
    // Volume serial number and file index together identify a file, so two different names of one
    // file compare equal. Both handles are open during the comparison, which keeps the index from
    // being reused.
    const bool same = GetFileInformationByHandle(handle, &b) != 0 &&
                      a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
                      a.nFileIndexLow == b.nFileIndexLow;
    CloseHandle(handle);
    return same;
}

std::FILE *create_new_file(const fs::path &path) {
    const int fd = _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    std::FILE *file = _fdopen(fd, "wb");
    if (file == nullptr) _close(fd);
    return file;
}

std::FILE *open_scratch_file(fs::path &folder) {
    std::error_code ec;
    folder = fs::temp_directory_path(ec);
    if (ec) {
        errno = ec.value();
        return nullptr;
    }
    // Deleted by the system when its last handle closes, the process's end
    // included.
    std::random_device random;
    // Only a name that is taken leads to another attempt; other errors return at once. The random
    // number becomes eight hex digits, so 0x2A gives talvex-0000002a.scratch, 23 characters and a
    // NUL in the 40 bytes.
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[40];
        std::snprintf(name, sizeof name, "talvex-%08x.scratch", static_cast<unsigned>(random()));
        // _O_TEMPORARY is what deletes the file at the last close, and _O_NOINHERIT keeps a child
        // process from holding a handle that would delay it.
        const int fd = _wopen((folder / name).c_str(),
                              _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_TEMPORARY | _O_SHORT_LIVED | _O_NOINHERIT,
                              _S_IREAD | _S_IWRITE);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return nullptr;
        }
        std::FILE *file = _fdopen(fd, "w+b");
        if (file == nullptr) _close(fd);
        return file;
    }
    errno = EEXIST;
    return nullptr;
}

// The flush comes first because _commit only covers what has already left the stream's buffer.
bool sync_to_disk(std::FILE *stream) { return std::fflush(stream) == 0 && _commit(_fileno(stream)) == 0; }

bool truncate_file(std::FILE *stream, std::uint64_t bytes) {
    // _chsize_s returns its error code, and the seek then moves the stream off a position that may
    // lie beyond the new end.
    const errno_t error = _chsize_s(_fileno(stream), static_cast<__int64>(bytes));
    if (error != 0) {
        errno = error;
        return false;
    }
    return std::fseek(stream, 0, SEEK_END) == 0;
}

bool copy_owner(const fs::path &, const fs::path &) { return true; }

std::FILE *open_file(const fs::path &path, const char *mode) {
    return _wfopen(path.wstring().c_str(), windows::wide(mode).c_str());
}

}  // namespace talvex_platform
