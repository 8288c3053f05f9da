// The PlxSim_ control functions (plxsim.h).
#include <mutex>
#include <shared_mutex>

#include "interrupts.h"
#include "shared_boards.h"
#include "simulator.h"

using plxsim::Device;
using plxsim::DeviceGuard;
using plxsim::Simulator;

namespace {

// Runs `act(device)` on a device number with its lock held; `otherwise`
// for an unknown device.
template <typename Act, typename Result>
Result on_device(int device, Result otherwise, Act &&act) {
    // The device is synced before `present` is tested, so the test sees the state that sync
    // leaves. The lock stays held from there through `act`, which can therefore read and change
    // the device without locking it again.
    return plxsim::control(
        [&](Simulator &simulator) -> Result {
            Device *d = simulator.device_for_control(device);
            if (d == nullptr) return otherwise;
            DeviceGuard lock(d->lock);
            simulator.sync(*d);
            if (!d->present) return otherwise;
            // The result goes into a local because hand_over_interrupts comes after `act`, so that
            // interrupts raised by `act` are included, and it is given the lock itself.
            const Result result = act(*d);
            plxsim::hand_over_interrupts(*d, lock);
            return result;
        },
        otherwise);
}

template <typename Act, typename Result>
Result on_board(int device, Result otherwise, Act &&act) {
    // Board methods dereference their state without a test, so a device whose board has no memory
    // attached gets `otherwise`, just as an unknown device does.
    return on_device(device, otherwise, [&](Device &d) { return d.board.attached() ? act(d.board) : otherwise; });
}

// The sum of a count over the devices this process made.
template <typename Count>
std::uint32_t sum_over_devices(Simulator &simulator, Count &&count) {
    // Each device is locked only while its own count is read. The sum is therefore not a picture
    // of one instant: a device already counted may change before the last one is reached.
    std::uint32_t sum = 0;
    simulator.registry.each_slot([&](Device &device) {
        DeviceGuard lock(device.lock);
        sum += count(device);
    });
    return sum;
}

}  // namespace

