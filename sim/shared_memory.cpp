/*
 * Gives processes a named block of common memory, a lock that works across them and a test of
 * whether a process still runs, once for Windows and once for POSIX. open_segment maps the block
 * and reports in created whether the caller has to lay it out; that caller then calls setup_done.
 * A ProcessLock must be attached before it is locked: on Windows that opens a named mutex, on
 * POSIX it points at a mutex inside the segment.
 */
#include "shared_memory.h"

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <cerrno>
#  include <chrono>
#  include <fcntl.h>
#  include <pthread.h>
#  include <signal.h>
#  include <sys/mman.h>
#  include <sys/stat.h>
#  include <thread>
#  include <unistd.h>
#endif

namespace plxsim::platform {

#if defined(_WIN32)

namespace {

std::string object_name(const std::string &name, const char *what) { return "Local\\plxsim-" + name + "-" + what; }

std::string file_path(const std::string &name) {
    char directory[MAX_PATH + 1];
    const DWORD length = GetTempPathA(sizeof directory, directory);
    // GetTempPathA returns 0 on failure and the size it needs when the buffer is too small; both
    // fall back to the current directory. Either path ends in a backslash.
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
    // Must be worked out before CreateFileMappingA, which grows a short file to the full size. A
    // file just made has 0 bytes and so counts as created.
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
    // The maker keeps the mutex, so other openers wait above until setup_done. A Windows mutex
    // belongs to a thread, so the same thread must call it.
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
    // Opens the existing mutex if another process made that name first, so those that attach the
    // same name share one lock.
    handle_ = CreateMutexA(nullptr, FALSE, object_name(name, "lock").c_str());
    return handle_ != nullptr;
}

void ProcessLock::lock() { WaitForSingleObject(handle_, INFINITE); }  // abandoned by a dead holder: ours now
void ProcessLock::unlock() { ReleaseMutex(handle_); }

std::uint32_t current_process() { return static_cast<std::uint32_t>(GetCurrentProcessId()); }

bool process_alive(std::uint32_t process) {
    HANDLE handle = OpenProcess(SYNCHRONIZE, FALSE, process);
    if (handle == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;  // one that we may not look at lives
    const bool alive = WaitForSingleObject(handle, 0) == WAIT_TIMEOUT;   // a process is signalled when it ends
    CloseHandle(handle);
    return alive;
}

#else

namespace {

std::string shm_name(const std::string &name) { return "/plxsim-" + name; }

void *map(int fd, std::size_t size) {
    void *data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return data == MAP_FAILED ? nullptr : data;
}

}  // namespace

// O_EXCL lets just one process make the name, and that one gets created as true; the others get
// EEXIST and open what is there.
Segment open_segment(const std::string &name, std::size_t size) {
    Segment segment;
    const std::string path = shm_name(name);
    int fd = shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    segment.created = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = shm_open(path.c_str(), O_RDWR, 0600);
    if (fd < 0) {
        segment.error = "cannot open shared memory " + path;
        return segment;
    }
    if (segment.created) {
        if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
            close(fd);
            // Otherwise the name would stay behind unsized, and later openers would wait for it
            // and fail.
            shm_unlink(path.c_str());
            segment.error = "cannot size shared memory " + path;
            return segment;
        }
    } else {
        // Its maker sizes it right after making it.
        struct stat info {};
        // Waits a millisecond up to 2000 times, so about two seconds. If fstat fails at once, info
        // keeps its size of 0 and the test below refuses the segment, as access past its end would
        // crash.
        for (int i = 0; i < 2000 && fstat(fd, &info) == 0 && static_cast<std::size_t>(info.st_size) < size; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (static_cast<std::size_t>(info.st_size) < size) {
            close(fd);
            segment.error = "shared memory " + path + " is smaller than this simulator's layout";
            return segment;
        }
    }
    segment.data = map(fd, size);
    close(fd);  // the mapping keeps it
    if (segment.data == nullptr) segment.error = "cannot map shared memory " + path;
    return segment;
}

// The maker marks the segment laid out inside it (see the simulator's
// segment header); nothing to release here.
void setup_done(const std::string &) {}

// Only the name goes: processes that have the segment mapped keep their memory, and the next
// open_segment makes a new one.
bool remove_segment(const std::string &name) { return shm_unlink(shm_name(name).c_str()) == 0; }

static_assert(sizeof(pthread_mutex_t) <= kLockStorage, "a process-shared mutex fits its room in the segment");

ProcessLock::~ProcessLock() = default;

// Must run once per storage, before the first lock(). The shared attribute lets other processes
// lock the mutex; the robust one makes pthread_mutex_lock return EOWNERDEAD after a holder's death
// instead of blocking for ever.
void ProcessLock::initialise(void *storage) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(static_cast<pthread_mutex_t *>(storage), &attributes);
    pthread_mutexattr_destroy(&attributes);
}

bool ProcessLock::attach(void *storage, const std::string &) {
    storage_ = storage;
    return true;
}

// With EOWNERDEAD the caller already holds the lock, but must mark it consistent before unlock(),
// or the mutex can no longer be locked by anyone.
void ProcessLock::lock() {
    auto *mutex = static_cast<pthread_mutex_t *>(storage_);
    // A holder that died left what it guarded as it was: taken over as is.
    if (pthread_mutex_lock(mutex) == EOWNERDEAD) pthread_mutex_consistent(mutex);
}

void ProcessLock::unlock() { pthread_mutex_unlock(static_cast<pthread_mutex_t *>(storage_)); }

std::uint32_t current_process() { return static_cast<std::uint32_t>(getpid()); }

// Signal 0 only checks and sends nothing; EPERM means that the process exists but may not be
// signalled. Process 0 is ruled out first, as kill would take it for the caller's own group.
bool process_alive(std::uint32_t process) {
    return process != 0 && (kill(static_cast<pid_t>(process), 0) == 0 || errno == EPERM);
}

#endif

}  // namespace plxsim::platform
