// The bridge API operations. Each one is a single call of operation() (see
// simulator.h); its body sees the arguments only after the call has been
// counted, recorded and spared by the injected faults.
#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "interrupts.h"
#include "simulator.h"

namespace {

using plxsim::Op;
using plxsim::Registry;
using plxsim::Simulator;
using plxsim::record_of;

constexpr PlxStatus kSuccess = plx::kSuccess;

PlxStatus find_device(Registry &registry, DeviceKey *key, std::uint16_t wanted) {
    if (key == nullptr) return PLXSIM_STATUS_INVALID_ARGUMENT;
    std::shared_lock lock(registry.mutex);
    // A key that selects any device names the device of that number at once.
    if (plxsim::selects_any(*key)) {
        if (wanted >= registry.devices.size()) return PLXSIM_STATUS_NO_DEVICE;
        plxsim::fill_key(*key, registry.devices[wanted]->identity, wanted);
        return kSuccess;
    }
    std::uint32_t matches = 0;
    for (std::size_t number = 0; number < registry.devices.size(); ++number) {
        const plxsim::DeviceIdentity &device = registry.devices[number]->identity;
        if (!plxsim::key_selects(*key, device)) continue;
        if (matches++ == wanted) {
            plxsim::fill_key(*key, device, static_cast<std::uint32_t>(number));
            return kSuccess;
        }
    }
    return PLXSIM_STATUS_NO_DEVICE;
}

PlxStatus open_device(Registry &registry, const DeviceKey *key, DeviceObject *object) {
    if (key == nullptr || object == nullptr) return PLXSIM_STATUS_INVALID_ARGUMENT;
    std::unique_lock lock(registry.mutex);
    const auto device = registry.device_for(*key);
    if (!device) return PLXSIM_STATUS_NO_DEVICE;
    if (registry.device_of(object)) return PLXSIM_STATUS_IN_USE;
    const std::uint64_t id = registry.next_handle_id++;
    registry.handles.emplace(id, plxsim::OpenHandle{*device});
    plxsim::write_handle(*object, id);
    return kSuccess;
}

PlxStatus close_device(Registry &registry, DeviceObject *object) {
    plxsim::BufferTable::Released released;  // given back after the lock
    std::unique_lock lock(registry.mutex);
    const auto device = registry.device_of(object);
    if (!device) return PLXSIM_STATUS_NOT_OPEN;
    const std::uint64_t handle = *plxsim::handle_in(*object);
    // As a driver does when a handle closes: the buffers allocated through
    // it go, also those whose free failed or was never asked for (memory
    // still mapped stays valid, see BufferTable).
    released = registry.buffers.release_allocated_by(handle);
    {
        // The notifications registered through this object end with it;
        // nothing signals their events any more.
        plxsim::Device &d = *registry.devices[*device];
        std::lock_guard device_lock(d.mutex);
        std::erase_if(d.interrupts.registrations, [&](const plxsim::Registration &r) { return r.handle == handle; });
    }
    registry.handles.erase(handle);
    plxsim::clear_handle(*object);
    return kSuccess;
}

PlxStatus allocate(Registry &registry, const DeviceObject *object, HostBuffer *record, std::uint8_t flag) {
    std::uint32_t size = 0;
    {
        // A first look, so that a refused call never allocates host memory.
        std::shared_lock lock(registry.mutex);
        if (!registry.device_of(object)) return PLXSIM_STATUS_NOT_OPEN;
        if (record == nullptr || record->Size == 0) return PLXSIM_STATUS_INVALID_ARGUMENT;
        size = record->Size;
        if (!registry.buffers.has_room(size)) return PLXSIM_STATUS_NO_MEMORY;
    }
    // Allocated and zero-filled without the lock, which other boards need.
    plxsim::Buffer buffer;
    buffer.memory = plxsim::HostMemory::allocate(size);
    if (!buffer.memory) return PLXSIM_STATUS_NO_MEMORY;
    buffer.size = size;

    std::unique_lock lock(registry.mutex);
    const auto device = registry.device_of(object);  // it may have been closed meanwhile
    if (!device) return PLXSIM_STATUS_NOT_OPEN;
    buffer.device = *device;
    buffer.handle = *plxsim::handle_in(*object);
    const auto bus_address = registry.buffers.insert(std::move(buffer));
    if (!bus_address) return PLXSIM_STATUS_NO_MEMORY;
    record->BusAddress = *bus_address;
    record->Size = size;
    record->ApiPrivate[0] = flag;
    return kSuccess;
}

// Step shared by map, unmap and free: the caller's buffer, or the refusal.
struct Lookup {
    plxsim::Buffer *buffer = nullptr;
    PlxStatus refusal = kSuccess;
};
Lookup look_up(Registry &registry, const DeviceObject *object, const HostBuffer *record) {
    const auto device = registry.device_of(object);
    if (!device) return {nullptr, PLXSIM_STATUS_NOT_OPEN};
    if (record == nullptr) return {nullptr, PLXSIM_STATUS_INVALID_ARGUMENT};
    plxsim::Buffer *buffer = registry.buffers.find(record->BusAddress, *device);
    if (buffer == nullptr) return {nullptr, PLXSIM_STATUS_NOT_ALLOCATED};
    return {buffer, kSuccess};
}

PlxStatus map_buffer(Registry &registry, const DeviceObject *object, HostBuffer *record) {
    std::unique_lock lock(registry.mutex);
    const Lookup found = look_up(registry, object, record);
    if (found.buffer == nullptr) return found.refusal;
    found.buffer->mapped = true;
    record->UserAddress = found.buffer->user_address();
    return kSuccess;
}

PlxStatus unmap_buffer(Registry &registry, const DeviceObject *object, HostBuffer *record) {
    std::unique_lock lock(registry.mutex);
    const Lookup found = look_up(registry, object, record);
    if (found.buffer == nullptr) return found.refusal;
    if (!found.buffer->mapped || record->UserAddress != found.buffer->user_address()) {
        return PLXSIM_STATUS_NOT_MAPPED;
    }
    found.buffer->mapped = false;
    record->UserAddress = 0;
    return kSuccess;
}

PlxStatus free_buffer(Registry &registry, const DeviceObject *object, HostBuffer *record) {
    plxsim::BufferTable::Released released;  // given back after the lock
    std::unique_lock lock(registry.mutex);
    const Lookup found = look_up(registry, object, record);
    if (found.buffer == nullptr) return found.refusal;
    released = registry.buffers.release(static_cast<std::uint32_t>(record->BusAddress));
    record->UserAddress = 0;
    record->BusAddress = 0;
    return kSuccess;
}

// Runs `act(device)` on the device behind an open object, with the
// registry's lock held shared (so neither the device nor any buffer can go
// away meanwhile) and the device's own lock held.
template <typename Act>
PlxStatus on_device(Registry &registry, const DeviceObject *object, Act &&act) {
    std::shared_lock lock(registry.mutex);
    const auto number = registry.device_of(object);
    if (!number) return PLXSIM_STATUS_NOT_OPEN;
    plxsim::Device &device = *registry.devices[*number];
    std::lock_guard device_lock(device.mutex);
    return act(device);
}

// One 32-bit register access of BAR 2, the only kind the board serves.
bool valid_register_access(std::uint8_t bar, std::uint32_t offset, const void *buffer, std::uint32_t byte_count,
                           std::uint32_t access_type, std::uint8_t offset_is_local) {
    return bar == plx::kBar2 && plxsim::Board::valid_offset(offset) && buffer != nullptr && byte_count == 4 &&
           access_type == plx::kAccess32Bit && offset_is_local == 0;
}

PlxStatus bar_read(Registry &registry, const DeviceObject *object, std::uint8_t bar, std::uint32_t offset,
                   void *buffer, std::uint32_t byte_count, std::uint32_t access_type, std::uint8_t offset_is_local) {
    return on_device(registry, object, [&](plxsim::Device &device) -> PlxStatus {
        if (!valid_register_access(bar, offset, buffer, byte_count, access_type, offset_is_local)) {
            return PLXSIM_STATUS_INVALID_ARGUMENT;
        }
        if (!device.is_board()) return PLXSIM_STATUS_NO_DEVICE;
        const std::uint32_t value = device.board.bus_read(offset);
        std::memcpy(buffer, &value, sizeof value);
        return kSuccess;
    });
}

PlxStatus bar_write(Registry &registry, const DeviceObject *object, std::uint8_t bar, std::uint32_t offset,
                    const void *buffer, std::uint32_t byte_count, std::uint32_t access_type,
                    std::uint8_t offset_is_local) {
    return on_device(registry, object, [&](plxsim::Device &device) -> PlxStatus {
        if (!valid_register_access(bar, offset, buffer, byte_count, access_type, offset_is_local)) {
            return PLXSIM_STATUS_INVALID_ARGUMENT;
        }
        if (!device.is_board()) return PLXSIM_STATUS_NO_DEVICE;
        std::uint32_t value = 0;
        std::memcpy(&value, buffer, sizeof value);
        device.board.bus_write(offset, value);
        plxsim::time_calibration(device);
        return kSuccess;
    });
}

PlxStatus open_channel(Registry &registry, const DeviceObject *object, std::uint8_t channel,
                       const DmaProperties *properties) {
    return on_device(registry, object, [&](plxsim::Device &device) -> PlxStatus {
        if (channel >= plxsim::Board::kChannels || properties == nullptr) return PLXSIM_STATUS_INVALID_ARGUMENT;
        plxsim::Board::Channel &state = device.board.channels[channel];
        if (state.open) return PLXSIM_STATUS_CHANNEL;
        state.open = true;
        return kSuccess;
    });
}

PlxStatus close_channel(Registry &registry, const DeviceObject *object, std::uint8_t channel) {
    return on_device(registry, object, [&](plxsim::Device &device) -> PlxStatus {
        if (channel >= plxsim::Board::kChannels) return PLXSIM_STATUS_INVALID_ARGUMENT;
        plxsim::Board::Channel &state = device.board.channels[channel];
        if (!state.open) return PLXSIM_STATUS_CHANNEL;
        state = {};
        return kSuccess;
    });
}

// The bridge's interrupt enables: the sources with bits set in the
// descriptor's byte 4 switched on, or off.
PlxStatus switch_interrupts(Registry &registry, const DeviceObject *object, const InterruptDescriptor *sources,
                            bool on) {
    return on_device(registry, object, [&](plxsim::Device &device) -> PlxStatus {
        if (sources == nullptr) return PLXSIM_STATUS_INVALID_ARGUMENT;
        constexpr std::uint8_t kKnown = plx::kIrqGeneral | plxsim::kIrqSources;
        std::uint8_t &enables = device.interrupts.enables;
        enables = on ? static_cast<std::uint8_t>(enables | (sources->sources & kKnown))
                     : static_cast<std::uint8_t>(enables & ~sources->sources);
        return kSuccess;
    });
}

// What the API keeps in bytes 0-15 of a registered NotifyObject.
constexpr char kRegisteredTag[16] = "PLXSIM-NOTIFY";

PlxStatus register_notification(Registry &registry, const DeviceObject *object,
                                const InterruptDescriptor *descriptor, NotifyObject *notify) {
    return on_device(registry, object, [&](plxsim::Device &device) -> PlxStatus {
        if (descriptor == nullptr || notify == nullptr) return PLXSIM_STATUS_INVALID_ARGUMENT;
        const auto sources = static_cast<std::uint8_t>(descriptor->sources & plxsim::kIrqSources);
        if (sources == 0) return PLXSIM_STATUS_INVALID_ARGUMENT;
        auto &registrations = device.interrupts.registrations;
        // Bytes 0-15 are not looked at: the object is known by its address.
        for (const plxsim::Registration &r : registrations) {
            if (r.object == notify) return PLXSIM_STATUS_IN_USE;
        }
        // Signalled only by the interrupts raised from now on.
        registrations.push_back(
            {notify, sources, notify->Event, *plxsim::handle_in(*object), device.interrupts.raised});
        std::memcpy(notify->ApiPrivate, kRegisteredTag, sizeof notify->ApiPrivate);
        return kSuccess;
    });
}

PlxStatus cancel_notification(Registry &registry, const DeviceObject *object, const NotifyObject *notify) {
    return on_device(registry, object, [&](plxsim::Device &device) -> PlxStatus {
        if (notify == nullptr) return PLXSIM_STATUS_INVALID_ARGUMENT;
        // Under the device's lock, as the delivery is: once this returns,
        // nothing signals the object's event again. An object that is not
        // registered has nothing to end: that cancel succeeds too.
        std::erase_if(device.interrupts.registrations,
                      [&](const plxsim::Registration &r) { return r.object == notify; });
        return kSuccess;
    });
}

// The record of a registration: its descriptor, then the NotifyObject.
struct RegistrationRecord {
    std::array<std::byte, sizeof(InterruptDescriptor) + sizeof(NotifyObject)> bytes{};
    RegistrationRecord(const InterruptDescriptor *descriptor, const NotifyObject *notify) {
        if (descriptor != nullptr) std::memcpy(bytes.data(), descriptor, sizeof *descriptor);
        if (notify != nullptr) std::memcpy(bytes.data() + sizeof(InterruptDescriptor), notify, sizeof *notify);
    }
    plxsim::RecordView view() const { return {bytes.data(), bytes.size()}; }
};

constexpr std::uint32_t kLocalToHost = 1u << 1;  // the direction bit of the flag word

// One block between host memory, found by its bus address, and a data port
// of the board: the input port towards the host, the output port from it.
PlxStatus transfer_block(Registry &registry, const DeviceObject *object, std::uint8_t channel,
                         const DmaParameters *parameters) {
    return on_device(registry, object, [&](plxsim::Device &device) -> PlxStatus {
        if (channel >= plxsim::Board::kChannels || parameters == nullptr) return PLXSIM_STATUS_INVALID_ARGUMENT;
        if (!device.board.channels[channel].open) return PLXSIM_STATUS_CHANNEL;
        const DmaParameters p = *parameters;
        const bool to_host = (p.flags & kLocalToHost) != 0;
        const std::uint32_t port = to_host ? plxsim::Board::kInputData : plxsim::Board::kOutputData;
        if (!device.is_board() || p.local_address != port || p.byte_count % 4 != 0) {
            return PLXSIM_STATUS_INVALID_ARGUMENT;
        }
        std::byte *host = registry.buffers.resolve(p.host_address, p.byte_count);
        if (host == nullptr) return PLXSIM_STATUS_BAD_ADDRESS;
        const std::size_t words = p.byte_count / 4;
        // Host memory of a buffer is page-aligned, and the offset into it a
        // multiple of 4, so it holds 32-bit words in place.
        if (to_host) {
            device.board.read_input(reinterpret_cast<std::uint32_t *>(host), words);
        } else {
            device.board.write_output(reinterpret_cast<const std::uint32_t *>(host), words);
        }
        plxsim::raise_interrupt(device, channel == 0 ? plx::kIrqDma0 : plx::kIrqDma1);
        return kSuccess;
    });
}

}  // namespace

