/*
 * Turns a textual device list into identities, and packs the simulator's bookkeeping into the
 * private bytes of API structures and reads it back. A list is cut at its commas and each entry
 * consumed from the front, field by field; one bad entry empties the whole result and leaves an
 * error. Keys and device objects both start their private bytes with a tag, and the readers
 * compare that tag before they take any number out. The functions share no mutable state.
 */
#include "devices.h"

#include <cstring>

namespace plxsim {

namespace {

constexpr char kKeyTag[4] = {'P', 'S', 'I', 'M'};        // api_16[0..3]; device number in [4..7]
constexpr char kObjectTag[8] = {'P', 'L', 'X', 'S', 'I', 'M', 'D', 'O'};  // opaque[0..7]; the handle in [8..23]

constexpr std::uint8_t kAnyBus = 0xFF;
constexpr std::uint8_t kAnySlot = 0xFF;
constexpr std::uint16_t kAnyId = 0xFFFF;

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads 1 to max_digits hex digits from the front of `text`, up to `end`
// (or the end of the text when end is 0), and consumes the terminator.
std::optional<std::uint32_t> take_hex(std::string_view &text, std::size_t max_digits, char end) {
    // For "10B5" the value runs 1, 16, 267, 4277. Callers pass at most 4 digits for 16-bit fields
    // and 2 for 8-bit ones, so their narrowing casts lose nothing.
    std::uint32_t value = 0;
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] != end) {
        const int d = hex_digit(text[digits]);
        // Reaching max_digits here means one more character stands before the terminator, so a
        // fifth digit of an ID is refused, not cut off.
        if (d < 0 || digits == max_digits) return std::nullopt;
        value = value * 16 + static_cast<std::uint32_t>(d);
        ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (end != '\0') {
        if (digits == text.size()) return std::nullopt;  // terminator missing
        ++digits;
    }
    text.remove_prefix(digits);
    return value;
}

std::optional<DeviceIdentity> parse_entry(std::string_view entry) {
    const auto vendor = take_hex(entry, 4, ':');
    const auto sub_device = vendor ? take_hex(entry, 4, '@') : std::nullopt;
    const auto bus = sub_device ? take_hex(entry, 2, '.') : std::nullopt;
    const auto slot = bus ? take_hex(entry, 2, '\0') : std::nullopt;
    // With '\0' as its end, the last step also stops at a NUL inside the text without consuming
    // it; the check for an empty rest refuses such an entry.
    if (!slot || !entry.empty()) return std::nullopt;
    return DeviceIdentity{static_cast<std::uint16_t>(*vendor), static_cast<std::uint16_t>(*sub_device),
                          static_cast<std::uint8_t>(*bus), static_cast<std::uint8_t>(*slot)};
}

}  // namespace

std::vector<DeviceIdentity> default_devices() {
    return {
        {0x10B5, 0x2306, 0x01, 0x04},
        {0x8086, 0x1533, 0x01, 0x05},  // another vendor's device between the two boards
        {0x10B5, 0x3100, 0x02, 0x08},
    };
}

DeviceList parse_device_list(std::string_view text, std::size_t capacity) {
    DeviceList list;
    if (text.empty()) return list;
    while (true) {
        const std::size_t comma = text.find(',');
        // Without a comma the position is npos, and substr then takes all the remaining text as
        // the last entry.
        const std::string_view entry = text.substr(0, comma);
        const auto device = parse_entry(entry);
        if (!device) {
            list.devices.clear();
            list.error = "malformed entry \"" + std::string(entry) +
                         "\" (expected VVVV:SSSS@BB.SS, hexadecimal)";
            return list;
        }
        // Tested before the push, so exactly `capacity` entries pass and the next well-formed one
        // fails.
        if (list.devices.size() == capacity) {
            list.devices.clear();
            list.error = "more than " + std::to_string(capacity) + " entries";
            return list;
        }
        list.devices.push_back(*device);
        if (comma == std::string_view::npos) return list;
        // After a trailing comma the text is empty here, and the next round refuses that empty
        // entry as malformed.
        text.remove_prefix(comma + 1);
    }
}

bool key_selects(const DeviceKey &key, const DeviceIdentity &device) {
    return (key.bus == kAnyBus || key.bus == device.bus) && (key.slot == kAnySlot || key.slot == device.slot) &&
           (key.vendor_id == kAnyId || key.vendor_id == device.vendor_id) &&
           (key.sub_device_id == kAnyId || key.sub_device_id == device.sub_device_id);
}

bool selects_any(const DeviceKey &key) {
    return key.bus == kAnyBus && key.slot == kAnySlot && key.vendor_id == kAnyId && key.sub_device_id == kAnyId;
}

// Copies "any" values as they stand, so the result names a real device only if the key has no
// wildcard.
DeviceIdentity identity_of(const DeviceKey &key) {
    return {key.vendor_id, key.sub_device_id, key.bus, key.slot};
}

void fill_key(DeviceKey &key, const DeviceIdentity &device, std::uint32_t device_number) {
    std::memset(&key, 0, sizeof key);
    key.bus = device.bus;
    key.slot = device.slot;
    key.vendor_id = device.vendor_id;
    key.sub_device_id = device.sub_device_id;
    std::memcpy(key.api_16, kKeyTag, sizeof kKeyTag);
    // Copied bytewise in the host's own byte order, which device_number_in reads back the same
    // way.
    std::memcpy(key.api_16 + sizeof kKeyTag, &device_number, sizeof device_number);
}

std::optional<std::uint32_t> device_number_in(const DeviceKey &key) {
    if (std::memcmp(key.api_16, kKeyTag, sizeof kKeyTag) != 0) return std::nullopt;
    std::uint32_t number = 0;
    std::memcpy(&number, key.api_16 + sizeof kKeyTag, sizeof number);
    return number;
}

void write_handle(DeviceObject &object, const Handle &handle) {
    std::memset(object.opaque, 0, sizeof object.opaque);
    std::memcpy(object.opaque, kObjectTag, sizeof kObjectTag);
    std::memcpy(object.opaque + 8, &handle.id, sizeof handle.id);
    std::memcpy(object.opaque + 16, &handle.device, sizeof handle.device);
    std::memcpy(object.opaque + 20, &handle.entry, sizeof handle.entry);
}

// Wiping the tag along with the handle makes read_handle return false for this object from now on.
void clear_handle(DeviceObject &object) { std::memset(object.opaque, 0, sizeof object.opaque); }

bool read_handle(const DeviceObject &object, Handle &handle) {
    if (std::memcmp(object.opaque, kObjectTag, sizeof kObjectTag) != 0) return false;
    std::memcpy(&handle.id, object.opaque + 8, sizeof handle.id);
    std::memcpy(&handle.device, object.opaque + 16, sizeof handle.device);
    std::memcpy(&handle.entry, object.opaque + 20, sizeof handle.entry);
    return true;
}

}  // namespace plxsim
