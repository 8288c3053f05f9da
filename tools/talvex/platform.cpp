#include "platform.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <system_error>

#include "bridge_api.h"

#if defined(_WIN32)
#  include <fcntl.h>
#  include <io.h>
#  include <sys/stat.h>
#  include <windows.h>
#else
#  include <dlfcn.h>
#  include <fcntl.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

namespace talvex_tool::platform {

namespace fs = std::filesystem;

bool is_terminal(std::FILE *stream) {
#if defined(_WIN32)
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

void set_binary(std::FILE *stream) {
#if defined(_WIN32)
    _setmode(_fileno(stream), _O_BINARY);
#else
    (void)stream;
#endif
}

FileKind file_kind(const fs::path &path) {
#if defined(_WIN32)
    // Device names (NUL, CON) are no files on disk: their handle says so.
    HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return FileKind::missing;
    const DWORD type = GetFileType(handle);
    BY_HANDLE_FILE_INFORMATION info;
    const bool have_info = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    if (type != FILE_TYPE_DISK) return FileKind::other;
    if (have_info && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileKind::directory;
    return FileKind::regular;
#else
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return FileKind::missing;
    if (S_ISREG(st.st_mode)) return FileKind::regular;
    if (S_ISDIR(st.st_mode)) return FileKind::directory;
    return FileKind::other;
#endif
}

bool is_standard_output(const fs::path &path) {
#if defined(_WIN32)
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    BY_HANDLE_FILE_INFORMATION a, b;
    if (out == INVALID_HANDLE_VALUE || GetFileInformationByHandle(out, &a) == 0) return false;
    HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool same = GetFileInformationByHandle(handle, &b) != 0 &&
                      a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
                      a.nFileIndexLow == b.nFileIndexLow;
    CloseHandle(handle);
    return same;
#else
    struct stat out, st;
    return fstat(STDOUT_FILENO, &out) == 0 && stat(path.c_str(), &st) == 0 && out.st_dev == st.st_dev &&
           out.st_ino == st.st_ino;
#endif
}

std::FILE *create_new_file(const fs::path &path) {
#if defined(_WIN32)
    const int fd = _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    std::FILE *file = _fdopen(fd, "wb");
    if (file == nullptr) _close(fd);
#else
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    std::FILE *file = fdopen(fd, "wb");
    if (file == nullptr) {
        const int error = errno;
        close(fd);
        errno = error;
    }
#endif
    return file;
}

bool sync_to_disk(std::FILE *stream) {
    if (std::fflush(stream) != 0) return false;
#if defined(_WIN32)
    return _commit(_fileno(stream)) == 0;
#else
    return fsync(fileno(stream)) == 0;
#endif
}

bool copy_owner(const fs::path &from, const fs::path &to) {
#if defined(_WIN32)
    (void)from;
    (void)to;
    return true;
#else
    struct stat st;
    if (stat(from.c_str(), &st) != 0) return false;
    if (chown(to.c_str(), st.st_uid, st.st_gid) == 0) return true;
    return errno == EPERM;  // not root: the file stays this user's
#endif
}

namespace {

std::atomic<int> caught{0};

extern "C" void remember_signal(int signal) {
    int none = 0;
    caught.compare_exchange_strong(none, signal);
#if defined(_WIN32)
    std::signal(signal, remember_signal);  // the runtime resets it on delivery
#endif
}

#if !defined(_WIN32)
struct sigaction previous_int, previous_term;
#else
void (*previous_int)(int) = SIG_DFL;
void (*previous_term)(int) = SIG_DFL;
#endif

}  // namespace

InterruptWatch::InterruptWatch() {
    caught = 0;
#if defined(_WIN32)
    previous_int = std::signal(SIGINT, remember_signal);
    previous_term = std::signal(SIGTERM, remember_signal);
#else
    // No SA_RESTART: a blocking open or write returns, so the work stops.
    struct sigaction action {};
    action.sa_handler = remember_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, &previous_int);
    sigaction(SIGTERM, &action, &previous_term);
#endif
}

InterruptWatch::~InterruptWatch() {
#if defined(_WIN32)
    std::signal(SIGINT, previous_int);
    std::signal(SIGTERM, previous_term);
#else
    sigaction(SIGINT, &previous_int, nullptr);
    sigaction(SIGTERM, &previous_term, nullptr);
#endif
}

int InterruptWatch::signal() { return caught.load(); }

const char *signal_name(int signal) {
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "a signal";
    }
}

namespace {

// The module that holds the bridge API that the library calls, found once;
// the library keeps it loaded for the life of the process.
struct LoadedModule {
#if defined(_WIN32)
    HMODULE handle = nullptr;
#else
    void *handle = nullptr;  // a reference of our own, kept: the module stays loaded anyway
#endif
    std::string path;
};

const LoadedModule &bridge_module() {
    static const LoadedModule module = [] {
        LoadedModule found;
#if defined(_WIN32)
        HMODULE handle = nullptr;
        if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               reinterpret_cast<LPCWSTR>(reinterpret_cast<void *>(&PlxPci_DeviceFind)),
                               &handle) != 0) {
            found.handle = handle;
            wchar_t name[32768];
            const DWORD length = GetModuleFileNameW(handle, name, static_cast<DWORD>(sizeof name / sizeof name[0]));
            if (length > 0 && length < sizeof name / sizeof name[0]) found.path = fs::path(name).string();
        }
#else
        Dl_info info{};
        if (dladdr(reinterpret_cast<void *>(&PlxPci_DeviceFind), &info) != 0 && info.dli_fname != nullptr) {
            std::error_code ec;
            const fs::path canonical = fs::canonical(info.dli_fname, ec);
            found.path = ec ? std::string(info.dli_fname) : canonical.string();
            found.handle = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
        }
#endif
        return found;
    }();
    return module;
}

}  // namespace

const BridgeLibrary &bridge_library() {
    static const BridgeLibrary library = [] {
        BridgeLibrary found;
        found.path = bridge_module().path;
        found.simulator = bridge_function("PlxSim_Reset") != nullptr;
        return found;
    }();
    return library;
}

void *bridge_function(const char *name) {
    const LoadedModule &module = bridge_module();
    if (module.handle == nullptr) return nullptr;
#if defined(_WIN32)
    return reinterpret_cast<void *>(GetProcAddress(module.handle, name));
#else
    return dlsym(module.handle, name);
#endif
}

}  // namespace talvex_tool::platform
