// Board discovery: every device that the bridge driver reaches is probed in
// turn; those of the bridge maker's vendor ID are the boards, numbered 1, 2,
// ... in the order found.
#include <cstdio>
#include <cstring>

#include "board_table.h"
#include "model_table.h"

namespace {

using talvex::detail::BoardRecord;
using talvex::detail::kMaxBoards;
using talvex::detail::registry;

constexpr char kNoDevices[] = "No Devices Available\n";
constexpr std::size_t kLineSize = 160;
// Device numbers are counted in 8 bits: discovery ends after the last one
// instead of starting again at 0.
constexpr unsigned kLastDeviceNumber = 255;

void append_line(char *report, const BoardRecord &record, std::uint16_t sub_device_id) {
    char line[kLineSize];
    std::snprintf(line, sizeof line, "Board # - %ld : Bus - %X : Slot - %X : SSID - %04X : Type - %s\n",
                  static_cast<long>(record.board_number), static_cast<unsigned>(record.bus),
                  static_cast<unsigned>(record.slot), static_cast<unsigned>(sub_device_id),
                  talvex::detail::find_model_name(sub_device_id));
    std::strcat(report, line);
}

}  // namespace

extern "C" TALVEX_API std::uint32_t TALVEX_CALL TALVEX_FindBoards(char *report) {
    if (report != nullptr) std::memcpy(report, kNoDevices, sizeof kNoDevices);

    std::uint32_t count = 0;
    for (unsigned device_number = 0;; ++device_number) {
        BoardRecord &record = registry.table[count];
        record.board_number = 0;
        record.slot = 0xFF;
        record.bus = 0xFF;

        DeviceKey key;
        std::memset(&key, 0xFF, sizeof key);
        const PlxStatus probe = PlxPci_DeviceFind(&key, static_cast<std::uint16_t>(device_number));
        if (probe == plx::kSuccess && key.vendor_id == plx::kVendorPlx) {
            if (count == 0 && report != nullptr) report[0] = '\0';
            record.bus = key.bus;
            record.slot = key.slot;
            ++count;
            record.board_number = static_cast<std::int32_t>(count);
            if (report != nullptr) append_line(report, record, key.sub_device_id);
            record.key = key;
        }
        if (probe != plx::kSuccess || count == kMaxBoards || device_number == kLastDeviceNumber) break;
    }
    registry.count = count;
    return count;
}
