#include "output.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "this_process.h"

namespace talvex_trace {

namespace {

// The threads that write lines into mapped windows, each on a place of its
// own: while it copies a line in, a thread shows there which output it
// writes and the window of its line (a lower bound of it, until its place
// in the file is known), and nothing once it is done. A window is unmapped
// only when no writer of its output shows that window or an earlier one.
//
// Showing and clearing are plain stores to the thread's own cache line; the
// line's place is taken by an atomic addition after the window is shown,
// so whoever has seen the place handed out sees the writer's mark (or a
// later one of the same writer, or its clearing, after which its copy is
// done). The marks hold the output's serial number in their top 16 bits,
// the window number + 1 below: two outputs whose serial numbers meet only
// wait for each other's lines.
constexpr int kSerialShift = 48;
constexpr std::uint64_t kWindowMask = (std::uint64_t{1} << kSerialShift) - 1;

std::uint64_t mark(std::uint64_t serial, std::uint64_t window) { return serial << kSerialShift | (window + 1); }

class Writers {
public:
    struct Writer {
        std::atomic<std::uint64_t> mark{0};
        Writer *next = nullptr;
        Writer *previous = nullptr;
    };

    // Never destroyed: threads leave it at their end, whenever that is.
    static Writers &all() {
        static Writers *const writers = new Writers;
        return *writers;
    }

    void join(Writer &writer) {
        std::lock_guard lock(mutex_);
        writer.next = first_;
        if (first_ != nullptr) first_->previous = &writer;
        first_ = &writer;
    }

    void leave(Writer &writer) {
        std::lock_guard lock(mutex_);
        if (writer.previous != nullptr) {
            writer.previous->next = writer.next;
        } else {
            first_ = writer.next;
        }
        if (writer.next != nullptr) writer.next->previous = writer.previous;
    }

    // Whether a writer of output `serial` shows window `window` or an
    // earlier one (any window, for kAnyWindow).
    bool shows(std::uint64_t serial, std::uint64_t window) {
        std::lock_guard lock(mutex_);
        for (const Writer *writer = first_; writer != nullptr; writer = writer->next) {
            const std::uint64_t shown = writer->mark.load(std::memory_order_acquire);
            if (shown == 0 || shown >> kSerialShift != serial) continue;
            if ((shown & kWindowMask) - 1 <= window) return true;
        }
        return false;
    }

    static constexpr std::uint64_t kAnyWindow = kWindowMask;

private:
    std::mutex mutex_;  // the list; never taken by a line's writer
    Writer *first_ = nullptr;
};

// The calling thread's place, on the list from its first line to its end.
struct ThisWriter {
    ThisWriter() { Writers::all().join(writer); }
    ~ThisWriter() { Writers::all().leave(writer); }
    ThisWriter(const ThisWriter &) = delete;
    ThisWriter &operator=(const ThisWriter &) = delete;
    Writers::Writer writer;
};

std::atomic<std::uint64_t> g_serials{0};

}  // namespace

TraceOutput::TraceOutput() : serial_(g_serials.fetch_add(1, std::memory_order_relaxed) & 0xFFFF) {}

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
    thread_local ThisWriter self;
    std::atomic<std::uint64_t> &shown = self.writer.mark;
    // The window shown before the place is taken: at least the first
    // window of any place still to be handed out.
    shown.store(mark(serial_, (reserved_.load(std::memory_order_relaxed) & ~kEnded) / kWindow),
                std::memory_order_release);
    const std::uint64_t start = reserved_.fetch_add(line.size(), std::memory_order_acq_rel);
    if ((start & kEnded) == 0) {
        const std::uint64_t size = line.size();
        const std::uint64_t first = start / kWindow;
        const std::uint64_t last = (start + size - 1) / kWindow;
        shown.store(mark(serial_, first), std::memory_order_release);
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
        }
    }
    // A plain store: the line's stores into the window are not waited for.
    shown.store(0, std::memory_order_release);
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
    if (held != 0 && in_use(held - 1)) {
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
    slot.window.store(number + 1, std::memory_order_release);
    return base;
}

bool TraceOutput::in_use(std::uint64_t number) const {
    // Every place of the window handed out, then every writer that took
    // one of them seen (see Writers).
    if ((reserved_.load(std::memory_order_acquire) & ~kEnded) < (number + 1) * kWindow) return true;
    return Writers::all().shows(serial_, number);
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
    while (Writers::all().shows(serial_, Writers::kAnyWindow)) {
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
