// Simulated PCI devices: their identity, the list given in PLXSIM_DEVICES,
// and how a device key and a device object carry the simulator's own
// bookkeeping in their API-private bytes.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board.h"
#include "bridge_api.h"

namespace plxsim {

// What a device key tells about a device.
struct DeviceIdentity {
    std::uint16_t vendor_id = 0;
    std::uint16_t sub_device_id = 0;
    std::uint8_t bus = 0;
    std::uint8_t slot = 0;

    bool operator==(const DeviceIdentity &) const = default;
};

// An application's NotifyObject registered for some of the bridge's
// interrupt sources, with the event handle it carried at registration, and
// the open handle of the device object that registered it: closing that
// object ends the registration, as a driver ends what a handle set up when
// the handle closes. `since` is the device's count of raised interrupts
// when the registration was made: only interrupts numbered above it signal
// the event.
struct Registration {
    const NotifyObject *object;
    std::uint8_t sources;
    std::uint64_t event;
    std::uint64_t handle;
    std::uint64_t since;
};

// The bridge's side of a device's interrupts. Every raised interrupt gets
// the next number of `raised`. What waits for delivery is, per source, the
// number of the latest one of that source: a registration made before it
// is signalled for it, one made after it is not, and one cancelled before
// the delivery has nothing left to be signalled for.
struct Interrupts {
    static constexpr std::size_t kSources = 3;  // local, DMA 0, DMA 1

    std::uint8_t enables = 0;  // the bridge's enable bits (general, local, DMA 0, DMA 1)
    std::uint64_t raised = 0;  // interrupts raised so far
    std::array<std::uint64_t, kSources> pending{};  // per source: the latest undelivered, 0 for none
    std::vector<Registration> registrations;
};

// How the device's calibrations end.
struct AutocalSettings {
    std::uint32_t delay_ms = 20;
    bool result = true;
    bool raises_interrupt = true;
};

// One simulated board (or device of another vendor). Reached only while the
// registry lock is held, shared or exclusive, so that a reset cannot destroy
// it under a caller. Its own mutex guards the board's state: the register
// file behind BAR 2, the data ports, the DMA channels, the interrupt enables
// and registrations, and the calibration timing. Lock order: the registry's
// lock, then this one.
struct Device {
    explicit Device(const DeviceIdentity &identity_) : identity(identity_) {}
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    // Only a device of the bridge maker's vendor ID has a board behind BAR 2.
    bool is_board() const { return identity.vendor_id == plx::kVendorPlx; }

    const DeviceIdentity identity;
    std::mutex mutex;
    // Guarded by mutex:
    Board board;
    Interrupts interrupts;
    AutocalSettings autocal;
    struct {
        bool scheduled = false;
        std::chrono::steady_clock::time_point due;
        std::uint32_t number = 0;  // the board's calibration it ends
    } calibration;
};

// The devices of a process that does not say otherwise.
std::vector<DeviceIdentity> default_devices();

// The outcome of reading a PLXSIM_DEVICES value: the devices, or the one
// line that tells what is wrong with it (and then no device).
struct DeviceList {
    std::vector<DeviceIdentity> devices;
    std::string error;
};

// Reads comma-separated entries VVVV:SSSS@BB.SS (hexadecimal, 1-4 digits for
// the IDs and 1-2 for bus and slot); "" is the empty list.
DeviceList parse_device_list(std::string_view text, std::size_t capacity);

// The key's fields read as a find's filters: 0xFF (bus, slot) and 0xFFFF
// (vendor, sub-device) match any device.
bool key_selects(const DeviceKey &key, const DeviceIdentity &device);
DeviceIdentity identity_of(const DeviceKey &key);
// Whether the key matches every device: all four fields "any".
bool selects_any(const DeviceKey &key);

// Fills a found device's key: zero, the identity, and in the API-private
// bytes a tag and the device number, so that an open finds this very device.
void fill_key(DeviceKey &key, const DeviceIdentity &device, std::uint32_t device_number);
// The device number that fill_key put in the key, if it carries the tag.
std::optional<std::uint32_t> device_number_in(const DeviceKey &key);

// An open device object: zero but for a tag and the handle id.
void write_handle(DeviceObject &object, std::uint64_t handle_id);
void clear_handle(DeviceObject &object);
// The handle id in an object, if it carries the tag (the handle may be stale).
std::optional<std::uint64_t> handle_in(const DeviceObject &object);

}  // namespace plxsim
