/*
 * Puts files, signals, environment variables, the loaded bridge module and child programs behind
 * one set of calls, with the Windows or POSIX body picked at build time. The facts about the
 * bridge are found on first use and kept in function-local statics, so a change to
 * TALVEX_TRACE_BRIDGE after that has no effect on them. InterruptWatch, its handler and its
 * signal() share one atomic, and the replaced handlers sit in globals here, so watches must not
 * overlap. To launch something, find_program turns a name into a path and run_program starts it,
 * waits for its end and reports how it ended.
 */
#include "platform.h"

#include <atomic>
#include <cstring>
#include <cerrno>
#include <csignal>
#include <system_error>

#include "bridge_api.h"
#include "plxsim.h"

#if defined(_WIN32)
#  include <fcntl.h>
#  include <io.h>
#  include <sys/stat.h>
#  include <windows.h>
#else
#  include <dlfcn.h>
#  include <fcntl.h>
#  include <signal.h>
#  include <spawn.h>
#  include <sys/stat.h>
#  include <sys/wait.h>
#  include <unistd.h>
#  include <cstdlib>
#  include <cstring>
extern char **environ;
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
    // In text mode the Windows runtime writes each newline byte as carriage return plus newline,
    // which would corrupt binary data.
    _setmode(_fileno(stream), _O_BINARY);
#else
    (void)stream;
#endif
}

// Links are followed, so a link to a directory counts as a directory. A path that cannot be
// examined, for lack of permission for instance, is reported as missing too.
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
    // The handle type is tested before the attributes, since a device or pipe has no file
    // attributes worth reading.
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

// Compares the identity of the open file, not its name, so a relative path, a link or a second
// hard link to the redirected output is recognised as well. When either side cannot be examined
// the answer is false.
bool is_standard_output(const fs::path &path) {
#if defined(_WIN32)
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    BY_HANDLE_FILE_INFORMATION a, b;
    if (out == INVALID_HANDLE_VALUE || GetFileInformationByHandle(out, &a) == 0) return false;
    // An access of 0 asks for the file's information only, and the full sharing flags let the open
    // succeed while others have the file open.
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
    // O_EXCL makes the check for an existing file and its creation one step, so no other process
    // can slip a file in between: an existing name gives null with errno EEXIST. The umask narrows
    // 0666, and O_CLOEXEC keeps the descriptor out of programs started later.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    std::FILE *file = fdopen(fd, "wb");
    if (file == nullptr) {
        // close can overwrite errno, and the caller needs the reason why fdopen failed.
        const int error = errno;
        close(fd);
        errno = error;
    }
#endif
    return file;
}

bool sync_to_disk(std::FILE *stream) {
    // The stdio buffer has to reach the system first, because the sync below covers only what the
    // system already holds.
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
    // Not being allowed to give a file away counts as success; other errors are reported as false.
    return errno == EPERM;  // not root: the file stays this user's
#endif
}

namespace {

// The first signal caught by the current watch, 0 while there is none. It is written inside a
// signal handler, so nothing heavier than an atomic, such as a mutex, may take its place.
std::atomic<int> caught{0};

extern "C" void remember_signal(int signal) {
    // The exchange succeeds only while caught is still 0, so the first signal wins: SIGINT
    // followed by SIGTERM leaves SIGINT. A failed exchange writes the current value into none,
    // which is why it is a fresh local on each call.
    int none = 0;
    caught.compare_exchange_strong(none, signal);
#if defined(_WIN32)
    std::signal(signal, remember_signal);  // the runtime resets it on delivery
#endif
}

#if !defined(_WIN32)
struct sigaction previous_int, previous_term, previous_hup;
#else
void (*previous_int)(int) = SIG_DFL;
void (*previous_term)(int) = SIG_DFL;
#endif

}  // namespace

InterruptWatch::InterruptWatch() {
    // Cleared before the handlers go in; clearing it afterwards could lose a signal that arrives
    // in between.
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
    // The terminal gone ends the work as SIGTERM does, unless the tool was
    // started to outlive it (nohup: SIGHUP ignored).
    sigaction(SIGHUP, nullptr, &previous_hup);
    if (previous_hup.sa_handler != SIG_IGN) sigaction(SIGHUP, &action, nullptr);
#endif
}

