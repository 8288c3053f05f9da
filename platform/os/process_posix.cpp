/*
 * Answers questions about processes and reaches the environment and standard error through plain
 * POSIX calls, keeping no state between calls.
 */
#include "this_process.h"

#include <cerrno>
#include <cstdlib>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace talvex_platform {

std::uint64_t process_id() { return static_cast<std::uint64_t>(getpid()); }
std::uint64_t thread_id() { return static_cast<std::uint64_t>(gettid()); }

// Signal 0 delivers nothing and only checks the target; EPERM means that it exists but belongs to
// someone else. Zero is ruled out first, since kill would take it as the caller's own process
// group.
bool process_alive(std::uint64_t process) {
    return process != 0 && (kill(static_cast<pid_t>(process), 0) == 0 || errno == EPERM);
}

std::filesystem::path executable() {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec);
}

std::optional<std::string> environment(const char *name) {
    const char *value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

void set_environment(const char *name, const std::string &value) { setenv(name, value.c_str(), 1); }

void write_error(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        // A signal before any byte went out is no failure; a short write goes round again with the
        // rest.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

void at_fork_in_child(void (*handler)()) { pthread_atfork(nullptr, nullptr, handler); }

}  // namespace talvex_platform
