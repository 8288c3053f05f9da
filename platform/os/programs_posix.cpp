#include "programs.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace talvex_platform {

namespace fs = std::filesystem;

namespace {

volatile sig_atomic_t g_child = 0;

void pass_on(int signal_number) {
    const pid_t child = g_child;
    if (child > 0) kill(child, signal_number);
}

bool executable_file(const fs::path &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Something of that name is there, runnable or not.
bool exists(const fs::path &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

}  // namespace

const char *library_search_variable() { return "LD_LIBRARY_PATH"; }
char library_search_separator() { return ':'; }
bool program_directory_first() { return false; }

std::optional<fs::path> find_program(const std::string &name) {
    if (name.empty()) return std::nullopt;
    // As a shell does: a name with a slash is that file, and a file that is
    // there but cannot be run (not executable, a directory) is still the
    // program, which then fails to start (exit 126, not 127).
    if (name.find('/') != std::string::npos) {
        if (!exists(name)) return std::nullopt;
        return fs::path(name);
    }
    const char *search = std::getenv("PATH");
    const std::string list = search != nullptr ? search : "/bin:/usr/bin";
    std::size_t start = 0;
    std::optional<fs::path> not_runnable;  // the first file of that name that cannot be run
    for (;;) {
        const std::size_t end = list.find(':', start);
        const std::string dir = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const fs::path candidate = (dir.empty() ? fs::path(".") : fs::path(dir)) / name;
        if (executable_file(candidate)) return candidate;
        struct stat st {};
        if (!not_runnable && stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) not_runnable = candidate;
        if (end == std::string::npos) return not_runnable;
        start = end + 1;
    }
}

ProgramEnd run_program(const fs::path &program, const std::vector<std::string> &argv) {
    ProgramEnd end;
    std::vector<char *> args;
    for (const std::string &argument : argv) args.push_back(const_cast<char *>(argument.c_str()));
    args.push_back(nullptr);

    // An interrupt from the terminal reaches the program (its whole process
    // group gets it) and this process waits for it to end; a signal to end
    // this process is passed on. The program starts with the dispositions
    // this process was given.
    struct sigaction ignore {}, forward {}, before_int {}, before_quit {}, before_term {}, before_hup {};
    ignore.sa_handler = SIG_IGN;
    forward.sa_handler = pass_on;
    sigemptyset(&forward.sa_mask);
    sigset_t ends, before_mask;
    sigemptyset(&ends);
    sigaddset(&ends, SIGTERM);
    sigaddset(&ends, SIGHUP);
    sigprocmask(SIG_BLOCK, &ends, &before_mask);
    sigaction(SIGINT, &ignore, &before_int);
    sigaction(SIGQUIT, &ignore, &before_quit);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t to_default;
    sigemptyset(&to_default);
    if (before_int.sa_handler != SIG_IGN) sigaddset(&to_default, SIGINT);
    if (before_quit.sa_handler != SIG_IGN) sigaddset(&to_default, SIGQUIT);
    posix_spawnattr_setsigdefault(&attributes, &to_default);
    posix_spawnattr_setsigmask(&attributes, &before_mask);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t child = 0;
    const int failed = posix_spawn(&child, program.c_str(), nullptr, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);

    if (failed == 0) {
        end.started = true;
        g_child = child;
        sigaction(SIGTERM, &forward, &before_term);
        sigaction(SIGHUP, &forward, &before_hup);
        sigprocmask(SIG_SETMASK, &before_mask, nullptr);
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        g_child = 0;
        sigaction(SIGTERM, &before_term, nullptr);
        sigaction(SIGHUP, &before_hup, nullptr);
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

}  // namespace talvex_platform