InterruptWatch::~InterruptWatch() {
#if defined(_WIN32)
    std::signal(SIGINT, previous_int);
    std::signal(SIGTERM, previous_term);
#else
    sigaction(SIGINT, &previous_int, nullptr);
    sigaction(SIGTERM, &previous_term, nullptr);
    // Right in both cases: the constructor read the old SIGHUP action even when it then left it in
    // place.
    sigaction(SIGHUP, &previous_hup, nullptr);
#endif
}

// Returns 0 or the signal number. The value outlives the watch and is cleared only when the next
// one is constructed.
int InterruptWatch::signal() { return caught.load(); }

const char *signal_name(int signal) {
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
#if !defined(_WIN32)
    case SIGHUP: return "SIGHUP";
#endif
    default: return "a signal";
    }
}

namespace {

#if defined(_WIN32)
// Defined with the Windows calls of talvex trace, below.
std::wstring wide(const std::string &text);
fs::path module_path(HMODULE module);
#endif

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

// Starts from the address of a function that the tool is linked to and asks the system which
// module contains it, so the answer is the module really in use, whatever search path led to it.
// If that fails the handle stays null and module_function finds nothing.
const LoadedModule &bridge_module() {
    static const LoadedModule module = [] {
        LoadedModule found;
#if defined(_WIN32)
        HMODULE handle = nullptr;
        // The reference count is left unchanged, so this handle is borrowed and must not be freed.
        if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               reinterpret_cast<LPCWSTR>(reinterpret_cast<void *>(&PlxPci_DeviceFind)),
                               &handle) != 0) {
            found.handle = handle;
            found.path = module_path(handle).string();
        }
#else
        Dl_info info{};
        if (dladdr(reinterpret_cast<void *>(&PlxPci_DeviceFind), &info) != 0 && info.dli_fname != nullptr) {
            std::error_code ec;
            const fs::path canonical = fs::canonical(info.dli_fname, ec);
            // The resolved path shows the real file behind any symbolic links; if it cannot be
            // resolved, the name the loader gave is used.
            found.path = ec ? std::string(info.dli_fname) : canonical.string();
            // RTLD_NOLOAD yields a handle only for a module that is already loaded, so this cannot
            // bring in a second copy.
            found.handle = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
        }
#endif
        return found;
    }();
    return module;
}

void *module_function(const LoadedModule &module, const char *name);

// The module loaded from the file that TALVEX_TRACE_BRIDGE names, when it is
// loaded in this process and is not the bridge module itself: the library
// behind the tracer. The tracer loads it on its first call, so one call of
// a control function that only reads (passed on by the tracer, a count on
// the simulator) gets it loaded; the tool loads nothing itself.
LoadedModule traced_module() {
    LoadedModule found;
    const auto named = environment("TALVEX_TRACE_BRIDGE");
    // A null handle in the result means that no library stands behind a tracer; an empty variable
    // counts like an unset one.
    if (!named || named->empty()) return found;
    // Looked up by name rather than called directly, because the loaded bridge may not export this
    // control function.
    if (auto devices_open = reinterpret_cast<decltype(&PlxSim_DevicesOpen)>(
            module_function(bridge_module(), "PlxSim_DevicesOpen"))) {
        devices_open();
    }
#if defined(_WIN32)
    HMODULE handle = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, wide(*named).c_str(), &handle) == 0 ||
        handle == bridge_module().handle) {
        return found;
    }
    found.handle = handle;
    found.path = module_path(handle).string();
#else
    void *handle = dlopen(named->c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) return found;
    if (handle == bridge_module().handle) {
        // Gives back the reference that dlopen has just added; bridge_module keeps its own.
        dlclose(handle);
        return found;
    }
    std::error_code ec;
    const fs::path canonical = fs::canonical(*named, ec);
    found.handle = handle;  // kept, as the bridge module's is
    found.path = ec ? *named : canonical.string();
