/*
 * Gives the trace command what it needs from the operating system, written once for Windows and
 * once for POSIX: finding the program and the loaded bridge library, changing the environment,
 * running the program, and deleting an unfinished file when the tool is interrupted. The program
 * inherits the tool's own environment, so each set_environment() call meant for it must come
 * before run_program(). The interrupt handlers can take no arguments of ours and work through
 * globals, so only one file at a time can be guarded, and run_program() can wait for only one
 * child at a time.
 */
#include "trace_platform.h"

#include <cstring>

#include "talvex_trace_paths.h"

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <dlfcn.h>
#  include <signal.h>
#  include <spawn.h>
#  include <sys/stat.h>
#  include <sys/wait.h>
#  include <unistd.h>
#  include <cerrno>
#  include <cstdlib>
extern char **environ;
#endif

namespace talvex_tool::trace_platform {

namespace fs = std::filesystem;

#if defined(_WIN32)

namespace {

std::wstring wide(const std::string &text) {
    if (text.empty()) return {};
    // The first call only measures. The length is passed explicitly, so no terminator is counted,
    // and empty text has to return earlier because a length of 0 is an error to this function.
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

fs::path module_path(HMODULE module) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        // A path that does not fit is cut and the buffer's full size returned, so only n below the
        // size proves the path whole; otherwise the buffer doubles and the call is repeated. A
        // null module means the running executable.
        const DWORD n = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) return fs::path(buffer.substr(0, n));
        buffer.resize(buffer.size() * 2);
    }
}

// One argument as the C runtime's command-line parsing gives it back.
std::wstring quoted(const std::wstring &argument) {
    // An empty argument must still be quoted, or it would vanish from the command line and shift
    // those after it.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

// TRUE means handled: the tool outlives Ctrl+C and Ctrl+Break and can still collect the trace once
// the program ends. Other events go on to the next handler.
BOOL WINAPI ignore_interrupt(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT; }

std::wstring g_remove;
BOOL WINAPI remove_then_end(DWORD) {
    DeleteFileW(g_remove.c_str());
    return FALSE;  // on to the default: the tool ends
}

}  // namespace

fs::path executable() { return module_path(nullptr); }

std::optional<fs::path> loaded_bridge_library() {
    // Finds the library only if it is already loaded in this process; it neither loads it nor adds
    // a reference.
    HMODULE module = GetModuleHandleW(wide(TALVEX_BRIDGE_FILE_NAME).c_str());
    if (module == nullptr) return std::nullopt;
    fs::path path = module_path(module);
    if (path.empty()) return std::nullopt;
    return path;
}

const char *library_search_variable() { return "PATH"; }
char library_search_separator() { return ';'; }
bool program_directory_first() { return true; }

std::optional<std::string> environment(const char *name) {
    const std::wstring key = wide(name);
    const DWORD n = GetEnvironmentVariableW(key.c_str(), nullptr, 0);
    // Without a buffer the size returned includes the terminator, so an empty value gives 1 and
    // only a failure gives 0. The second call returns the length without it; a result of n or more
    // means the value grew between the calls.
    if (n == 0) return std::nullopt;
    std::wstring value(n, L'\0');
    const DWORD got = GetEnvironmentVariableW(key.c_str(), value.data(), n);
    if (got >= n) return std::nullopt;
    value.resize(got);
    return narrow(value);
}

void set_environment(const char *name, const std::string &value) {
    SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str());
}

