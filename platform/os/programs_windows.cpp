/*
 * Finds a program, starts it with a command line quoted from its arguments, and waits first for it
 * and then for the processes it started. A job object groups these processes so that they can be
 * counted after the program itself has ended. Console events arrive on a thread of their own and
 * reach the second wait through an atomic, which is polled together with the job's count.
 */
#include "programs.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <optional>
#include <system_error>
#include <thread>

#include "programs_os.h"
#include "text_windows.h"

namespace talvex_platform {

namespace fs = std::filesystem;

namespace {

// One argument as the C runtime's command-line parsing gives it back.
std::wstring quoted(const std::wstring &argument) {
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

// FALSE for the other events hands them to the next handler.
BOOL WINAPI ignore_interrupt(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT; }

std::atomic<int> g_stop{0};  // what stops the wait for the program's other processes

BOOL WINAPI stop_waiting(DWORD event) {
    int none = 0;
    // The exchange succeeds only while g_stop is 0, so the first event decides the signal reported
    // and later ones change nothing.
    g_stop.compare_exchange_strong(none, event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? SIGINT : SIGTERM);
    return TRUE;
}

DWORD processes_in(HANDLE job) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION information{};
    if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &information, sizeof information,
                                   nullptr)) {
        // A failed query counts as an empty job, which ends the wait instead of prolonging it
        // without end.
        return 0;
    }
    return information.ActiveProcesses;
}

// Once the program has ended: waits until no process of its job is left
// (0), or until a second after Ctrl-C or the console's end (that signal).
int wait_for_others(HANDLE job, const std::function<void()> &still_waiting) {
    if (processes_in(job) == 0) return 0;
    // Cleared before the handler is registered, so that an event from an earlier run cannot end
    // this wait.
    g_stop = 0;
    SetConsoleCtrlHandler(stop_waiting, TRUE);
    os::OthersWait others(still_waiting);
    int left = 0;
    // If the job empties within the second after a signal, the result is still 0; the signal is
    // returned only when processes remain.
    while (processes_in(job) > 0) {
        const int stopped_by = g_stop.load();
        if (others.gives_up(stopped_by)) {
            left = stopped_by;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    SetConsoleCtrlHandler(stop_waiting, FALSE);
    return left;
}

}  // namespace

const char *library_search_variable() { return "PATH"; }
char library_search_separator() { return ';'; }
bool program_directory_first() { return true; }

std::optional<fs::path> find_program(const std::string &name) {
    const std::wstring wanted = windows::wide(name);
    if (wanted.empty()) return std::nullopt;
    if (wanted.find_first_of(L"\\/:") != std::wstring::npos) {
        fs::path path(wanted);
        std::error_code ec;
        // Only a name without an extension gets .exe: tools\run may become tools\run.exe, while
        // run.bat is taken as it stands.
        if (!fs::is_regular_file(path, ec) && path.extension().empty()) path += L".exe";
        if (!fs::is_regular_file(path, ec)) return std::nullopt;
        return fs::absolute(path, ec);
    }
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = SearchPathW(nullptr, wanted.c_str(), L".exe", static_cast<DWORD>(buffer.size()),
                                    buffer.data(), nullptr);
        if (n == 0) return std::nullopt;
        // On success n excludes the terminator and is below the buffer's size; otherwise it is the
        // size needed, and the search runs again with a larger buffer.
        if (n < buffer.size()) return fs::path(buffer.substr(0, n));
        buffer.resize(n + 1);
    }
}

ProgramEnd run_program(const fs::path &program, const std::vector<std::string> &argv,
                       const std::function<void()> &still_waiting) {
    ProgramEnd end;
    std::wstring command_line;
    for (const std::string &argument : argv) {
        if (!command_line.empty()) command_line += L' ';
        command_line += quoted(windows::wide(argument));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // The program and the processes it starts in one job, for the wait;
    // one that asks to break away from it may.
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job != nullptr) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    if (!CreateProcessW(program.wstring().c_str(), command_line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                        nullptr, nullptr, &startup, &process)) {
        const DWORD code = GetLastError();
        if (job != nullptr) CloseHandle(job);
        end.not_found = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
        end.error = "error " + std::to_string(code);
        return end;
    }
    // Where jobs cannot be had (a job of this process's that allows no
    // other), the program alone is waited for.
    const bool in_job = job != nullptr && AssignProcessToJobObject(job, process.hProcess);
    // The program was created suspended so that it joins the job before its first instruction;
    // otherwise it could start processes that the job does not count.
    ResumeThread(process.hThread);
    end.started = true;
    SetConsoleCtrlHandler(ignore_interrupt, TRUE);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // The exit code is unsigned, so 0xFFFFFFFF comes out as -1.
    end.status = static_cast<int>(code);
    if (in_job) end.others_left = wait_for_others(job, still_waiting);
    // Kept until the second wait is over; during that wait stop_waiting, registered later, is
    // called first and handles the event.
    SetConsoleCtrlHandler(ignore_interrupt, FALSE);
    if (job != nullptr) CloseHandle(job);
    return end;
}

}  // namespace talvex_platform
