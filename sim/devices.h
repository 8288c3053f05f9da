// Simulated PCI devices: their identity, the list given in PLXSIM_DEVICES,
// and how a device key and a device object carry the simulator's own
// bookkeeping in their API-private bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// What an open device object carries: the device's number, the entry of
// the device's open table, and the handle id that entry must hold (ids are
// never used twice, so a stale or made-up object is told from a live one).
struct Handle {
    std::uint64_t id;
    std::uint32_t device;
    std::uint32_t entry;
};
// An open device object: zero but for a tag and the handle.
void write_handle(DeviceObject &object, const Handle &handle);
void clear_handle(DeviceObject &object);
// The handle in an object into `handle`, if the object carries the tag (the
// handle may be stale); false, and `handle` untouched, if not.
bool read_handle(const DeviceObject &object, Handle &handle);

}  // namespace plxsim
