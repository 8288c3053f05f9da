// The PlxSim_ control functions (plxsim.h).
#include <mutex>
#include <shared_mutex>

#include "simulator.h"

using plxsim::Simulator;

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

}  // extern "C"