std::optional<fs::path> find_program(const std::string &name) {
    const std::wstring wanted = wide(name);
    if (wanted.empty()) return std::nullopt;
    // A name with a separator or a drive is not searched for. The .exe is added only if the name
    // as given is no file and has no extension.
    if (wanted.find_first_of(L"\\/:") != std::wstring::npos) {
        fs::path path(wanted);
        std::error_code ec;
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
        // When the buffer is too small, n is the size needed, so the next round normally fits.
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
    // The command line is passed as writable memory because CreateProcessW may change it. The
    // program's path goes separately, so its first argument stays as the user typed it.
    if (!CreateProcessW(program.wstring().c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
        const DWORD code = GetLastError();
        end.not_found = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
        end.error = "error " + std::to_string(code);
        return end;
    }
    end.started = true;
    SetConsoleCtrlHandler(ignore_interrupt, TRUE);
    WaitForSingleObject(process.hProcess, INFINITE);
    SetConsoleCtrlHandler(ignore_interrupt, FALSE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // Codes above 0x7FFFFFFF turn negative: 0xC0000005 becomes -1073741819.
    end.status = static_cast<int>(code);
    return end;
}

std::FILE *open_file(const fs::path &path, const char *mode) {
    return _wfopen(path.wstring().c_str(), wide(mode).c_str());
}

void remove_on_interrupt(const fs::path &file) {
    // The path is set before the handler is registered, because Windows runs the handler on a
    // thread of its own, possibly at once.
    g_remove = file.wstring();
    SetConsoleCtrlHandler(remove_then_end, TRUE);
}

// Destination::commit() calls this after its rename; an interrupt between the two only tries to
// delete a name that is gone.
void keep_on_interrupt() { SetConsoleCtrlHandler(remove_then_end, FALSE); }

#else  // POSIX

namespace {

// Shared with the signal handler, hence the type. It is 0 while no child runs, and pass_on() must
// not use that value: kill() with 0 would signal the tool's whole process group.
volatile sig_atomic_t g_child = 0;

void pass_on(int signal_number) {
    const pid_t child = g_child;
    if (child > 0) kill(child, signal_number);
}

// A fixed buffer, so that the handler needs no allocation, which is not allowed inside a signal
// handler.
char g_remove[4096];
struct sigaction g_before[4];
constexpr int kEndSignals[4] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void remove_then_end(int signal_number) {
    unlink(g_remove);
    // With the default action back, the raised signal ends the tool as soon as the handler
    // returns, and the parent sees a death by that signal rather than an ordinary exit.
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

bool executable_file(const fs::path &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

fs::path executable() {
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec);
}

std::optional<fs::path> loaded_bridge_library() {
    // Looks up one of the bridge's functions among the libraries already loaded, then asks which
    // file holds its address.
    void *operation = dlsym(RTLD_DEFAULT, "PlxPci_DeviceFind");
    Dl_info info{};
    if (operation == nullptr || dladdr(operation, &info) == 0 || info.dli_fname == nullptr) return std::nullopt;
    std::error_code ec;
    fs::path path = fs::absolute(info.dli_fname, ec);
    if (ec) return std::nullopt;
    return path;
}

const char *library_search_variable() { return "LD_LIBRARY_PATH"; }
char library_search_separator() { return ':'; }
bool program_directory_first() { return false; }

std::optional<std::string> environment(const char *name) {
    const char *value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

void set_environment(const char *name, const std::string &value) { setenv(name, value.c_str(), 1); }

std::optional<fs::path> find_program(const std::string &name) {
    if (name.empty()) return std::nullopt;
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
        // An empty entry in the list means the current directory: /a::/b is tried as /a, then .,
        // then /b.
        const fs::path candidate = (dir.empty() ? fs::path(".") : fs::path(dir)) / name;
        if (executable_file(candidate)) return candidate;
        if (end == std::string::npos) return std::nullopt;
        start = end + 1;
    }
}

ProgramEnd run_program(const fs::path &program, const std::vector<std::string> &argv) {
    ProgramEnd end;
    std::vector<char *> args;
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
    // Held back until the child's number is known and the forwarding handlers are in place. A
    // signal that arrives meanwhile stays pending and is then passed on, instead of ending the
    // tool and leaving the program alone.
    sigprocmask(SIG_BLOCK, &ends, &before_mask);
    sigaction(SIGINT, &ignore, &before_int);
    sigaction(SIGQUIT, &ignore, &before_quit);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t to_default;
    sigemptyset(&to_default);
    // An ignored signal stays ignored across exec, so the tool's own temporary SIG_IGN has to be
    // undone for the child, except where the tool itself was started with the signal ignored.
    if (before_int.sa_handler != SIG_IGN) sigaddset(&to_default, SIGINT);
    if (before_quit.sa_handler != SIG_IGN) sigaddset(&to_default, SIGQUIT);
    posix_spawnattr_setsigdefault(&attributes, &to_default);
    posix_spawnattr_setsigmask(&attributes, &before_mask);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t child = 0;
    // The error number is the return value; errno is not used. The child gets before_mask, not the
    // mask with SIGTERM and SIGHUP blocked.
    const int failed = posix_spawn(&child, program.c_str(), nullptr, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);

    if (failed == 0) {
        end.started = true;
        // The order matters: the child's number first, then the handlers that read it, and the
        // unblocking last.
        g_child = child;
        sigaction(SIGTERM, &forward, &before_term);
        sigaction(SIGHUP, &forward, &before_hup);
        sigprocmask(SIG_SETMASK, &before_mask, nullptr);
        int status = 0;
        // A forwarded signal interrupts the wait, as the handler is installed without SA_RESTART;
        // the loop then goes on waiting for the same child.
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        // Once waited for, the number may be given to another process, so forwarding stops here.
        g_child = 0;
        sigaction(SIGTERM, &before_term, nullptr);
        sigaction(SIGHUP, &before_hup, nullptr);
        // An exit with 3 gives 3; an end by SIGTERM, signal 15, gives 128 + 15 = 143.
        end.status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
    } else {
        sigprocmask(SIG_SETMASK, &before_mask, nullptr);
        end.not_found = failed == ENOENT;
        end.error = std::strerror(failed);
    }
    sigaction(SIGINT, &before_int, nullptr);
    sigaction(SIGQUIT, &before_quit, nullptr);
    return end;
}

std::FILE *open_file(const fs::path &path, const char *mode) { return std::fopen(path.c_str(), mode); }

void remove_on_interrupt(const fs::path &file) {
    const std::string name = file.string();
    if (name.size() >= sizeof g_remove) return;
    // Copied, terminator included, before the first handler goes in, since a signal may arrive
    // right after that.
    std::memcpy(g_remove, name.c_str(), name.size() + 1);
    struct sigaction remove {};
    remove.sa_handler = remove_then_end;
    sigemptyset(&remove.sa_mask);
    for (int i = 0; i < 4; ++i) {
        // A signal the tool was told to ignore stays ignored.
        sigaction(kEndSignals[i], nullptr, &g_before[i]);
        if (g_before[i].sa_handler != SIG_IGN) sigaction(kEndSignals[i], &remove, nullptr);
    }
}

void keep_on_interrupt() {
    for (int i = 0; i < 4; ++i) sigaction(kEndSignals[i], &g_before[i], nullptr);
}

#endif

}  // namespace talvex_tool::trace_platform
