// Memory that processes share: a named segment mapped into each of them,
// and locks that live in it, which processes share and which a holder's
// death does not leave locked. The simulator's shared boards stand on it.
#pragma once

#include <cstddef>
#include <string>

namespace talvex_platform {

// A named segment of `size` bytes, mapped for the life of the process.
struct Segment {
    void *data = nullptr;  // null when it could not be had
    bool created = false;  // made by this process, zero-filled: it must lay it out
    std::string error;     // why there is no segment
};
// Opens segment `name`, or makes it. A process that makes it holds the
// segment's set-up lock until it calls setup_done(); one that opens it waits
// for that first.
Segment open_segment(const std::string &name, std::size_t size);
void setup_done(const std::string &name);
// Removes the segment's name; processes that have it mapped keep it.
bool remove_segment(const std::string &name);

// Room in a segment for one lock that processes share.
inline constexpr std::size_t kLockStorage = 64;

// A lock of a segment: the storage kLockStorage bytes in it (where the
// platform keeps the lock there), and a name for the platforms that keep
// it by name. A holder that dies releases it.
class ProcessLock {
public:
    ProcessLock() = default;
    ProcessLock(const ProcessLock &) = delete;
    ProcessLock &operator=(const ProcessLock &) = delete;
    ~ProcessLock();
    // Lays the lock out in fresh storage (the segment's maker does it once).
    static void initialise(void *storage);
    // Binds this object to the lock; false when it cannot be had.
    bool attach(void *storage, const std::string &name);
    void lock();
    void unlock();

private:
    void *storage_ = nullptr;
    void *handle_ = nullptr;
};

}  // namespace talvex_platform
