#include "interrupts.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <thread>

#include "talvex_events.h"

namespace plxsim {

namespace {

// The sources in the order of Interrupts::pending.
constexpr std::array<std::uint8_t, Interrupts::kSources> kSourceBits = {plx::kIrqLocal, plx::kIrqDma0,
                                                                         plx::kIrqDma1};

bool anyone_registered(const Interrupts &interrupts, std::uint8_t source) {
    return std::any_of(interrupts.registrations.begin(), interrupts.registrations.end(),
                       [&](const Registration &r) { return (r.sources & source) != 0; });
}

bool enabled(const Interrupts &interrupts, std::uint8_t source) {
    return (interrupts.enables & plx::kIrqGeneral) != 0 && (interrupts.enables & source) != 0;
}

// Gives an interrupt of `source` the next number and leaves it for the
// delivery, in place of an older one of the same source that still waits.
void pend(Interrupts &interrupts, std::uint8_t source) {
    const std::uint64_t number = ++interrupts.raised;
    for (std::size_t i = 0; i < kSourceBits.size(); ++i) {
        if ((source & kSourceBits[i]) != 0) interrupts.pending[i] = number;
    }
}

bool anything_pending(const Interrupts &interrupts) {
    return std::any_of(interrupts.pending.begin(), interrupts.pending.end(), [](std::uint64_t n) { return n != 0; });
}

// Signals the events of the registrations that were made before an
// interrupt that waits now and whose source is enabled now.
void deliver(Device &device) {
    Interrupts &interrupts = device.interrupts;
    const auto pending = std::exchange(interrupts.pending, {});
    if ((interrupts.enables & plx::kIrqGeneral) == 0) return;
    for (const Registration &r : interrupts.registrations) {
        for (std::size_t i = 0; i < kSourceBits.size(); ++i) {
            const std::uint8_t source = kSourceBits[i];
            if (pending[i] > r.since && (r.sources & source & interrupts.enables) != 0) {
                SetEvent(reinterpret_cast<void *>(static_cast<std::uintptr_t>(r.event)));
                break;
            }
        }
    }
}

// Ends a calibration of the device whose time has come.
void end_calibration(Device &device) {
    auto &timed = device.calibration;
    timed.scheduled = false;
    Board &board = device.board;
    // A reset, or a later calibration, may have overtaken this one.
    if (!board.attached() || !board.calibrating() || board.calibration_number() != timed.number) return;
    const bool selected = board.calibration_interrupt_selected();
    board.finish_calibration(device.autocal.result);
    if (device.autocal.raises_interrupt && selected && enabled(device.interrupts, plx::kIrqLocal)) {
        pend(device.interrupts, plx::kIrqLocal);
    }
}

}  // namespace

void raise_interrupt(Device &device, std::uint8_t source) {
    if (!enabled(device.interrupts, source) || !anyone_registered(device.interrupts, source)) return;
    pend(device.interrupts, source);
    device.wake_pending = true;
}

void time_calibration(Device &device) {
    if (!device.board.take_calibration_start()) return;
    device.calibration.scheduled = true;
    device.calibration.due = std::chrono::steady_clock::now() + std::chrono::milliseconds(device.autocal.delay_ms);
    device.calibration.number = device.board.calibration_number();
    device.wake_pending = true;
}

void wake_deliveries(Device &device) { Deliveries::instance().wake(device); }

Deliveries &Deliveries::instance() {
    static Deliveries *const deliveries = new Deliveries;  // never destroyed, like the simulator
    return *deliveries;
}

void Deliveries::wake(Device &device) {
    bool notify = false;
    {
        std::lock_guard lock(mutex_);
        notify = enqueue(device);
    }
    if (notify) work_arrived_.notify_one();
}

bool Deliveries::enqueue(Device &device) {
    bool notify = false;
    known_[device.number] = &device;
    if (!in_queue_[device.number]) {
        in_queue_[device.number] = true;
        notify = queued_ == 0 && blocked_;
        queue_[queued_++] = &device;
        handed_over_.store(true, std::memory_order_release);
    }
    if (!started_) {
        // Detached: it sleeps when idle and lives as long as the process.
        std::thread([this] { run(); }).detach();
        started_ = true;
    }
    return notify;
}

void Deliveries::hold(bool on) {
    if (on) {
        held_.store(true, std::memory_order_release);
        return;
    }
    if (!held_.exchange(false, std::memory_order_acq_rel)) return;
    // Every device ever handed over (what waits was handed over while held)
    // goes to the thread, which delivers what waits on it; the batch that
    // takes them is the one after the last taken so far.
    std::unique_lock lock(mutex_);
    bool notify = false;
    for (Device *device : known_) {
        if (device != nullptr) notify |= enqueue(*device);
    }
    if (queued_ == 0) return;
    const std::uint64_t batch = taken_ + 1;
    if (notify) {
        lock.unlock();
        work_arrived_.notify_one();
        lock.lock();
    }
    served_cv_.wait(lock, [&] { return served_ >= batch; });
}

namespace {

// A hint to the processor that this is a wait loop.
inline void relax() noexcept {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    __builtin_ia32_pause();
#endif
}

}  // namespace

void Deliveries::run() {
    Clock::time_point due{};
    bool timing = false;  // a calibration is to end at `due`
    std::array<Device *, PLXSIM_MAX_DEVICES> batch{};
    std::unique_lock lock(mutex_);
    for (;;) {
        if (queued_ == 0) {
            // Awake a while for the next hand-over (see kStayAwake), then
            // blocked until one comes or a calibration is due.
            lock.unlock();
            const auto until = std::min(Clock::now() + kStayAwake, timing ? due : Clock::time_point::max());
            while (!handed_over_.load(std::memory_order_acquire) && Clock::now() < until) relax();
            lock.lock();
            blocked_ = true;
            const auto handed = [this] { return queued_ != 0; };
            if (timing) {
                work_arrived_.wait_until(lock, due, handed);
            } else {
                work_arrived_.wait(lock, handed);
            }
            blocked_ = false;
        }
        handed_over_.store(false, std::memory_order_relaxed);
        const std::size_t count = std::exchange(queued_, 0);
        const std::uint64_t batch_number = ++taken_;
        std::copy_n(queue_.begin(), count, batch.begin());
        for (std::size_t i = 0; i < count; ++i) in_queue_[batch[i]->number] = false;
        lock.unlock();
        for (std::size_t i = 0; i < count; ++i) timed_[batch[i]->number] = batch[i];
        // The devices handed over, and those whose calibration may be due.
        timing = false;
        for (std::uint32_t number = 0; number < PLXSIM_MAX_DEVICES; ++number) {
            if (timed_[number] == nullptr) continue;
            const auto next = serve(*timed_[number]);
            if (!next) timed_[number] = nullptr;
            if (next && (!timing || *next < due)) {
                due = *next;
                timing = true;
            }
        }
        lock.lock();
        served_ = batch_number;
        served_cv_.notify_all();
    }
}

std::optional<Deliveries::Clock::time_point> Deliveries::serve(Device &device) {
    DeviceGuard lock(device.lock);
    std::optional<Clock::time_point> next;
    if (device.calibration.scheduled) {
        if (device.calibration.due <= Clock::now()) {
            end_calibration(device);
        } else {
            next = device.calibration.due;
        }
    }
    if (!held_.load(std::memory_order_acquire) && anything_pending(device.interrupts)) deliver(device);
    return next;
}

}  // namespace plxsim
