#include "output.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "this_process.h"

namespace talvex_trace {

bool TraceOutput::open(const std::string &path, std::string &error) {
    if (!file_.open(path, error)) return false;
    mapped_ = file_.kind() == talvex_platform::OutputFile::Kind::mapped;
    if (mapped_) ask_ahead(0);  // the first window, ready before the first line
    return true;
}

void TraceOutput::fail(std::string_view what, std::string_view detail) noexcept {
    if (failed_.exchange(true)) return;
    try {
        std::string text = "talvex trace: ";
        text.append(what).append(detail).append("; the trace of this process ends here\n");
        talvex_platform::write_error(text);
    } catch (...) {
        talvex_platform::write_error("talvex trace: the trace of this process ends here\n");
    }
}

void TraceOutput::write(std::string_view line) {
    if (line.size() < 2 || line.size() > kWindow || failed_.load(std::memory_order_relaxed)) return;
    if (!mapped_) {
        // One write per line: the system keeps lines of different threads
        // apart.
        if (!file_.write(line.data(), line.size())) fail("cannot write to ", file_.path());
        return;
    }
    writing_.fetch_add(1, std::memory_order_acq_rel);
    const std::uint64_t start = reserved_.fetch_add(line.size(), std::memory_order_acq_rel);
    if ((start & kEnded) == 0) {
        const std::uint64_t size = line.size();
        const std::uint64_t first = start / kWindow;
        const std::uint64_t last = (start + size - 1) / kWindow;
        // The line that reaches into a window has the one after it prepared.
        if (last != first || start % kWindow == 0) ask_ahead(last + 1);
        char *head = window(first);
        char *tail = last == first ? head : window(last);
        if (head != nullptr && tail != nullptr) {
            const std::size_t offset = static_cast<std::size_t>(start % kWindow);
            const std::size_t in_first = last == first ? line.size() : kWindow - offset;
            // The line feed first, so that a line cut short still ends
            // where it should; then the rest but the first byte; the first
            // byte last: a line is in the file only once its first byte is.
            // Every store that a dying process made reaches the file, so
            // only their order in the program counts: the compiler keeps it.
            if (last != first) {
                const std::size_t in_last = line.size() - in_first;
                tail[in_last - 1] = line.back();
                std::atomic_signal_fence(std::memory_order_seq_cst);
                std::memcpy(tail, line.data() + in_first, in_last - 1);
                std::memcpy(head + offset + 1, line.data() + 1, in_first - 1);
            } else {
                head[offset + in_first - 1] = line.back();
                std::atomic_signal_fence(std::memory_order_seq_cst);
                std::memcpy(head + offset + 1, line.data() + 1, in_first - 2);
            }
            std::atomic_signal_fence(std::memory_order_seq_cst);
            head[offset] = line.front();
            slots_[first % kSlots].committed.fetch_add(in_first, std::memory_order_acq_rel);
            if (last != first) slots_[last % kSlots].committed.fetch_add(line.size() - in_first, std::memory_order_acq_rel);
        }
    }
    writing_.fetch_sub(1, std::memory_order_acq_rel);
}

char *TraceOutput::window(std::uint64_t number) {
    Slot &slot = slots_[number % kSlots];
    if (slot.window.load(std::memory_order_acquire) == number + 1) return slot.base;
    return map_window(number);
}

char *TraceOutput::map_into_slot(std::uint64_t number, bool &busy) {
    busy = false;
    Slot &slot = slots_[number % kSlots];
    const std::uint64_t held = slot.window.load(std::memory_order_relaxed);
    if (held == number + 1) return slot.base;
    // The slot's earlier window goes once all of it is written.
    if (held != 0 && slot.committed.load(std::memory_order_acquire) != kWindow) {
        busy = true;
        return nullptr;
    }
    if (held != 0) {
        slot.window.store(0, std::memory_order_relaxed);
        file_.unmap(slot.base, kWindow);
    }
        char *base = nullptr;
    try {
        std::string error;
        const std::uint64_t end = (number + 1) * kWindow;
        if (end > extent_) {
            if (!file_.extend(end, error)) {
                fail("cannot extend the trace file: ", error);
                return nullptr;
            }
            extent_ = end;
        }
        base = file_.map(number * kWindow, kWindow, error);
        if (base == nullptr) {
            fail("cannot map the trace file: ", error);
            return nullptr;
        }
    } catch (...) {
        fail("out of memory");
        return nullptr;
    }
    slot.base = base;
    slot.committed.store(0, std::memory_order_relaxed);
    slot.window.store(number + 1, std::memory_order_release);
    return base;
}

char *TraceOutput::map_window(std::uint64_t number) {
    for (;;) {
        if (failed_.load(std::memory_order_relaxed)) return nullptr;
        bool busy = false;
        char *base = nullptr;
        {
            std::lock_guard lock(grow_);
            base = map_into_slot(number, busy);
        }
        if (!busy) return base;
        // A writer of the slot's earlier window is still copying its line.
        std::this_thread::yield();
    }
}

TraceOutput::~TraceOutput() { finish(); }

void TraceOutput::stop_helper() {
    {
        std::lock_guard lock(ahead_mutex_);
        stopping_ = true;
    }
    ahead_asked_.notify_one();
    if (helper_.joinable()) helper_.join();
}

void TraceOutput::ask_ahead(std::uint64_t number) {
    // Where the system does no page work ahead, the helper would only map
    // windows, and a helper is a hazard at the end: a Windows process ends
    // its other threads before its libraries end, so a helper caught in a
    // mapping would hold the lock (or a window) that the end needs. The
    // writers map their windows themselves there.
    if (!talvex_platform::OutputFile::prepares_pages()) return;
    std::lock_guard lock(ahead_mutex_);
    if (stopping_) return;
    if (!helper_.joinable()) {
        try {
            helper_ = std::thread([this] { prepare_ahead(); });
        } catch (...) {
            return;  // the writers take the kernel's page work themselves
        }
    }
    if (number + 1 > ahead_) ahead_ = number + 1;
    ahead_asked_.notify_one();
}

void TraceOutput::prepare_ahead() {
    std::uint64_t done = 0;
    for (;;) {
        std::uint64_t number = 0;
        {
            std::unique_lock lock(ahead_mutex_);
            ahead_asked_.wait(lock, [&] { return ahead_ != done || stopping_; });
            if (stopping_) return;
            done = ahead_;
            number = done - 1;
        }
        // An ended or failed trace has no more work; the thread waits on, to
        // end with its owner (or the process).
        char *base = nullptr;
        {
            std::lock_guard lock(grow_);
            if ((reserved_.load(std::memory_order_acquire) & kEnded) != 0) continue;
            if (failed_.load(std::memory_order_relaxed)) continue;
            bool busy = false;
            base = map_into_slot(number, busy);
        }
        // Outside the lock: a writer may be in the window already, and the
        // pages' contents stay as they are.
        if (base != nullptr) talvex_platform::OutputFile::prepare(base, kWindow);
    }
}

void TraceOutput::finish() {
    // The helper has finished what it was doing, and does nothing more: it
    // holds no lock and no window that the end waits for.
    stop_helper();
    if (file_.kind() == talvex_platform::OutputFile::Kind::closed) return;
    if (!mapped_) {
        file_.close();
        return;
    }
    const std::uint64_t before = reserved_.fetch_or(kEnded, std::memory_order_acq_rel);
    if ((before & kEnded) != 0) return;
    const std::uint64_t length = before;
    // Threads go on running while a process exits (Linux), or are gone,
    // killed wherever they were (Windows): the lines being written, and a
    // writer's lock, may not hold the end up for long.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (writing_.load(std::memory_order_acquire) != 0) {
        if (std::chrono::steady_clock::now() > deadline) return;  // left as it is, mapped
        std::this_thread::yield();
    }
    std::unique_lock lock(grow_, std::try_to_lock);
    while (!lock.owns_lock()) {
        if (std::chrono::steady_clock::now() > deadline) return;
        std::this_thread::yield();
        lock.try_lock();
    }
    for (Slot &slot : slots_) {
        if (slot.window.load(std::memory_order_relaxed) == 0) continue;
        slot.window.store(0, std::memory_order_relaxed);
        file_.unmap(slot.base, kWindow);
    }
    if (!file_.trim(length < extent_ ? length : extent_)) {
        // Every line is in the file; readers pass over the zeros after them.
        talvex_platform::write_error("talvex trace: " + file_.path() +
                              ": its unused end could not be cut off, and stays as zero bytes after the last line\n");
    }
    file_.close();
}

}  // namespace talvex_trace
