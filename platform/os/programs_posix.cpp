#include "programs.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "programs_os.h"

extern char **environ;

namespace talvex_platform {

namespace fs = std::filesystem;

namespace {

volatile sig_atomic_t g_child = 0;
volatile sig_atomic_t g_stop = 0;  // the signal that stops the wait for the program's other processes

void stop_waiting(int signal_number) {
    if (g_stop == 0) g_stop = signal_number;
}

// A request to end this process, passed on to the program; the wait for
// the program's other processes stops a second after it.
void pass_on(int signal_number) {
    const pid_t child = g_child;
    if (child > 0) kill(child, signal_number);
    stop_waiting(signal_number);
}

// Once the program has ended: reaps the processes it started, which this
// process adopted as theirs ended, until none is left (0), or until a
// second after an interrupt or a request to end this process, also one
// that came while the program ran (that signal). SIGCHLD is blocked.
int wait_for_others(const std::function<void()> &still_waiting) {
    int status = 0;
    pid_t pid = 0;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
    }
    if (pid < 0) return 0;  // no child left
    struct sigaction stop {}, before_int {}, before_term {}, before_hup {};
    stop.sa_handler = stop_waiting;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGINT, &stop, &before_int);
    sigaction(SIGTERM, &stop, &before_term);
    sigaction(SIGHUP, &stop, &before_hup);
    sigset_t child_ended;
    sigemptyset(&child_ended);
    sigaddset(&child_ended, SIGCHLD);
    os::OthersWait others(still_waiting);
    int left = 0;
    for (;;) {
        while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
        }
        if (pid < 0 && errno == ECHILD) break;
        const int stopped_by = g_stop;
        if (others.gives_up(stopped_by)) {
            left = stopped_by;
            break;
        }
        // Until a child ends or a signal comes, and at least now and then.
        const timespec a_while{0, 50 * 1000 * 1000};
        sigtimedwait(&child_ended, nullptr, &a_while);
    }
    sigaction(SIGINT, &before_int, nullptr);
    sigaction(SIGTERM, &before_term, nullptr);
    sigaction(SIGHUP, &before_hup, nullptr);
    return left;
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

ProgramEnd run_program(const fs::path &program, const std::vector<std::string> &argv,
                       const std::function<void()> &still_waiting) {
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
    // The processes that the program's processes leave behind when they
    // end become this process's children, for it to wait for.
    int adopted_before = 0;
    prctl(PR_GET_CHILD_SUBREAPER, &adopted_before);
    const bool adopting = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
    pid_t child = 0;
    const int failed = posix_spawn(&child, program.c_str(), nullptr, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);

    if (failed == 0) {
        end.started = true;
        g_stop = 0;
        g_child = child;
        sigaction(SIGTERM, &forward, &before_term);
        sigaction(SIGHUP, &forward, &before_hup);
        sigset_t waiting = before_mask;
        sigaddset(&waiting, SIGCHLD);
        sigprocmask(SIG_SETMASK, &waiting, nullptr);
        // The program first; the others that end meanwhile are reaped as
        // they go.
        int status = 0;
        for (;;) {
            const pid_t pid = waitpid(-1, &status, 0);
            if (pid == child || (pid < 0 && errno != EINTR)) break;
        }
        g_child = 0;
        end.status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
        if (adopting) end.others_left = wait_for_others(still_waiting);
        sigaction(SIGTERM, &before_term, nullptr);
        sigaction(SIGHUP, &before_hup, nullptr);
        sigprocmask(SIG_SETMASK, &before_mask, nullptr);
    } else {
        sigprocmask(SIG_SETMASK, &before_mask, nullptr);
        end.not_found = failed == ENOENT;
        end.error = std::strerror(failed);
    }
    if (adopting) prctl(PR_SET_CHILD_SUBREAPER, adopted_before);
    sigaction(SIGINT, &before_int, nullptr);
    sigaction(SIGQUIT, &before_quit, nullptr);
    return end;
}

}  // namespace talvex_platform
