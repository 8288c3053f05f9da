#include "programs.h"

#include <windows.h>

#include <system_error>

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

BOOL WINAPI ignore_interrupt(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT; }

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
        buffer.resize(n + 1);
    }
}

ProgramEnd run_program(const fs::path &program, const std::vector<std::string> &argv) {
    ProgramEnd end;
    std::wstring command_line;
    for (const std::string &argument : argv) {
        if (!command_line.empty()) command_line += L' ';
        command_line += quoted(windows::wide(argument));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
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
    end.status = static_cast<int>(code);
    return end;
}

}  // namespace talvex_platform