#endif
    return found;
}

void *module_function(const LoadedModule &module, const char *name) {
    // Without this test a null handle would not simply fail: with glibc it equals RTLD_DEFAULT,
    // and dlsym would search the whole process and could return a function from another module.
    if (module.handle == nullptr) return nullptr;
#if defined(_WIN32)
    return reinterpret_cast<void *>(GetProcAddress(module.handle, name));
#else
    return dlsym(module.handle, name);
#endif
}

}  // namespace

const BridgeLibrary &bridge_library() {
    static const BridgeLibrary library = [] {
        BridgeLibrary found;
        const LoadedModule behind = traced_module();
        // With a tracer in between, the path and the simulator test describe the library behind
        // it, and traced_by then names the tracer. Otherwise both describe the bridge module
        // itself.
        const LoadedModule &described = behind.handle != nullptr ? behind : bridge_module();
        found.path = described.path;
        // The simulator says so; the vendor's library has no such function.
        const auto is_simulator =
            reinterpret_cast<decltype(&PlxSim_IsSimulator)>(module_function(described, "PlxSim_IsSimulator"));
        found.simulator = is_simulator != nullptr && is_simulator() != 0;
        if (behind.handle != nullptr) found.traced_by = bridge_module().path;
        return found;
    }();
    return library;
}

// Searches the module the tool calls directly, which is the tracer when one is in use, and returns
// null when the name is not exported there.
void *bridge_function(const char *name) {
    return module_function(bridge_module(), name);
}

// ---- For talvex trace ----------------------------------------------------------

#if defined(_WIN32)

namespace {

std::wstring wide(const std::string &text) {
    // The conversion call treats a length of 0 as an error, so empty text is answered here. For
    // other text the first call measures and the second converts; as the length is passed
    // explicitly, no terminator is counted.
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string narrow(const std::wstring &text) {
    if (text.empty()) return {};
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// A null module means the running program itself, which executable() relies on. Failure gives an
// empty path.
fs::path module_path(HMODULE module) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        // A path that does not fit is cut and n equals the buffer size, so only a smaller n proves
        // it complete. The buffer grows from 260 to 520, 1040 and so on until it is.
        if (n < buffer.size()) return fs::path(buffer.substr(0, n));
        buffer.resize(buffer.size() * 2);
    }
}

// One argument as the C runtime's command-line parsing gives it back.
std::wstring quoted(const std::wstring &argument) {
    // An empty argument needs quotes, or it would vanish from the command line. Backslashes alone
    // need none: they are special only in front of a quote.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            // Backslashes before a quote are doubled and one more escapes the quote itself: one
            // backslash and a quote become three backslashes and a quote.
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        backslashes = 0;
        out += c;
    }
    // Trailing backslashes are doubled so that the closing quote still closes: an argument ending
    // in one backslash ends in two before the quote.
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

// Returning true marks the event as handled, which keeps the default handler from ending the tool;
// other events, such as closing the console, go on to the next handler.
BOOL WINAPI ignore_interrupt(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT; }

}  // namespace

fs::path executable() { return module_path(nullptr); }

const char *library_search_variable() { return "PATH"; }
char library_search_separator() { return ';'; }
// The Windows loader looks in the program's own directory before it goes through PATH, so a
// library lying beside the program wins over one found by the search variable.
bool program_directory_first() { return true; }

std::optional<std::string> environment(const char *name) {
    const std::wstring key = wide(name);
    // This size includes the terminator, while the second call returns the length without it: for
    // "abc" n is 4 and got is 3. A variable set to nothing gives n 1 and an empty string, unlike
    // an unset one, which gives nullopt.
    const DWORD n = GetEnvironmentVariableW(key.c_str(), nullptr, 0);
    if (n == 0) return std::nullopt;
    std::wstring value(n, L'\0');
    const DWORD got = GetEnvironmentVariableW(key.c_str(), value.data(), n);
    // The value grew between the two calls, and the buffer does not hold it.
    if (got >= n) return std::nullopt;
    value.resize(got);
    return narrow(value);
}

