// Lists the devices that the simulator holds at start, one line
// VVVV:SSSS@BB.SS each, or "no devices". The tests run it with different
// PLXSIM_DEVICES values, since the simulator reads the variable once per
// process. An argument names the control call made before the listing:
//   reset   PlxSim_Reset (which settles that no initial devices come)
//   add     PlxSim_AddDevice(0x1234, 0x5678, 9, 10) (appended to them)
#include <cstdio>
#include <cstring>

#include "bridge_api.h"
#include "plxsim.h"

int main(int argc, char **argv) {
    if (argc > 1 && std::strcmp(argv[1], "reset") == 0) PlxSim_Reset();
    if (argc > 1 && std::strcmp(argv[1], "add") == 0) PlxSim_AddDevice(0x1234, 0x5678, 9, 10);
    std::uint16_t n = 0;
    for (;; ++n) {
        DeviceKey key;
        std::memset(&key, 0xFF, sizeof key);
        if (PlxPci_DeviceFind(&key, n) != plx::kSuccess) break;
        std::printf("%04X:%04X@%02X.%02X\n", key.vendor_id, key.sub_device_id, key.bus, key.slot);
    }
    if (n == 0) std::printf("no devices\n");
    return 0;
}
