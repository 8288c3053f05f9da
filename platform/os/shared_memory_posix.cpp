#include "shared_memory.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace talvex_platform {

namespace {

std::string shm_name(const std::string &name) { return "/plxsim-" + name; }
// Where the C library keeps the segments: for messages, and for the owner
// of one that this process may not open.
std::string shm_path(const std::string &name) { return "/dev/shm" + shm_name(name); }

std::string user_text(uid_t uid) {
    std::string text = "user " + std::to_string(uid);
    struct passwd entry {};
    struct passwd *found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr) {
        text += " (" + std::string(found->pw_name) + ")";
    }
    return text;
}

std::string mode_text(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Why a segment of this kind, owner and mode is not used; empty when it is.
std::string refusal(const struct stat &st, const std::string &path) {
    if (!S_ISREG(st.st_mode)) return path + " is not a shared memory segment";
    const uid_t self = geteuid();
    if (st.st_uid == self && (st.st_mode & 07777) == 0600) return {};
    return "the shared memory " + path + " belongs to " + user_text(st.st_uid) + " and has mode " +
           mode_text(st.st_mode) + ": only a segment of this process's own user (" + user_text(self) +
           ") with mode 0600 is used";
}

// A segment this process mapped, and the file description through which
// it locks the segment's locks (see ProcessLock).
struct Mapped {
    std::byte *base = nullptr;
    std::size_t size = 0;
    int fd = -1;
    std::map<std::size_t, std::unique_ptr<std::mutex>> thread_locks;  // by offset, under g_mapped_mutex
};

std::mutex g_mapped_mutex;
std::vector<std::unique_ptr<Mapped>> g_mapped;  // mapped for the life of the process

// The descriptors of the segments, for the child of a fork, which may take
// no lock and allocate nothing: set once each, never changed.
constexpr int kMaxSegments = 16;
std::atomic<int> g_fds[kMaxSegments];
std::atomic<int> g_fd_count{0};

// In the child of a fork: the segments' file descriptions are shared with
// the parent, and a lock through them would not keep the two apart; each
// gets a description of its own (a new open of the same file), under the
// same descriptor number. Only calls that may run right after a fork.
void own_descriptions() {
    const int count = g_fd_count.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i) {
        const int fd = g_fds[i].load(std::memory_order_relaxed);
        char path[32] = "/proc/self/fd/";
        char digits[12];
        int n = 0;
        for (int value = fd; n == 0 || value > 0; value /= 10) digits[n++] = static_cast<char>('0' + value % 10);
        std::size_t at = std::strlen(path);
        while (n > 0) path[at++] = digits[--n];
        path[at] = '\0';
        const int fresh = ::open(path, O_RDWR | O_CLOEXEC);
        if (fresh < 0) continue;  // no /proc: the child shares its parent's locks
        dup3(fresh, fd, O_CLOEXEC);
        ::close(fresh);
    }
}

}  // namespace

