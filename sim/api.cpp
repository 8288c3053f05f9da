// The bridge API operations. Each one is a single call of device_operation()
// or plain_operation() (see simulator.h); its body sees the arguments only
// after the call has been counted, recorded and spared by the injected
// faults.
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "interrupts.h"
#include "shared_boards.h"
#include "simulator.h"
#include "talvex_events.h"
#include "this_process.h"

namespace {

using plxsim::arguments_of;
using plxsim::Device;
using plxsim::DeviceGuard;
using plxsim::Handle;
using plxsim::Op;
using plxsim::Registry;
using plxsim::Simulator;
using plxsim::record_of;

constexpr PlxStatus kSuccess = plx::kSuccess;

PlxStatus find_device(Registry &registry, DeviceKey *key, std::uint16_t wanted) {
    if (key == nullptr) return PLXSIM_STATUS_INVALID_ARGUMENT;
    plxsim::RegistryRead lock(registry);
    const std::uint32_t devices = registry.count();
    // A key that selects any device names the device of that number at once.
    if (plxsim::selects_any(*key)) {
        if (wanted >= devices) return PLXSIM_STATUS_NO_DEVICE;
        plxsim::fill_key(*key, registry.identity_at(wanted), wanted);
        return kSuccess;
    }
    std::uint32_t matches = 0;
    for (std::uint32_t number = 0; number < devices; ++number) {
        const plxsim::DeviceIdentity device = registry.identity_at(number);
        if (!plxsim::key_selects(*key, device)) continue;
        if (matches++ == wanted) {
            plxsim::fill_key(*key, device, number);
            return kSuccess;
        }
    }
    return PLXSIM_STATUS_NO_DEVICE;
}

// Whether `object` holds a handle open now.
bool is_open(Simulator &simulator, const DeviceObject &object) {
    Handle handle{};
    Device *device = simulator.device_named(&object, handle);
    if (device == nullptr) return false;
    DeviceGuard lock(device->lock);
    simulator.sync(*device);
    return device->holds(handle);
}

PlxStatus open_device(Simulator &simulator, const DeviceKey *key, DeviceObject *object) {
    if (key == nullptr || object == nullptr) return PLXSIM_STATUS_INVALID_ARGUMENT;
    Registry &registry = simulator.registry;
    plxsim::RegistryRead registry_lock(registry);
    const auto number = registry.device_for(*key);
    if (!number) return PLXSIM_STATUS_NO_DEVICE;
    if (is_open(simulator, *object)) return PLXSIM_STATUS_IN_USE;
    Device &device = registry.slot(*number);
    DeviceGuard lock(device.lock);
    simulator.sync(device);
    if (plxsim::SharedDevice *record = device.shared) {
        // As the driver would: a board that another live process holds open
        // is not opened here. One whose holder died is taken over, its DMA
        // channels closed.
        const std::uint32_t self = static_cast<std::uint32_t>(talvex_platform::process_id());
        if (record->holder != 0 && record->holder != self) {
            if (talvex_platform::process_alive(record->holder)) return PLXSIM_STATUS_HELD;
            record->board.channels_open = 0;
            record->holder_opens = 0;
        }
        record->holder = self;
        ++record->holder_opens;
    }
    // A free entry of the open table, or a new one.
    std::uint32_t entry = 0;
    while (entry < device.open_ids.size() && device.open_ids[entry] != 0) ++entry;
    if (entry == device.open_ids.size()) device.open_ids.push_back(0);
    const Handle handle{registry.next_handle_id(), *number, entry};
    device.open_ids[entry] = handle.id;
    ++device.opens;
    plxsim::write_handle(*object, handle);
    return kSuccess;
}

PlxStatus close_device(Simulator &simulator, Device &device, DeviceGuard &lock, const Handle &handle,
                       DeviceObject *object) {
    plxsim::BufferTable::Released released;  // given back after the locks
    Registry &registry = simulator.registry;
    lock.unlock();
    std::unique_lock registry_lock(registry.mutex);
    lock.lock();
    if (!device.holds(handle)) return PLXSIM_STATUS_NOT_OPEN;  // closed meanwhile
    // As a driver does when a handle closes: the buffers allocated through
    // it go, also those whose free failed or was never asked for (memory
    // still mapped stays valid, see BufferTable); the device's engine
    // reaches none of them any more.
    released = registry.buffers.release_allocated_by(handle.id);
    std::erase_if(device.buffers, [&](const plxsim::BufferView &view) {
        return registry.buffers.find(view.bus_address, device.number) == nullptr;
    });
    // The notifications registered through this object end with it;
    // nothing signals their events any more.
    std::erase_if(device.interrupts.registrations, [&](const plxsim::Registration &r) { return r.handle == handle.id; });
    device.open_ids[handle.entry] = 0;
    --device.opens;
    if (plxsim::SharedDevice *record = device.shared) {
        if (record->holder == static_cast<std::uint32_t>(talvex_platform::process_id()) && record->holder_opens > 0 &&
            --record->holder_opens == 0) {
            record->holder = 0;
        }
    }
    plxsim::clear_handle(*object);
    lock.unlock();
    return kSuccess;
}

// The device's view of its buffers follows the buffer table.
void mirror_buffer(Device &device, const plxsim::Buffer &buffer, std::uint32_t bus_address) {
    for (plxsim::BufferView &view : device.buffers) {
        if (view.bus_address == bus_address) {
            view.mapped = buffer.mapped;
            return;
        }
    }
    device.buffers.push_back({bus_address, buffer.size, buffer.memory.data(), buffer.mapped});
}
void forget_buffer(Device &device, std::uint32_t bus_address) {
    std::erase_if(device.buffers, [&](const plxsim::BufferView &view) { return view.bus_address == bus_address; });
}

PlxStatus allocate(Simulator &simulator, Device &device, DeviceGuard &lock, const Handle &handle,
                   HostBuffer *record, std::uint8_t flag) {
    if (record == nullptr || record->Size == 0) return PLXSIM_STATUS_INVALID_ARGUMENT;
    lock.unlock();
    Registry &registry = simulator.registry;
    const std::uint32_t size = record->Size;
    {
        // A first look, so that a refused call never allocates host memory.
        std::shared_lock registry_lock(registry.mutex);
        if (!registry.buffers.has_room(size)) return PLXSIM_STATUS_NO_MEMORY;
    }
    // Allocated and zero-filled without a lock, which other boards need.
    plxsim::Buffer buffer;
    buffer.memory = plxsim::HostMemory::allocate(size);
    if (!buffer.memory) return PLXSIM_STATUS_NO_MEMORY;
    buffer.size = size;
    buffer.device = device.number;
    buffer.handle = handle.id;

    std::unique_lock registry_lock(registry.mutex);
    lock.lock();
    if (!device.holds(handle)) return PLXSIM_STATUS_NOT_OPEN;  // closed meanwhile
    std::byte *memory = buffer.memory.data();
    const auto bus_address = registry.buffers.insert(std::move(buffer));
    if (!bus_address) return PLXSIM_STATUS_NO_MEMORY;
    device.buffers.push_back({*bus_address, size, memory, false});
    record->BusAddress = *bus_address;
    record->Size = size;
    record->ApiPrivate[0] = flag;
    return kSuccess;
}

// Runs `act(buffer, bus address)` on the caller's buffer with the registry
// locked and the device's lock taken again, or gives the refusal.
template <typename Act>
PlxStatus on_buffer(Simulator &simulator, Device &device, DeviceGuard &lock, const Handle &handle,
                    const HostBuffer *record, Act &&act) {
    if (record == nullptr) return PLXSIM_STATUS_INVALID_ARGUMENT;
    lock.unlock();
    Registry &registry = simulator.registry;
    std::unique_lock registry_lock(registry.mutex);
    lock.lock();
    if (!device.holds(handle)) return PLXSIM_STATUS_NOT_OPEN;
    plxsim::Buffer *buffer = registry.buffers.find(record->BusAddress, device.number);
    if (buffer == nullptr) return PLXSIM_STATUS_NOT_ALLOCATED;
    return act(registry, *buffer, static_cast<std::uint32_t>(record->BusAddress));
}

// A successful map under PlxSim_SetMapShortfall: the record says that less
// was provided than the buffer holds, when the setting's map has come.
void provide_less(plxsim::MapShortfall &shortfall, const plxsim::Buffer &buffer, HostBuffer &record) {
    if (shortfall.bytes == 0) return;
    if (shortfall.nth > 1) {
        --shortfall.nth;
        return;
    }
    record.Size = buffer.size > shortfall.bytes ? buffer.size - shortfall.bytes : 0;
    if (shortfall.nth == 1) shortfall = {};
}

PlxStatus map_buffer(Simulator &simulator, Device &device, DeviceGuard &lock, const Handle &handle,
                     HostBuffer *record) {
    return on_buffer(simulator, device, lock, handle, record,
                     [&](Registry &, plxsim::Buffer &buffer, std::uint32_t bus) -> PlxStatus {
                         buffer.mapped = true;
                         mirror_buffer(device, buffer, bus);
                         record->UserAddress = buffer.user_address();
                         provide_less(device.map_shortfall, buffer, *record);
                         return kSuccess;
                     });
}

PlxStatus unmap_buffer(Simulator &simulator, Device &device, DeviceGuard &lock, const Handle &handle,
                       HostBuffer *record) {
    return on_buffer(simulator, device, lock, handle, record,
                     [&](Registry &, plxsim::Buffer &buffer, std::uint32_t bus) -> PlxStatus {
                         if (!buffer.mapped || record->UserAddress != buffer.user_address()) {
                             return PLXSIM_STATUS_NOT_MAPPED;
                         }
                         buffer.mapped = false;
                         mirror_buffer(device, buffer, bus);
                         record->UserAddress = 0;
                         return kSuccess;
                     });
}

PlxStatus free_buffer(Simulator &simulator, Device &device, DeviceGuard &lock, const Handle &handle,
                      HostBuffer *record) {
    plxsim::BufferTable::Released released;  // given back after the locks
    const PlxStatus status = on_buffer(simulator, device, lock, handle, record,
                                       [&](Registry &registry, plxsim::Buffer &, std::uint32_t bus) -> PlxStatus {
                                           // Gone from the device's reach, kept or not (BufferTable).
                                           forget_buffer(device, bus);
                                           released = registry.buffers.release(bus);
                                           record->UserAddress = 0;
                                           record->BusAddress = 0;
                                           return kSuccess;
                                       });
    if (lock.owns_lock()) lock.unlock();
    return status;
}

// One 32-bit register access of BAR 2, the only kind the board serves.
bool valid_register_access(std::uint8_t bar, std::uint32_t offset, const void *buffer, std::uint32_t byte_count,
                           std::uint32_t access_type, std::uint8_t offset_is_local) {
    return bar == plx::kBar2 && plxsim::Board::valid_offset(offset) && buffer != nullptr && byte_count == 4 &&
           access_type == plx::kAccess32Bit && offset_is_local == 0;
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

// Whether a NotifyObject's event field names an open event: a wait of no
// time fails on a closed handle. A signal that the look took is given back.
bool event_open(std::uint64_t field) {
    void *event = reinterpret_cast<void *>(static_cast<std::uintptr_t>(field));
    const auto result = WaitForSingleObject(event, 0);
    if (result == WAIT_OBJECT_0) SetEvent(event);
    return result != WAIT_FAILED;
}

// What the API keeps in bytes 0-15 of a registered NotifyObject.
constexpr char kRegisteredTag[16] = "PLXSIM-NOTIFY";

constexpr std::uint32_t kLocalToHost = 1u << 1;  // the direction bit of the flag word

using Clock = std::chrono::steady_clock;

// Waits until `deadline`: asleep while it is far, then by yielding, so that
// the wait ends close to it and never before.
void wait_until(Clock::time_point deadline) {
    constexpr auto kSleepSlack = std::chrono::microseconds(200);
    for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
        if (deadline - now > kSleepSlack) {
            std::this_thread::sleep_until(deadline - kSleepSlack);
        } else {
            std::this_thread::yield();
        }
    }
}

// One block between host memory, found by its bus address, and a data port
// of the board: the input port towards the host, the output port from it.
// At a bus rate, the block takes its bus time, after the lock is given back;
// a block whose bus time exceeds the time-out moves nothing and fails when
// the time-out has passed.
PlxStatus transfer_block(Simulator &simulator, Device &device, DeviceGuard &lock, const Handle &handle,
                         std::uint8_t channel, const DmaParameters *parameters, std::uint64_t timeout_ms) {
    // The clock is read only where a block takes bus time.
    const std::uint32_t rate = device.bus_rate;  // megabytes (10^6 bytes) per second
    const auto start = rate != 0 ? Clock::now() : Clock::time_point{};
    if (channel >= plxsim::Board::kChannels || parameters == nullptr) return PLXSIM_STATUS_INVALID_ARGUMENT;
    if (!device.board.attached() || !device.board.channel_open(channel)) return PLXSIM_STATUS_CHANNEL;
    const DmaParameters p = *parameters;
    const bool to_host = (p.flags & kLocalToHost) != 0;
    const std::uint32_t port = to_host ? talvex::regs::kInputData : talvex::regs::kOutputData;
    if (!device.is_board() || p.local_address != port || p.byte_count % 4 != 0) {
        return PLXSIM_STATUS_INVALID_ARGUMENT;
    }
    std::byte *host = device.resolve(p.host_address, p.byte_count);
    std::shared_lock<std::shared_mutex> registry_lock;
    if (host == nullptr) {
        // Not a buffer of this device's: the buffer table, with the lock
        // order kept (registry first).
        lock.unlock();
        registry_lock = std::shared_lock(simulator.registry.mutex);
        lock.lock();
        simulator.sync(device);
        if (!device.holds(handle)) return PLXSIM_STATUS_NOT_OPEN;
        if (!device.board.attached() || !device.board.channel_open(channel)) return PLXSIM_STATUS_CHANNEL;
        host = simulator.registry.buffers.resolve(p.host_address, p.byte_count);
        if (host == nullptr) return PLXSIM_STATUS_BAD_ADDRESS;
    }
    const auto bus_time = rate == 0 ? Clock::duration::zero()
                                    : std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(
                                          std::uint64_t{p.byte_count} * 1000u / rate));
    const auto timeout = std::chrono::milliseconds(timeout_ms > 1'000'000'000u ? 1'000'000'000u : timeout_ms);
    if (bus_time > timeout) {
        lock.unlock();
        if (registry_lock.owns_lock()) registry_lock.unlock();
        wait_until(start + timeout);
        return PLXSIM_STATUS_TIMED_OUT;
    }
    const std::size_t words = p.byte_count / 4;
    // Host memory of a buffer is page-aligned, and the offset into it a
    // multiple of 4, so it holds 32-bit words in place.
    if (to_host) {
        device.board.read_input(reinterpret_cast<std::uint32_t *>(host), words);
    } else {
        device.board.write_output(reinterpret_cast<const std::uint32_t *>(host), words);
    }
    const std::uint8_t source = channel == 0 ? plx::kIrqDma0 : plx::kIrqDma1;
    if (bus_time > Clock::duration::zero()) {
        // The block is done when its bus time is over, and raises its
        // channel's interrupt then.
        lock.unlock();
        if (registry_lock.owns_lock()) registry_lock.unlock();
        wait_until(start + bus_time);
        lock.lock();
        simulator.sync(device);
        if (!device.holds(handle)) return kSuccess;
    }
    plxsim::raise_interrupt(device, source);
    return kSuccess;
}

