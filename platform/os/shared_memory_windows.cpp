#include "shared_memory.h"

#include <windows.h>

#include <cstdint>

namespace talvex_platform {

namespace {

std::string object_name(const std::string &name, const char *what) { return "Local\\plxsim-" + name + "-" + what; }

std::string file_path(const std::string &name) {
    char directory[MAX_PATH + 1];
    const DWORD length = GetTempPathA(sizeof directory, directory);
    std::string path = (length > 0 && length < sizeof directory) ? std::string(directory, length) : std::string(".\\");
    return path + "plxsim-" + name + ".shm";
}

HANDLE setup_lock(const std::string &name) {
    static HANDLE lock = nullptr;
    if (lock == nullptr) lock = CreateMutexA(nullptr, FALSE, object_name(name, "setup").c_str());
    return lock;
}

}  // namespace

Segment open_segment(const std::string &name, std::size_t size) {
    Segment segment;
    HANDLE setup = setup_lock(name);
    if (setup == nullptr) {
        segment.error = "no set-up lock";
        return segment;
    }
    WaitForSingleObject(setup, INFINITE);  // WAIT_ABANDONED too: the maker died, this one lays it out again
    // A file, so that the boards stay as they are between processes, as
    // the hardware's registers do.
    HANDLE file = CreateFileA(file_path(name).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        ReleaseMutex(setup);
        segment.error = "cannot open " + file_path(name);
        return segment;
    }
    LARGE_INTEGER existing{};
    GetFileSizeEx(file, &existing);
    segment.created = static_cast<std::uint64_t>(existing.QuadPart) < size;
    const auto wide = static_cast<std::uint64_t>(size);
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READWRITE, static_cast<DWORD>(wide >> 32),
                                        static_cast<DWORD>(wide & 0xFFFFFFFFu), nullptr);
    CloseHandle(file);
    if (mapping == nullptr) {
        ReleaseMutex(setup);
        segment.error = "cannot map " + file_path(name);
        return segment;
    }
    segment.data = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, size);
    CloseHandle(mapping);  // the view keeps it
    if (segment.data == nullptr) {
        ReleaseMutex(setup);
        segment.error = "cannot map a view of " + std::to_string(size) + " bytes";
        return segment;
    }
    if (!segment.created) ReleaseMutex(setup);
    return segment;
}

void setup_done(const std::string &name) { ReleaseMutex(setup_lock(name)); }

bool remove_segment(const std::string &name) { return DeleteFileA(file_path(name).c_str()) != 0; }

ProcessLock::~ProcessLock() {
    if (handle_ != nullptr) CloseHandle(handle_);
}

void ProcessLock::initialise(void *) {}

bool ProcessLock::attach(void *storage, const std::string &name) {
    storage_ = storage;
    handle_ = CreateMutexA(nullptr, FALSE, object_name(name, "lock").c_str());
    return handle_ != nullptr;
}

void ProcessLock::lock() { WaitForSingleObject(handle_, INFINITE); }  // abandoned by a dead holder: ours now
void ProcessLock::unlock() { ReleaseMutex(handle_); }

}  // namespace talvex_platform