void set_environment(const char *name, const std::string &value) {
    // Changes the process environment, which environment() reads and started programs inherit, but
    // not the C runtime's own copy, so std::getenv would not show it.
    SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str());
}

std::optional<fs::path> find_program(const std::string &name) {
    const std::wstring wanted = wide(name);
    if (wanted.empty()) return std::nullopt;
    // A name with a separator or a drive colon is taken as a path and not searched for.
    if (wanted.find_first_of(L"\\/:") != std::wstring::npos) {
        fs::path path(wanted);
        std::error_code ec;
        // The suffix is tried only when no such file exists and the name has no extension:
        // tools\run can become tools\run.exe, but run.v2 stays as it is.
        if (!fs::is_regular_file(path, ec) && path.extension().empty()) path += L".exe";
        if (!fs::is_regular_file(path, ec)) return std::nullopt;
        return fs::absolute(path, ec);
    }
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = SearchPathW(nullptr, wanted.c_str(), L".exe", static_cast<DWORD>(buffer.size()),
                                    buffer.data(), nullptr);
        if (n == 0) return std::nullopt;
        if (n < buffer.size()) return fs::path(buffer.substr(0, n));
        // When the buffer is too small n is the size needed, so one larger retry normally
        // suffices.
        buffer.resize(n + 1);
    }
}