// The bridge's interrupt enables: the sources with bits set in the
// descriptor's byte 4 switched on, or off.
PlxStatus switch_interrupts(Op op, DeviceObject *device, InterruptDescriptor *sources, bool on) {
    return plxsim::device_operation(op, device, record_of(sources), arguments_of(),
                                    [&](Device &d, DeviceGuard &, const Handle &) -> PlxStatus {
                                        if (sources == nullptr) return PLXSIM_STATUS_INVALID_ARGUMENT;
                                        constexpr std::uint8_t kKnown = plx::kIrqGeneral | plxsim::kIrqSources;
                                        std::uint8_t &enables = d.interrupts.enables;
                                        enables = on ? static_cast<std::uint8_t>(enables | (sources->sources & kKnown))
                                                     : static_cast<std::uint8_t>(enables & ~sources->sources);
                                        return kSuccess;
                                    });
}

}  // namespace

extern "C" {

PlxStatus PLXAPI_CALL PlxPci_DeviceFind(DeviceKey *key, std::uint16_t device_number) {
    return plxsim::plain_operation(Op::PlxPci_DeviceFind, record_of(key), arguments_of(device_number),
                                   [&](Simulator &simulator) { return find_device(simulator.registry, key, device_number); });
}

PlxStatus PLXAPI_CALL PlxPci_DeviceOpen(DeviceKey *key, DeviceObject *device) {
    return plxsim::plain_operation(Op::PlxPci_DeviceOpen, record_of(key), arguments_of(),
                                   [&](Simulator &simulator) { return open_device(simulator, key, device); });
}

PlxStatus PLXAPI_CALL PlxPci_DeviceClose(DeviceObject *device) {
    return plxsim::device_operation(Op::PlxPci_DeviceClose, device, plxsim::kNoRecord, arguments_of(),
                                    [&](Device &d, DeviceGuard &lock, const Handle &handle) {
                                        return close_device(Simulator::instance(), d, lock, handle, device);
                                    });
}

PlxStatus PLXAPI_CALL PlxPci_PhysicalMemoryAllocate(DeviceObject *device, HostBuffer *buffer, std::uint8_t flag) {
    return plxsim::device_operation(Op::PlxPci_PhysicalMemoryAllocate, device, record_of(buffer), arguments_of(flag),
                                    [&](Device &d, DeviceGuard &lock, const Handle &handle) {
                                        return allocate(Simulator::instance(), d, lock, handle, buffer, flag);
                                    });
}

PlxStatus PLXAPI_CALL PlxPci_PhysicalMemoryMap(DeviceObject *device, HostBuffer *buffer) {
    return plxsim::device_operation(Op::PlxPci_PhysicalMemoryMap, device, record_of(buffer), arguments_of(),
                                    [&](Device &d, DeviceGuard &lock, const Handle &handle) {
                                        return map_buffer(Simulator::instance(), d, lock, handle, buffer);
                                    });
}

PlxStatus PLXAPI_CALL PlxPci_PhysicalMemoryUnmap(DeviceObject *device, HostBuffer *buffer) {
    return plxsim::device_operation(Op::PlxPci_PhysicalMemoryUnmap, device, record_of(buffer), arguments_of(),
                                    [&](Device &d, DeviceGuard &lock, const Handle &handle) {
                                        return unmap_buffer(Simulator::instance(), d, lock, handle, buffer);
                                    });
}

PlxStatus PLXAPI_CALL PlxPci_PhysicalMemoryFree(DeviceObject *device, HostBuffer *buffer) {
    return plxsim::device_operation(Op::PlxPci_PhysicalMemoryFree, device, record_of(buffer), arguments_of(),
                                    [&](Device &d, DeviceGuard &lock, const Handle &handle) {
                                        return free_buffer(Simulator::instance(), d, lock, handle, buffer);
                                    });
}

PlxStatus PLXAPI_CALL PlxPci_PciBarSpaceRead(DeviceObject *device, std::uint8_t bar, std::uint32_t offset,
                                             void *buffer, std::uint32_t byte_count, std::uint32_t access_type,
                                             std::uint8_t offset_is_local) {
    return plxsim::device_operation(
        Op::PlxPci_PciBarSpaceRead, device, plxsim::bytes_of(buffer, byte_count),
        arguments_of(bar, offset, byte_count, access_type, offset_is_local),
        [&](Device &d, DeviceGuard &, const Handle &) -> PlxStatus {
            if (!valid_register_access(bar, offset, buffer, byte_count, access_type, offset_is_local)) {
                return PLXSIM_STATUS_INVALID_ARGUMENT;
            }
            if (!d.is_board() || !d.board.attached()) return PLXSIM_STATUS_NO_DEVICE;
            const std::uint32_t value = d.board.bus_read(offset);
            std::memcpy(buffer, &value, sizeof value);
            return kSuccess;
        });
}

PlxStatus PLXAPI_CALL PlxPci_PciBarSpaceWrite(DeviceObject *device, std::uint8_t bar, std::uint32_t offset,
                                              void *buffer, std::uint32_t byte_count, std::uint32_t access_type,
                                              std::uint8_t offset_is_local) {
    return plxsim::device_operation(
        Op::PlxPci_PciBarSpaceWrite, device, plxsim::bytes_of(buffer, byte_count),
        arguments_of(bar, offset, byte_count, access_type, offset_is_local),
        [&](Device &d, DeviceGuard &, const Handle &) -> PlxStatus {
            if (!valid_register_access(bar, offset, buffer, byte_count, access_type, offset_is_local)) {
                return PLXSIM_STATUS_INVALID_ARGUMENT;
            }
            if (!d.is_board() || !d.board.attached()) return PLXSIM_STATUS_NO_DEVICE;
            std::uint32_t value = 0;
            std::memcpy(&value, buffer, sizeof value);
            d.board.bus_write(offset, value);
            plxsim::time_calibration(d);
            return kSuccess;
        });
}

PlxStatus PLXAPI_CALL PlxPci_InterruptEnable(DeviceObject *device, InterruptDescriptor *sources) {
    return switch_interrupts(Op::PlxPci_InterruptEnable, device, sources, true);
}

PlxStatus PLXAPI_CALL PlxPci_InterruptDisable(DeviceObject *device, InterruptDescriptor *sources) {
    return switch_interrupts(Op::PlxPci_InterruptDisable, device, sources, false);
}

PlxStatus PLXAPI_CALL ZK_RegisterForNotification(DeviceObject *device, InterruptDescriptor *sources,
                                                 NotifyObject *notify) {
    const RegistrationRecord record(sources, notify);
    return plxsim::device_operation(
        Op::ZK_RegisterForNotification, device, record.view(), arguments_of(),
        [&](Device &d, DeviceGuard &, const Handle &handle) -> PlxStatus {
            if (sources == nullptr || notify == nullptr) return PLXSIM_STATUS_INVALID_ARGUMENT;
            const auto wanted = static_cast<std::uint8_t>(sources->sources & plxsim::kIrqSources);
            if (wanted == 0) return PLXSIM_STATUS_INVALID_ARGUMENT;
            auto &registrations = d.interrupts.registrations;
            // Bytes 0-15 are not looked at: the object is known by its address.
            for (const plxsim::Registration &r : registrations) {
                if (r.object == notify) return PLXSIM_STATUS_IN_USE;
            }
            // Signalled only by the interrupts raised from now on.
            registrations.push_back({notify, wanted, notify->Event, handle.id, d.interrupts.raised});
            std::memcpy(notify->ApiPrivate, kRegisteredTag, sizeof notify->ApiPrivate);
            return kSuccess;
        });
}

PlxStatus PLXAPI_CALL ZK_CancelNotification(DeviceObject *device, NotifyObject *notify) {
    return plxsim::device_operation(Op::ZK_CancelNotification, device, record_of(notify), arguments_of(),
                                    [&](Device &d, DeviceGuard &, const Handle &) -> PlxStatus {
                                        if (notify == nullptr) return PLXSIM_STATUS_INVALID_ARGUMENT;
                                        // The event must stay open until its cancel has returned.
                                        if (!event_open(notify->Event)) ++d.interrupts.closed_event_cancels;
                                        // Under the device's lock, as the delivery is: once this
                                        // returns, nothing signals the object's event again. An
                                        // object that is not registered has nothing to end: that
                                        // cancel succeeds too.
                                        std::erase_if(d.interrupts.registrations,
                                                      [&](const plxsim::Registration &r) { return r.object == notify; });
                                        return kSuccess;
                                    });
}

PlxStatus PLXAPI_CALL PlxPci_DmaChannelOpen(DeviceObject *device, std::uint8_t channel, DmaProperties *properties) {
    return plxsim::device_operation(Op::PlxPci_DmaChannelOpen, device, record_of(properties), arguments_of(channel),
                                    [&](Device &d, DeviceGuard &, const Handle &) -> PlxStatus {
                                        if (channel >= plxsim::Board::kChannels || properties == nullptr) {
                                            return PLXSIM_STATUS_INVALID_ARGUMENT;
                                        }
                                        if (!d.board.attached() || d.board.channel_open(channel)) {
                                            return PLXSIM_STATUS_CHANNEL;
                                        }
                                        d.board.set_channel_open(channel, true);
                                        return kSuccess;
                                    });
}

PlxStatus PLXAPI_CALL PlxPci_DmaTransferBlock(DeviceObject *device, std::uint8_t channel, DmaParameters *parameters,
                                              std::uint64_t timeout_ms) {
    return plxsim::device_operation(Op::PlxPci_DmaTransferBlock, device, record_of(parameters),
                                    arguments_of(channel, timeout_ms),
                                    [&](Device &d, DeviceGuard &lock, const Handle &handle) {
                                        return transfer_block(Simulator::instance(), d, lock, handle, channel,
                                                              parameters, timeout_ms);
                                    });
}

PlxStatus PLXAPI_CALL PlxPci_DmaChannelClose(DeviceObject *device, std::uint8_t channel) {
    return plxsim::device_operation(Op::PlxPci_DmaChannelClose, device, plxsim::kNoRecord, arguments_of(channel),
                                    [&](Device &d, DeviceGuard &, const Handle &) -> PlxStatus {
                                        if (channel >= plxsim::Board::kChannels) return PLXSIM_STATUS_INVALID_ARGUMENT;
                                        if (!d.board.attached() || !d.board.channel_open(channel)) {
                                            return PLXSIM_STATUS_CHANNEL;
                                        }
                                        d.board.set_channel_open(channel, false);
                                        return kSuccess;
                                    });
}

}  // extern "C"
