/*
 * Answers the same process questions through Win32, with names and values converted between narrow
 * and wide text on the way in and out. No state is kept between calls.
 */
#include "this_process.h"

#include <windows.h>

#include "modules_windows.h"
#include "text_windows.h"

namespace talvex_platform {

using windows::narrow;
using windows::wide;

std::uint64_t process_id() { return GetCurrentProcessId(); }
std::uint64_t thread_id() { return GetCurrentThreadId(); }

bool process_alive(std::uint64_t process) {
    HANDLE handle = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(process));
    if (handle == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;  // one that we may not look at lives
    const bool alive = WaitForSingleObject(handle, 0) == WAIT_TIMEOUT;   // a process is signalled when it ends
    CloseHandle(handle);
    return alive;
}

std::filesystem::path executable() { return windows::module_file(nullptr); }

std::optional<std::string> environment(const char *name) {
    const std::wstring key = wide(name);
    // With no buffer the call returns the size including the terminator, so a set but empty
    // variable gives 1 and only a failed lookup gives 0.
    const DWORD n = GetEnvironmentVariableW(key.c_str(), nullptr, 0);
    if (n == 0) return std::nullopt;
    std::wstring value(n, L'\0');
    const DWORD got = GetEnvironmentVariableW(key.c_str(), value.data(), n);
    // Success returns the length without the terminator: "abc" gives n = 4, then got = 3. A value
    // that grew between the two calls gives got >= n and counts as unset.
    if (got >= n) return std::nullopt;
    return narrow(value.data(), got);
}

void set_environment(const char *name, const std::string &value) {
    SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str());
}

void write_error(std::string_view text) {
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(err, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// Windows has no fork, so the handler is dropped.
void at_fork_in_child(void (*)()) {}

}  // namespace talvex_platform
