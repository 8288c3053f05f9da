// Memory that processes share: a named segment mapped into each of them,
// and locks that go with it, which processes share and which a holder's
// death does not leave locked. The simulator's shared boards stand on it.
//
// Whoever else can write the segment is not trusted: a segment is used only
// when it belongs to this process's user and no one else may open it, and
// nothing of a lock lives in the segment's memory, so that what another
// process writes there cannot make a lock's calls write anywhere.
#pragma once

#include <cstddef>
#include <string>

namespace talvex_platform {

// A named segment of `size` bytes, mapped for the life of the process.
struct Segment {
    void *data = nullptr;  // null when it could not be had, or was refused
    bool created = false;  // made by this process, zero-filled: it must lay it out
    std::string error;     // why there is no segment
};
// Opens segment `name`, or makes it (for this user alone: mode 0600). One
// that exists already is used only when its owner is this process's
// effective user and its mode 0600 (on Windows: its owner is this user,
// where the system says who owns a file); else it is refused, with its
// owner and mode in `error`. A process that makes it holds the segment's
// set-up lock until it calls setup_done(); one that opens it waits for that
// first.
Segment open_segment(const std::string &name, std::size_t size);
void setup_done(const std::string &name);
// Removes the segment's name; processes that have it mapped keep it.
bool remove_segment(const std::string &name);

// Room in a segment's layout that names one lock (the lock itself is kept
// by the system, not there).
inline constexpr std::size_t kLockStorage = 64;

// A lock of a segment, named by its room in the segment's mapping (POSIX:
// a lock of the segment's file at that offset) and by a name (Windows: a
// mutex of that name). A holder that dies releases it. One thread of a
// process holds it at a time, and one process of those that share it.
class ProcessLock {
public:
    ProcessLock() = default;
    ProcessLock(const ProcessLock &) = delete;
    ProcessLock &operator=(const ProcessLock &) = delete;
    ~ProcessLock();
    // Binds this object to the lock at `storage` (inside a segment that
    // open_segment mapped); false when it cannot be had.
    bool attach(void *storage, const std::string &name);
    void lock();
    void unlock();

private:
    void *handle_ = nullptr;
};

}  // namespace talvex_platform