Segment open_segment(const std::string &name, std::size_t size) {
    Segment segment;
    const std::string object = shm_name(name);
    const std::string path = shm_path(name);
    int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    segment.created = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = shm_open(object.c_str(), O_RDWR, 0);
    if (fd < 0) {
        const int code = errno;
        struct stat st {};
        // Another user's, which this one may not open: whose, and its mode.
        if (code == EACCES && stat(path.c_str(), &st) == 0 && !refusal(st, path).empty()) {
            segment.error = refusal(st, path);
        } else {
            segment.error = "cannot open shared memory " + path + ": " + std::strerror(code);
        }
        return segment;
    }
    auto give_up = [&](const std::string &why) {
        ::close(fd);
        if (segment.created) shm_unlink(object.c_str());
        segment.created = false;
        segment.error = why;
        return segment;
    };
    // This user's alone, whatever the umask took away.
    if (segment.created && fchmod(fd, 0600) != 0) {
        return give_up("cannot set the mode of shared memory " + path + ": " + std::strerror(errno));
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) return give_up("cannot look at shared memory " + path + ": " + std::strerror(errno));
    if (const std::string refused = refusal(info, path); !refused.empty()) {
        ::close(fd);
        segment.created = false;
        segment.error = refused;
        return segment;
    }
    if (segment.created) {
        if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
            return give_up("cannot size shared memory " + path + ": " + std::strerror(errno));
        }
    } else {
        // Its maker sizes it right after making it.
        for (int i = 0; i < 2000 && static_cast<std::size_t>(info.st_size) < size && fstat(fd, &info) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (static_cast<std::size_t>(info.st_size) < size) {
            return give_up("shared memory " + path + " is smaller than this simulator's layout");
        }
    }
    std::lock_guard guard(g_mapped_mutex);
    const int slot = g_fd_count.load(std::memory_order_relaxed);
    if (slot == kMaxSegments) return give_up("too many shared memory segments in this process");
    void *data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) return give_up("cannot map shared memory " + path + ": " + std::strerror(errno));
    // The descriptor stays: the segment's locks are locks of its file.
    static const bool forks_watched = pthread_atfork(nullptr, nullptr, own_descriptions) == 0;
    (void)forks_watched;
    auto mapped = std::make_unique<Mapped>();
    mapped->base = static_cast<std::byte *>(data);
    mapped->size = size;
    mapped->fd = fd;
    g_mapped.push_back(std::move(mapped));
    g_fds[slot].store(fd, std::memory_order_relaxed);
    g_fd_count.store(slot + 1, std::memory_order_release);
    segment.data = data;
    return segment;
}

// The maker marks the segment laid out inside it (see the simulator's
// segment header); nothing to release here.
void setup_done(const std::string &) {}

bool remove_segment(const std::string &name) { return shm_unlink(shm_name(name).c_str()) == 0; }

namespace {

// One lock as this process takes it: a byte of the segment's file, at the
// lock's offset, locked through the process's own file description of it
// (an open file description lock: the system releases it when the
// description closes, so a holder's death releases it), after a mutex of
// the process for its own threads, which share that description.
struct LockSite {
    int fd;
    off_t offset;
    std::mutex *threads;
};

struct flock byte_at(off_t offset, short type) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = offset;
    range.l_len = 1;
    return range;
}

}  // namespace

ProcessLock::~ProcessLock() { delete static_cast<LockSite *>(handle_); }

bool ProcessLock::attach(void *storage, const std::string &) {
    std::lock_guard guard(g_mapped_mutex);
    const auto *at = static_cast<const std::byte *>(storage);
    for (const auto &mapped : g_mapped) {
        if (at < mapped->base || at >= mapped->base + mapped->size) continue;
        const auto offset = static_cast<std::size_t>(at - mapped->base);
        // The system must keep such locks (Linux 3.15 and later).
        struct flock probe = byte_at(static_cast<off_t>(offset), F_WRLCK);
        if (fcntl(mapped->fd, F_OFD_GETLK, &probe) != 0) return false;
        std::unique_ptr<std::mutex> &threads = mapped->thread_locks[offset];
        if (!threads) threads = std::make_unique<std::mutex>();
        delete static_cast<LockSite *>(handle_);
        handle_ = new LockSite{mapped->fd, static_cast<off_t>(offset), threads.get()};
        return true;
    }
    return false;
}

void ProcessLock::lock() {
    auto &site = *static_cast<LockSite *>(handle_);
    site.threads->lock();
    struct flock range = byte_at(site.offset, F_WRLCK);
    while (fcntl(site.fd, F_OFD_SETLKW, &range) != 0 && errno == EINTR) {
    }
}

void ProcessLock::unlock() {
    auto &site = *static_cast<LockSite *>(handle_);
    struct flock range = byte_at(site.offset, F_UNLCK);
    fcntl(site.fd, F_OFD_SETLK, &range);
    site.threads->unlock();
}

}  // namespace talvex_platform
