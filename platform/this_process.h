// The process itself: its identity and its threads', whether another
// process lives, its own executable, its environment, the standard error
// written unbuffered, and what runs in the child of a fork.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace talvex_platform {

std::uint64_t process_id();
// The operating system's id of the calling thread (a system call on Linux:
// the caller keeps it per thread).
std::uint64_t thread_id();
// Whether a process of that identifier runs (one that this process may not
// look at counts as running).
bool process_alive(std::uint64_t process);

// This process's executable file.
std::filesystem::path executable();

// The value of an environment variable, in UTF-8; none when it is unset.
std::optional<std::string> environment(const char *name);
void set_environment(const char *name, const std::string &value);

// Writes the text to the standard error as it stands, unbuffered.
void write_error(std::string_view text);

// `handler` runs in the child of a fork (POSIX), before anything else does;
// it may only set flags. Nothing happens where processes do not fork.
void at_fork_in_child(void (*handler)());

// Nanoseconds on the system's monotonic clock, the same one in every
// process of the machine (the standard library's steady clock).
inline std::uint64_t clock_ns() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

}  // namespace talvex_platform
