/*
 * Carries out the output file's work on Win32 handles, which travel as integers and are cast back
 * at each call. The os functions open, size and close a handle; the OutputFile methods use the one
 * in handle_ to grow the file, map windows of it or write to it in sequence. Failures come back as
 * the system's message, except in write(), which only returns false.
 */
#include "output_file.h"

#include <windows.h>

#include "output_file_os.h"
#include "text_windows.h"

namespace talvex_platform {

namespace {

HANDLE handle_of(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

}  // namespace

namespace os {

OpenedOutput open_output(const std::string &name, bool new_only) {
    OpenedOutput opened;
    // Others may read the file while it is written, but nobody else may
    // write it: a second writer is refused with a sharing violation.
    HANDLE file = CreateFileW(windows::wide(name).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              new_only ? CREATE_NEW : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        opened.busy = code == ERROR_SHARING_VIOLATION;
        opened.exists = code == ERROR_FILE_EXISTS;
        opened.error = windows::system_message(code);
        return opened;
    }
    opened.handle = reinterpret_cast<std::intptr_t>(file);
    // A device or pipe opens successfully too, but with regular false.
    opened.regular = GetFileType(file) == FILE_TYPE_DISK;
    opened.ok = true;
    return opened;
}

std::optional<std::intptr_t> standard_error() {
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    // Null means that the process has no such handle, INVALID_HANDLE_VALUE that the query failed.
    if (err == nullptr || err == INVALID_HANDLE_VALUE) return std::nullopt;
    return reinterpret_cast<std::intptr_t>(err);
}

bool resize(std::intptr_t handle, std::uint64_t size, std::string &error) {
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(size);
    // SetEndOfFile cuts or extends at the file pointer, so the pointer has to move first. It stays
    // there, and a later write() on this handle continues at the new size. Windows refuses to
    // shorten a file while a view of the removed part is mapped.
    if (SetFilePointerEx(handle_of(handle), position, nullptr, FILE_BEGIN) && SetEndOfFile(handle_of(handle))) {
        return true;
    }
    error = windows::system_message(GetLastError());
    return false;
}

void close_handle(std::intptr_t handle) { CloseHandle(handle_of(handle)); }

}  // namespace os

bool OutputFile::extend(std::uint64_t size, std::string &error) {
    LARGE_INTEGER current;
    if (!GetFileSizeEx(handle_of(handle_), &current)) {
        error = windows::system_message(GetLastError());
        return false;
    }
    // A file that is already long enough is left alone, so this never shortens it.
    if (static_cast<std::uint64_t>(current.QuadPart) >= size) return true;
    return os::resize(handle_, size, error);
}

char *OutputFile::map(std::uint64_t offset, std::size_t size, std::string &error) {
    // The section must reach the end of the window, and both calls take 64-bit values in halves:
    // offset 0x180000000 with size 0x10000 ends at 0x180010000, passed as 1 and 0x80010000. The
    // offset has to be a multiple of the system's allocation granularity, or the view fails.
    const std::uint64_t end = offset + size;
    HANDLE mapping = CreateFileMappingW(handle_of(handle_), nullptr, PAGE_READWRITE, static_cast<DWORD>(end >> 32),
                                        static_cast<DWORD>(end & 0xFFFFFFFFu), nullptr);
    if (mapping == nullptr) {
        error = windows::system_message(GetLastError());
        return nullptr;
    }
    void *view = MapViewOfFile(mapping, FILE_MAP_WRITE, static_cast<DWORD>(offset >> 32),
                               static_cast<DWORD>(offset & 0xFFFFFFFFu), size);
    if (view == nullptr) error = windows::system_message(GetLastError());
    CloseHandle(mapping);  // the view keeps the section
    return static_cast<char *>(view);
}

void OutputFile::unmap(char *base, std::size_t) { UnmapViewOfFile(base); }

void OutputFile::prepare(char *, std::size_t) {}
bool OutputFile::prepares_pages() { return false; }

bool OutputFile::write(const char *data, std::size_t size) {
    while (size > 0) {
        DWORD written = 0;
        // WriteFile counts in 32 bits, so large data goes in parts: 0x18000000 bytes become
        // 0x10000000 and then 0x08000000. The loop advances by what was really written, and a
        // count of zero ends it as a failure instead of repeating forever.
        const DWORD part = size > 0x10000000u ? 0x10000000u : static_cast<DWORD>(size);
        if (!WriteFile(handle_of(handle_), data, part, &written, nullptr) || written == 0) return false;
        data += written;
        size -= written;
    }
    return true;
}

}  // namespace talvex_platform