extern "C" {

PlxStatus PLXAPI_CALL PlxPci_DeviceFind(DeviceKey *key, std::uint16_t device_number) {
    return plxsim::operation(Op::PlxPci_DeviceFind, record_of(key), [&](Simulator &simulator) {
        return find_device(simulator.registry, key, device_number);
    });
}

PlxStatus PLXAPI_CALL PlxPci_DeviceOpen(DeviceKey *key, DeviceObject *device) {
    return plxsim::operation(Op::PlxPci_DeviceOpen, record_of(key), [&](Simulator &simulator) {
        return open_device(simulator.registry, key, device);
    });
}

PlxStatus PLXAPI_CALL PlxPci_DeviceClose(DeviceObject *device) {
    return plxsim::operation(Op::PlxPci_DeviceClose, plxsim::kNoRecord,
                             [&](Simulator &simulator) { return close_device(simulator.registry, device); });
}

PlxStatus PLXAPI_CALL PlxPci_PhysicalMemoryAllocate(DeviceObject *device, HostBuffer *buffer, std::uint8_t flag) {
    return plxsim::operation(Op::PlxPci_PhysicalMemoryAllocate, record_of(buffer), [&](Simulator &simulator) {
        return allocate(simulator.registry, device, buffer, flag);
    });
}

PlxStatus PLXAPI_CALL PlxPci_PhysicalMemoryMap(DeviceObject *device, HostBuffer *buffer) {
    return plxsim::operation(Op::PlxPci_PhysicalMemoryMap, record_of(buffer),
                             [&](Simulator &simulator) { return map_buffer(simulator.registry, device, buffer); });
}

PlxStatus PLXAPI_CALL PlxPci_PhysicalMemoryUnmap(DeviceObject *device, HostBuffer *buffer) {
    return plxsim::operation(Op::PlxPci_PhysicalMemoryUnmap, record_of(buffer),
                             [&](Simulator &simulator) { return unmap_buffer(simulator.registry, device, buffer); });
}

PlxStatus PLXAPI_CALL PlxPci_PhysicalMemoryFree(DeviceObject *device, HostBuffer *buffer) {
    return plxsim::operation(Op::PlxPci_PhysicalMemoryFree, record_of(buffer),
                             [&](Simulator &simulator) { return free_buffer(simulator.registry, device, buffer); });
}

PlxStatus PLXAPI_CALL PlxPci_PciBarSpaceRead(DeviceObject *device, std::uint8_t bar, std::uint32_t offset,
                                             void *buffer, std::uint32_t byte_count, std::uint32_t access_type,
                                             std::uint8_t offset_is_local) {
    return plxsim::operation(Op::PlxPci_PciBarSpaceRead, plxsim::bytes_of(buffer, byte_count), [&](Simulator &simulator) {
        return bar_read(simulator.registry, device, bar, offset, buffer, byte_count, access_type, offset_is_local);
    });
}

PlxStatus PLXAPI_CALL PlxPci_PciBarSpaceWrite(DeviceObject *device, std::uint8_t bar, std::uint32_t offset,
                                              void *buffer, std::uint32_t byte_count, std::uint32_t access_type,
                                              std::uint8_t offset_is_local) {
    return plxsim::operation(Op::PlxPci_PciBarSpaceWrite, plxsim::bytes_of(buffer, byte_count), [&](Simulator &simulator) {
        return bar_write(simulator.registry, device, bar, offset, buffer, byte_count, access_type, offset_is_local);
    });
}

PlxStatus PLXAPI_CALL PlxPci_InterruptEnable(DeviceObject *device, InterruptDescriptor *sources) {
    return plxsim::operation(Op::PlxPci_InterruptEnable, record_of(sources), [&](Simulator &simulator) {
        return switch_interrupts(simulator.registry, device, sources, true);
    });
}

PlxStatus PLXAPI_CALL PlxPci_InterruptDisable(DeviceObject *device, InterruptDescriptor *sources) {
    return plxsim::operation(Op::PlxPci_InterruptDisable, record_of(sources), [&](Simulator &simulator) {
        return switch_interrupts(simulator.registry, device, sources, false);
    });
}

PlxStatus PLXAPI_CALL ZK_RegisterForNotification(DeviceObject *device, InterruptDescriptor *sources,
                                                 NotifyObject *notify) {
    const RegistrationRecord record(sources, notify);
    return plxsim::operation(Op::ZK_RegisterForNotification, record.view(), [&](Simulator &simulator) {
        return register_notification(simulator.registry, device, sources, notify);
    });
}

PlxStatus PLXAPI_CALL ZK_CancelNotification(DeviceObject *device, NotifyObject *notify) {
    return plxsim::operation(Op::ZK_CancelNotification, record_of(notify), [&](Simulator &simulator) {
        return cancel_notification(simulator.registry, device, notify);
    });
}

PlxStatus PLXAPI_CALL PlxPci_DmaChannelOpen(DeviceObject *device, std::uint8_t channel, DmaProperties *properties) {
    return plxsim::operation(Op::PlxPci_DmaChannelOpen, record_of(properties), [&](Simulator &simulator) {
        return open_channel(simulator.registry, device, channel, properties);
    });
}

PlxStatus PLXAPI_CALL PlxPci_DmaTransferBlock(DeviceObject *device, std::uint8_t channel, DmaParameters *parameters,
                                              std::uint64_t /*timeout_ms: a simulated block never waits*/) {
    return plxsim::operation(Op::PlxPci_DmaTransferBlock, record_of(parameters), [&](Simulator &simulator) {
        return transfer_block(simulator.registry, device, channel, parameters);
    });
}

PlxStatus PLXAPI_CALL PlxPci_DmaChannelClose(DeviceObject *device, std::uint8_t channel) {
    return plxsim::operation(Op::PlxPci_DmaChannelClose, plxsim::kNoRecord, [&](Simulator &simulator) {
        return close_channel(simulator.registry, device, channel);
    });
}

}  // extern "C"