ProgramEnd run_program(const fs::path &program, const std::vector<std::string> &argv) {
    ProgramEnd end;
    std::wstring command_line;
    for (const std::string &argument : argv) {
        if (!command_line.empty()) command_line += L' ';
        command_line += quoted(wide(argument));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, hence the mutable data(). TRUE lets the
    // program inherit the tool's inheritable handles.
    if (!CreateProcessW(program.wstring().c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
        const DWORD code = GetLastError();
        end.not_found = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
        end.error = "error " + std::to_string(code);
        return end;
    }
    end.started = true;
    // Ctrl+C reaches the processes sharing the console; the tool has to survive it to collect the
    // program's exit code.
    SetConsoleCtrlHandler(ignore_interrupt, TRUE);
    WaitForSingleObject(process.hProcess, INFINITE);
    SetConsoleCtrlHandler(ignore_interrupt, FALSE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    end.status = static_cast<int>(code);
    return end;
}

std::FILE *open_file(const fs::path &path, const char *mode) {
    return _wfopen(path.wstring().c_str(), wide(mode).c_str());
}

#else  // POSIX

namespace {

// The child to pass signals on to, 0 when there is none. The handler reads it, so it has to be a
// type that can be accessed there in one piece.
volatile sig_atomic_t g_child = 0;

void pass_on(int signal_number) {
    const pid_t child = g_child;
    // The test matters because kill with pid 0 would signal the tool's own process group.
    if (child > 0) kill(child, signal_number);
}


bool executable_file(const fs::path &path) {
    struct stat st {};
    // The regular-file test is needed because a directory with search permission also passes
    // access with X_OK.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

fs::path executable() {
    std::error_code ec;
    // Linux keeps this link to the running binary; where it cannot be read the result is an empty
    // path.
    return fs::read_symlink("/proc/self/exe", ec);
}

const char *library_search_variable() { return "LD_LIBRARY_PATH"; }
char library_search_separator() { return ':'; }
// The dynamic loader does not look beside the program by default, so a library there needs the
// search variable or a path built into the program.
bool program_directory_first() { return false; }

std::optional<std::string> environment(const char *name) {
    const char *value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

void set_environment(const char *name, const std::string &value) { setenv(name, value.c_str(), 1); }

std::optional<fs::path> find_program(const std::string &name) {
    if (name.empty()) return std::nullopt;
    // As in a shell, a slash anywhere makes the name a path, and PATH is not consulted.
    if (name.find('/') != std::string::npos) {
        if (!executable_file(name)) return std::nullopt;
        return fs::path(name);
    }
    const char *search = std::getenv("PATH");
    const std::string list = search != nullptr ? search : "/bin:/usr/bin";
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = list.find(':', start);
        const std::string dir = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty entry means the current directory: "/usr/bin::/bin" tries /usr/bin, then ".",
        // then /bin. The end of the list is tested after the candidate, so the last entry is tried
        // too.
        const fs::path candidate = (dir.empty() ? fs::path(".") : fs::path(dir)) / name;
        if (executable_file(candidate)) return candidate;
        if (end == std::string::npos) return std::nullopt;
        start = end + 1;
    }
}

ProgramEnd run_program(const fs::path &program, const std::vector<std::string> &argv) {
    ProgramEnd end;
    std::vector<char *> args;
    // The pointers refer to the strings in argv, which must stay unchanged until the spawn; the
    // cast only meets the C signature, as posix_spawn does not modify them.
    for (const std::string &argument : argv) args.push_back(const_cast<char *>(argument.c_str()));
    args.push_back(nullptr);

    // An interrupt from the terminal reaches the program (its whole process
    // group gets it) and the tool waits for it to end; a signal to end the
    // tool is passed on. The program starts with the dispositions the tool
    // was given.
    struct sigaction ignore {}, forward {}, before_int {}, before_quit {}, before_term {}, before_hup {};
    ignore.sa_handler = SIG_IGN;
    forward.sa_handler = pass_on;
    sigemptyset(&forward.sa_mask);
    sigset_t ends, before_mask;
    sigemptyset(&ends);
    sigaddset(&ends, SIGTERM);
    sigaddset(&ends, SIGHUP);
    // Held back until the child's pid is known and the forwarding handlers are in place. Otherwise
    // a SIGTERM just after the spawn could end the tool and leave the program running.
    sigprocmask(SIG_BLOCK, &ends, &before_mask);
    sigaction(SIGINT, &ignore, &before_int);
    sigaction(SIGQUIT, &ignore, &before_quit);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t to_default;
    sigemptyset(&to_default);
    // An ignored signal stays ignored in a started program, so the tool's own SIG_IGN would make
    // it deaf to Ctrl+C. It is reset to the default unless the tool itself was started with the
    // signal ignored.
    if (before_int.sa_handler != SIG_IGN) sigaddset(&to_default, SIGINT);
    if (before_quit.sa_handler != SIG_IGN) sigaddset(&to_default, SIGQUIT);
    posix_spawnattr_setsigdefault(&attributes, &to_default);
    // Without the earlier mask the program would start with SIGTERM and SIGHUP blocked.
    posix_spawnattr_setsigmask(&attributes, &before_mask);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t child = 0;
    // The error number is the return value, not errno. The path is used as given, with no search
    // through PATH.
    const int failed = posix_spawn(&child, program.c_str(), nullptr, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);

    if (failed == 0) {
        end.started = true;
        // The order counts: pid first, then the handlers, then the old mask. A signal that was
        // held back is delivered at the unblocking and goes straight to the child.
        g_child = child;
        sigaction(SIGTERM, &forward, &before_term);
        sigaction(SIGHUP, &forward, &before_hup);
        sigprocmask(SIG_SETMASK, &before_mask, nullptr);
        int status = 0;
        // The forwarding handlers are installed without SA_RESTART, so a signal passed on
        // interrupts the wait, which then has to be resumed.
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        // Once the child has been waited for, the system may give its pid to another process, so
        // pass_on must stop using it.
        g_child = 0;
        sigaction(SIGTERM, &before_term, nullptr);
        sigaction(SIGHUP, &before_hup, nullptr);
        // Follows the shell's convention: an exit code of 3 stays 3, and an end by SIGTERM, signal
        // 15, gives 143.
        end.status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
    } else {
        sigprocmask(SIG_SETMASK, &before_mask, nullptr);
        end.not_found = failed == ENOENT;
        end.error = std::strerror(failed);
    }
    // Restored on both paths, so a failed start also leaves the tool with the handlers it had
    // before.
    sigaction(SIGINT, &before_int, nullptr);
    sigaction(SIGQUIT, &before_quit, nullptr);
    return end;
}

std::FILE *open_file(const fs::path &path, const char *mode) { return std::fopen(path.c_str(), mode); }

#endif

}  // namespace talvex_tool::platform
