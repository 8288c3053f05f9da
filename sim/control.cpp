// The PlxSim_ control functions (plxsim.h).
#include <mutex>
#include <shared_mutex>

#include "interrupts.h"
#include "simulator.h"

using plxsim::Simulator;

namespace {

// Runs `act(device)` on a device number with its lock held; `otherwise`
// for an unknown device.
template <typename Act, typename Result>
Result on_device(int device, Result otherwise, Act &&act) {
    return plxsim::control(
        [&](Simulator &simulator) -> Result {
            std::shared_lock lock(simulator.registry.mutex);
            if (device < 0 || static_cast<std::size_t>(device) >= simulator.registry.devices.size()) return otherwise;
            plxsim::Device &d = *simulator.registry.devices[static_cast<std::size_t>(device)];
            std::lock_guard device_lock(d.mutex);
            return act(d);
        },
        otherwise);
}

template <typename Act, typename Result>
Result on_board(int device, Result otherwise, Act &&act) {
    return on_device(device, otherwise, [&](plxsim::Device &d) { return act(d.board); });
}

}  // namespace

extern "C" {

void PLXSIM_CALL PlxSim_Reset(void) {
    // Not through control(): a reset that comes first means the initial
    // devices are never loaded.
    plxsim::shielded([] { Simulator::instance().reset(); });
}

int PLXSIM_CALL PlxSim_AddDevice(uint16_t vendor_id, uint16_t sub_device_id, uint8_t bus, uint8_t slot) {
    return plxsim::control(
        [&](Simulator &simulator) {
            std::unique_lock lock(simulator.registry.mutex);
            return simulator.registry.add_device({vendor_id, sub_device_id, bus, slot});
        },
        -1);
}

void PLXSIM_CALL PlxSim_FailCall(const char *operation, uint32_t nth, uint32_t status) {
    plxsim::control([&](Simulator &simulator) {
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
            return op ? simulator.call_count(*op) : 0;
        },
        uint32_t{0});
}

uint32_t PLXSIM_CALL PlxSim_BuffersHeld(void) {
    return plxsim::control(
        [](Simulator &simulator) {
            std::shared_lock lock(simulator.registry.mutex);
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
        plxsim::BufferTable::Released released;  // given back after the lock
        std::unique_lock lock(simulator.registry.mutex);
        released = simulator.registry.buffers.release_kept();
    });
}

uint32_t PLXSIM_CALL PlxSim_DevicesOpen(void) {
    return plxsim::control(
        [](Simulator &simulator) {
            std::shared_lock lock(simulator.registry.mutex);
            return static_cast<uint32_t>(simulator.registry.handles.size());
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

uint32_t PLXSIM_CALL PlxSim_ReadRegister(int device, uint32_t offset) {
    return on_board(device, uint32_t{0}, [&](plxsim::Board &board) {
        return plxsim::Board::valid_offset(offset) ? board.peek(offset) : 0u;
    });
}

void PLXSIM_CALL PlxSim_WriteRegister(int device, uint32_t offset, uint32_t value) {
    on_board(device, false, [&](plxsim::Board &board) {
        if (plxsim::Board::valid_offset(offset)) board.poke(offset, value);
        return true;
    });
}

void PLXSIM_CALL PlxSim_PushInput(int device, const uint32_t *words, uint32_t count) {
    if (words == nullptr) return;
    on_board(device, false, [&](plxsim::Board &board) {
        board.queue_input(words, count);
        return true;
    });
}

uint32_t PLXSIM_CALL PlxSim_PopOutput(int device, uint32_t *words, uint32_t max) {
    if (words == nullptr) return 0;
    return on_board(device, uint32_t{0},
                    [&](plxsim::Board &board) { return static_cast<uint32_t>(board.take_output(words, max)); });
}

void PLXSIM_CALL PlxSim_SetAutocal(int device, uint32_t delay_ms, int result_bit, int raises_interrupt) {
    on_device(device, false, [&](plxsim::Device &d) {
        d.autocal = {delay_ms, result_bit != 0, raises_interrupt != 0};
        return true;
    });
}

uint8_t PLXSIM_CALL PlxSim_InterruptEnables(int device) {
    return on_device(device, uint8_t{0}, [](plxsim::Device &d) { return d.interrupts.enables; });
}

uint32_t PLXSIM_CALL PlxSim_Notifications(int device) {
    return on_device(device, uint32_t{0},
                     [](plxsim::Device &d) { return static_cast<uint32_t>(d.interrupts.registrations.size()); });
}

void PLXSIM_CALL PlxSim_RaiseInterrupt(int device, uint8_t source) {
    if (source != plx::kIrqLocal && source != plx::kIrqDma0 && source != plx::kIrqDma1) return;
    on_device(device, false, [&](plxsim::Device &d) {
        plxsim::raise_interrupt(d, source);
        return true;
    });
}

}  // extern "C"