extern "C" {

int PLXSIM_CALL PlxSim_IsSimulator(void) { return 1; }

void PLXSIM_CALL PlxSim_Reset(void) {
    // Not through control(): a reset that comes first means the initial
    // devices are never loaded.
    plxsim::shielded([] { Simulator::instance().reset(); });
}

int PLXSIM_CALL PlxSim_AddDevice(uint16_t vendor_id, uint16_t sub_device_id, uint8_t bus, uint8_t slot) {
    return plxsim::control(
        [&](Simulator &simulator) {
            // Adding a device changes the registry, so this takes the write lock and holds it
            // until add_device has produced the result to return.
            plxsim::RegistryWrite lock(simulator.registry);
            return simulator.registry.add_device({vendor_id, sub_device_id, bus, slot});
        },
        -1);
}

void PLXSIM_CALL PlxSim_FailCall(const char *operation, uint32_t nth, uint32_t status) {
    plxsim::control([&](Simulator &simulator) {
        // A name that op_named does not know sets no fault, and the caller is not told.
        if (const auto op = plxsim::op_named(operation)) simulator.fail_call(*op, nth, status);
    });
}

void PLXSIM_CALL PlxSim_ClearFaults(void) {
    plxsim::control([](Simulator &simulator) { simulator.clear_faults(); });
}

uint32_t PLXSIM_CALL PlxSim_CallCount(const char *operation) {
    return plxsim::control(
        [&](Simulator &simulator) -> uint32_t {
            const auto op = plxsim::op_named(operation);
            // An unknown name gives 0, the same answer as a known operation with a count of 0.
            return op ? simulator.call_count(*op) : 0;
        },
        uint32_t{0});
}

uint32_t PLXSIM_CALL PlxSim_BuffersHeld(void) {
    return plxsim::control(
        [](Simulator &simulator) {
            std::shared_lock lock(simulator.registry.mutex);
            // Kept blocks are left out: with 5 entries in the table and 2 of them kept, this gives
            // 3 and PlxSim_MappingsKept gives 2.
            return static_cast<uint32_t>(simulator.registry.buffers.size());
        },
        uint32_t{0});
}

uint32_t PLXSIM_CALL PlxSim_MappingsKept(void) {
    return plxsim::control(
        [](Simulator &simulator) {
            std::shared_lock lock(simulator.registry.mutex);
            return static_cast<uint32_t>(simulator.registry.buffers.kept());
        },
        uint32_t{0});
}

void PLXSIM_CALL PlxSim_ReleaseKeptMappings(void) {
    plxsim::control([](Simulator &simulator) {
        // Declared before the lock on purpose: locals are destroyed in reverse order, so the
        // registry is unlocked first and the blocks are given back afterwards. With the two
        // swapped, the memory would be freed under the registry's lock.
        plxsim::BufferTable::Released released;  // given back after the lock
        std::unique_lock lock(simulator.registry.mutex);
        released = simulator.registry.buffers.release_kept();
    });
}

uint32_t PLXSIM_CALL PlxSim_DevicesOpen(void) {
    return plxsim::control(
        [](Simulator &simulator) {
            return sum_over_devices(simulator, [&](Device &device) {
                // sum_over_devices already holds the device's lock here, so sync and the read of
                // `opens` happen as one step.
                simulator.sync(device);
                return device.opens;
            });
        },
        uint32_t{0});
}

size_t PLXSIM_CALL PlxSim_LastRecord(const char *operation, void *out, size_t size) {
    return plxsim::control(
        [&](Simulator &simulator) -> size_t {
            const auto op = plxsim::op_named(operation);
            return op ? simulator.last_record(*op, out, size) : 0;
        },
        size_t{0});
}

size_t PLXSIM_CALL PlxSim_LastArguments(const char *operation, uint64_t *out, size_t max) {
    return plxsim::control(
        [&](Simulator &simulator) -> size_t {
            const auto op = plxsim::op_named(operation);
            return op ? simulator.last_arguments(*op, out, max) : 0;
        },
        size_t{0});
}

int PLXSIM_CALL PlxSim_RemoveShared(const char *name) {
    return plxsim::shielded(
        [&] {
            // A null or invalid name is refused before the platform call. Both give -1, as does a
            // removal that fails, so the caller cannot tell these cases apart.
            if (name == nullptr || !plxsim::valid_shared_name(name)) return -1;
            return talvex_platform::remove_segment(name) ? 0 : -1;
        },
        -1);
}

uint32_t PLXSIM_CALL PlxSim_ReadRegister(int device, uint32_t offset) {
    return on_board(device, uint32_t{0}, [&](plxsim::Board &board) {
        // Uses peek, not bus_read, so looking at InputData takes no word from the input port. An
        // offset outside the window reads as 0, like an unknown device.
        return plxsim::Board::valid_offset(offset) ? board.peek(offset) : 0u;
    });
}

void PLXSIM_CALL PlxSim_WriteRegister(int device, uint32_t offset, uint32_t value) {
    // The bool only gives on_device a value to hold, since its Result cannot be void. poke brings
    // no reaction from the board: setting AutocalStart here starts no calibration, and a word for
    // OutputData does not reach the output port.
    on_board(device, false, [&](plxsim::Board &board) {
        if (plxsim::Board::valid_offset(offset)) board.poke(offset, value);
        return true;
    });
}

void PLXSIM_CALL PlxSim_PushInput(int device, const uint32_t *words, uint32_t count) {
    if (words == nullptr) return;
    on_board(device, false, [&](plxsim::Board &board) {
        // The number queued is not passed on. With room for 3 words, a push of 5 queues the first
        // 3 and the other 2 are lost without notice.
        board.queue_input(words, count);
        return true;
    });
}

uint32_t PLXSIM_CALL PlxSim_PopOutput(int device, uint32_t *words, uint32_t max) {
    if (words == nullptr) return 0;
    return on_board(device, uint32_t{0},
                    [&](plxsim::Board &board) { return static_cast<uint32_t>(board.take_output(words, max)); });
}

void PLXSIM_CALL PlxSim_SetOutputDepth(int device, uint32_t words) {
    plxsim::control([&](Simulator &simulator) {
        // A larger request is cut to the maximum rather than refused. A depth of 0 is accepted,
        // and write_output then counts each word as dropped.
        const std::uint32_t depth = words < PLXSIM_MAX_OUTPUT_DEPTH ? words : PLXSIM_MAX_OUTPUT_DEPTH;
        Device *d = simulator.device_for_control(device);
        if (d == nullptr) return;
        plxsim::Registry &registry = simulator.registry;
        if (plxsim::SharedBoards *shared = registry.shared) {
            // The registry's lock comes before the device's. Code that needs both has to keep this
            // order, or two threads could each wait for the lock the other holds.
            plxsim::RegistryWrite registry_lock(registry);
            DeviceGuard lock(d->lock);
            simulator.sync(*d);
            if (!d->present) return;
            // One block holds both rings, so changing the output depth replaces the input ring
            // too. If there is no storage, the return comes before a field is changed and the old
            // rings stay in use.
            const auto storage = shared->allocate(std::uint64_t{depth} + PLXSIM_INPUT_DEPTH);
            if (!storage) return;
            plxsim::SharedDevice &record = *d->shared;
            record.storage_offset = *storage;
            record.board.output_depth = depth;
            // The words in the old rings are not copied, so heads and counts must go back to 0
            // with the new storage. The totals written and dropped, the registers and next_sample
            // carry on.
            record.board.output_head = record.board.output_count = 0;
            record.board.input_head = record.board.input_count = 0;
            d->board.attach(shared->memory_of(d->number));
            return;
        }
        // The new storage is made before the lock and the old one freed after it.
        plxsim::PortStorage words_made = plxsim::PortStorage::make(std::size_t{depth} + PLXSIM_INPUT_DEPTH);
        if (!words_made) return;
        DeviceGuard lock(d->lock);
        if (!d->present) return;
        plxsim::BoardState &state = *d->own_state;
        state.output_depth = depth;
        state.output_head = state.output_count = 0;
        state.input_head = state.input_count = 0;
        // After the swap words_made owns the old words. It was declared before the lock, so it is
        // destroyed after the unlock.
        std::swap(d->own_words, words_made);
        // Output words come first and input words follow: with depth 1024 the input ring starts at
        // word 1024. The board must be attached again because its old pointers refer to the
        // storage just swapped out.
        d->board.attach({&state, d->own_words.words(), d->own_words.words() + depth});
    });
}

uint64_t PLXSIM_CALL PlxSim_OutputWritten(int device) {
    return on_board(device, uint64_t{0}, [](plxsim::Board &board) { return board.output_written(); });
}

uint64_t PLXSIM_CALL PlxSim_OutputDropped(int device) {
    // Counts words that were overwritten or had no room: with depth 4, an empty ring and 6 words
    // written, it grows by 2. Words discarded by a clear or a change of depth are not added.
    return on_board(device, uint64_t{0}, [](plxsim::Board &board) { return board.output_dropped(); });
}

void PLXSIM_CALL PlxSim_SetBusRate(int device, uint32_t megabytes_per_second) {
    on_device(device, false, [&](Device &d) {
        d.bus_rate = megabytes_per_second;
        return true;
    });
}

void PLXSIM_CALL PlxSim_SetAutocal(int device, uint32_t delay_ms, int result_bit, int raises_interrupt) {
    on_device(device, false, [&](Device &d) {
        // The two int flags are reduced to bool, so 2 or -1 counts as set just as 1 does.
        d.autocal = {delay_ms, result_bit != 0, raises_interrupt != 0};
        return true;
    });
}

uint8_t PLXSIM_CALL PlxSim_InterruptEnables(int device) {
    return on_device(device, uint8_t{0}, [](Device &d) { return d.interrupts.enables; });
}

uint32_t PLXSIM_CALL PlxSim_Notifications(int device) {
    return on_device(device, uint32_t{0},
                     [](Device &d) { return static_cast<uint32_t>(d.interrupts.registrations.size()); });
}

void PLXSIM_CALL PlxSim_RaiseInterrupt(int device, uint8_t source) {
    // The source must equal one of the three constants; another value is ignored before a device
    // is looked up. The interrupt is then raised under the device's lock and handed over by
    // on_device once the lambda returns.
    if (source != plx::kIrqLocal && source != plx::kIrqDma0 && source != plx::kIrqDma1) return;
    on_device(device, false, [&](Device &d) {
        plxsim::raise_interrupt(d, source);
        return true;
    });
}

void PLXSIM_CALL PlxSim_SetMapShortfall(int device, uint32_t nth, uint32_t bytes) {
    on_device(device, false, [&](Device &d) {
        // With 0 bytes the shortfall goes back to its default state and `nth` is ignored.
        d.map_shortfall = bytes == 0 ? plxsim::MapShortfall{} : plxsim::MapShortfall{bytes, nth};
        return true;
    });
}

void PLXSIM_CALL PlxSim_HoldDeliveries(int hold) {
    // The hold is set on the single Deliveries instance, not on one device, and a nonzero value
    // turns it on.
    plxsim::control([&](Simulator &) { plxsim::Deliveries::instance().hold(hold != 0); });
}

uint32_t PLXSIM_CALL PlxSim_ClosedEventCancels(int device) {
    return on_device(device, uint32_t{0}, [](Device &d) { return d.interrupts.closed_event_cancels; });
}

}  // extern "C"
