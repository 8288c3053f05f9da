#include "shared_memory.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace talvex_platform {

namespace {

std::string shm_name(const std::string &name) { return "/plxsim-" + name; }

void *map(int fd, std::size_t size) {
    void *data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return data == MAP_FAILED ? nullptr : data;
}

}  // namespace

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
            shm_unlink(path.c_str());
            segment.error = "cannot size shared memory " + path;
            return segment;
        }
    } else {
        // Its maker sizes it right after making it.
        struct stat info {};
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

bool remove_segment(const std::string &name) { return shm_unlink(shm_name(name).c_str()) == 0; }

static_assert(sizeof(pthread_mutex_t) <= kLockStorage, "a process-shared mutex fits its room in the segment");

ProcessLock::~ProcessLock() = default;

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

void ProcessLock::lock() {
    auto *mutex = static_cast<pthread_mutex_t *>(storage_);
    // A holder that died left what it guarded as it was: taken over as is.
    if (pthread_mutex_lock(mutex) == EOWNERDEAD) pthread_mutex_consistent(mutex);
}

void ProcessLock::unlock() { pthread_mutex_unlock(static_cast<pthread_mutex_t *>(storage_)); }

}  // namespace talvex_platform
