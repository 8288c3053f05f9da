// One process's part in the test of boards shared between processes
// (PLXSIM_SHARED): each command a few bridge calls on one device, through
// the simulated API as an application makes them.
//   write DEVICE OFFSET VALUE   opens, writes the register, closes
//   read DEVICE OFFSET          opens, prints the register as 0x%08X, closes
//   send DEVICE WORDS           opens, sends words 1..WORDS to the output port by DMA, closes
//   pop DEVICE                  prints what the output port keeps, and the counts
//   hold DEVICE HELD DONE       opens, makes file HELD, keeps it open until file DONE exists
//   open-when-held DEVICE HELD DONE
//                               waits for file HELD, tries to open, prints the outcome, makes DONE
//   hold-and-die DEVICE         opens and ends without closing
//   open DEVICE                 opens and closes, printing the outcome
//   remove NAME                 removes the segment, printing "removed" (or "none")
//   in-use DEVICE HELD GO       opens, makes file HELD, waits for file GO, then writes OutputData,
//                               sends 5 words by DMA, takes the output port's words, reads
//                               InputData and closes, printing each call's status
//   busy DEVICE MS HELD GO      opens, makes file HELD, waits for file GO, then for MS
//                               milliseconds writes OutputData, sends and takes words, queues and
//                               reads input words, each call's failure counted; prints the counts
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bridge_api.h"
#include "plxsim.h"

namespace {

std::uint32_t number(const char *text) { return static_cast<std::uint32_t>(std::strtoul(text, nullptr, 0)); }

PlxStatus open_device(std::uint16_t device, DeviceObject &object) {
    DeviceKey key;
    std::memset(&key, 0xFF, sizeof key);
    const PlxStatus found = PlxPci_DeviceFind(&key, device);
    if (found != plx::kSuccess) return found;
    return PlxPci_DeviceOpen(&key, &object);
}

int fail(const char *what, PlxStatus status) {
    std::printf("%s failed: 0x%X\n", what, static_cast<unsigned>(status));
    return 1;
}

void print_open(PlxStatus status) {
    if (status == plx::kSuccess) {
        std::printf("opened\n");
    } else {
        std::printf("refused 0x%X\n", static_cast<unsigned>(status));
    }
    std::fflush(stdout);
}

// Waits up to 30 s for a file that the other process makes.
bool wait_for(const char *file) {
    for (int i = 0; i < 3000; ++i) {
        if (std::filesystem::exists(file)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

int send(DeviceObject &object, std::uint32_t words) {
    HostBuffer buffer{};
    buffer.Size = words * 4;
    PlxStatus status = PlxPci_PhysicalMemoryAllocate(&object, &buffer, 0);
    if (status != plx::kSuccess) return fail("allocate", status);
    if ((status = PlxPci_PhysicalMemoryMap(&object, &buffer)) != plx::kSuccess) return fail("map", status);
    auto *host = reinterpret_cast<std::uint32_t *>(static_cast<std::uintptr_t>(buffer.UserAddress));
    for (std::uint32_t i = 0; i < words; ++i) host[i] = i + 1;
    DmaProperties properties{{0x13, 0x60, 0}};
    if ((status = PlxPci_DmaChannelOpen(&object, 0, &properties)) != plx::kSuccess) return fail("channel", status);
    DmaParameters p{};
    p.host_address = static_cast<std::uint32_t>(buffer.BusAddress);
    p.local_address = 0x18;
    p.byte_count = words * 4;
    if ((status = PlxPci_DmaTransferBlock(&object, 0, &p, 2000)) != plx::kSuccess) return fail("transfer", status);
    PlxPci_DmaChannelClose(&object, 0);
    PlxPci_PhysicalMemoryUnmap(&object, &buffer);
    PlxPci_PhysicalMemoryFree(&object, &buffer);
    return 0;
}

void print_status(const char *what, PlxStatus status) {
    std::printf("%s 0x%X\n", what, static_cast<unsigned>(status));
    std::fflush(stdout);
}

// A host buffer of `words` words, mapped, with DMA channel 0 open on it.
struct Channel {
    HostBuffer buffer{};
    std::uint32_t *host = nullptr;
    PlxStatus status = plx::kSuccess;

    Channel(DeviceObject &object, std::uint32_t words) {
        buffer.Size = words * 4;
        status = PlxPci_PhysicalMemoryAllocate(&object, &buffer, 0);
        if (status == plx::kSuccess) status = PlxPci_PhysicalMemoryMap(&object, &buffer);
        if (status != plx::kSuccess) return;
        host = reinterpret_cast<std::uint32_t *>(static_cast<std::uintptr_t>(buffer.UserAddress));
        DmaProperties properties{{0x13, 0x60, 0}};
        status = PlxPci_DmaChannelOpen(&object, 0, &properties);
    }
    PlxStatus transfer(DeviceObject &object, std::uint32_t words, bool to_host) {
        DmaParameters p{};
        p.host_address = static_cast<std::uint32_t>(buffer.BusAddress);
        p.local_address = to_host ? 0x08 : 0x18;
        p.byte_count = words * 4;
        p.flags = to_host ? 0x2 : 0;  // the direction bit: local to host
        return PlxPci_DmaTransferBlock(&object, 0, &p, 2000);
    }
};

// The calls of a board in use, each one's status printed: none may crash,
// whatever another process wrote into the segment meanwhile.
int in_use(DeviceObject &object, std::uint16_t device) {
    std::uint32_t value = 7;
    print_status("write", PlxPci_PciBarSpaceWrite(&object, 2, 0x18, &value, 4, 2, 0));
    Channel channel(object, 5);
    if (channel.status == plx::kSuccess) {
        for (std::uint32_t i = 0; i < 5; ++i) channel.host[i] = i + 1;
        print_status("send", channel.transfer(object, 5, false));
    } else {
        print_status("send", channel.status);
    }
    std::uint32_t words[16];
    std::printf("taken %u\n", static_cast<unsigned>(PlxSim_PopOutput(device, words, 16)));
    print_status("read", PlxPci_PciBarSpaceRead(&object, 2, 0x08, &value, 4, 2, 0));
    print_status("close", PlxPci_DeviceClose(&object));
    return 0;
}

int busy(DeviceObject &object, std::uint16_t device, std::uint32_t milliseconds) {
    Channel channel(object, 256);
    std::uint64_t calls = 0, failed = 0;
    auto count = [&](PlxStatus status) {
        ++calls;
        if (status != plx::kSuccess) ++failed;
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    std::vector<std::uint32_t> words(300, 5);
    while (std::chrono::steady_clock::now() < end) {
        std::uint32_t value = 7;
        count(PlxPci_PciBarSpaceWrite(&object, 2, 0x18, &value, 4, 2, 0));
        if (channel.host != nullptr) {
            count(channel.transfer(object, 256, false));
            count(channel.transfer(object, 256, true));
        }
        PlxSim_PushInput(device, words.data(), 17);
        count(PlxPci_PciBarSpaceRead(&object, 2, 0x08, &value, 4, 2, 0));
        PlxSim_PopOutput(device, words.data(), static_cast<std::uint32_t>(words.size()));
        PlxSim_SetOutputDepth(device, calls % 2 == 0 ? 300 : 100);
    }
    PlxPci_DeviceClose(&object);
    std::printf("calls %llu failed %llu\n", static_cast<unsigned long long>(calls),
                static_cast<unsigned long long>(failed));
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) return 2;
    const std::string command = argv[1];
    if (command == "remove") {
        // Says what it found, so that a run with nothing to remove is told
        // from a run that failed to start.
        const bool removed = PlxSim_RemoveShared(argv[2]) == 0;
        std::printf(removed ? "removed\n" : "none\n");
        return removed ? 0 : 1;
    }
    const auto device = static_cast<std::uint16_t>(number(argv[2]));
    DeviceObject object{};
    if (command == "write" && argc == 5) {
        PlxStatus status = open_device(device, object);
        if (status != plx::kSuccess) return fail("open", status);
        std::uint32_t value = number(argv[4]);
        status = PlxPci_PciBarSpaceWrite(&object, 2, number(argv[3]), &value, 4, 2, 0);
        PlxPci_DeviceClose(&object);
        return status == plx::kSuccess ? 0 : fail("write", status);
    }
    if (command == "read" && argc == 4) {
        PlxStatus status = open_device(device, object);
        if (status != plx::kSuccess) return fail("open", status);
        std::uint32_t value = 0;
        status = PlxPci_PciBarSpaceRead(&object, 2, number(argv[3]), &value, 4, 2, 0);
        PlxPci_DeviceClose(&object);
        if (status != plx::kSuccess) return fail("read", status);
        std::printf("0x%08X\n", static_cast<unsigned>(value));
        return 0;
    }
    if (command == "send" && argc == 4) {
        const PlxStatus status = open_device(device, object);
        if (status != plx::kSuccess) return fail("open", status);
        const int rc = send(object, number(argv[3]));
        PlxPci_DeviceClose(&object);
        return rc;
    }
    if (command == "pop") {
        std::vector<std::uint32_t> words(64);
        words.resize(PlxSim_PopOutput(device, words.data(), static_cast<std::uint32_t>(words.size())));
        for (const std::uint32_t word : words) std::printf("%u ", static_cast<unsigned>(word));
        std::printf("written %llu dropped %llu\n", static_cast<unsigned long long>(PlxSim_OutputWritten(device)),
                    static_cast<unsigned long long>(PlxSim_OutputDropped(device)));
        return 0;
    }
    if (command == "hold" && argc == 5) {
        const PlxStatus status = open_device(device, object);
        if (status != plx::kSuccess) return fail("open", status);
        std::ofstream(argv[3]) << "held\n";
        wait_for(argv[4]);
        PlxPci_DeviceClose(&object);
        return 0;
    }
    if (command == "open-when-held" && argc == 5) {
        if (!wait_for(argv[3])) return fail("waiting for the holder", 0);
        const PlxStatus status = open_device(device, object);
        print_open(status);
        if (status == plx::kSuccess) PlxPci_DeviceClose(&object);
        std::ofstream(argv[4]) << "done\n";
        return 0;
    }
    if (command == "hold-and-die") {
        const PlxStatus status = open_device(device, object);
        print_open(status);
        std::_Exit(status == plx::kSuccess ? 0 : 1);
    }
    if ((command == "in-use" && argc == 5) || (command == "busy" && argc == 6)) {
        const PlxStatus status = open_device(device, object);
        if (status != plx::kSuccess) return fail("open", status);
        const char *held = argv[argc - 2];
        std::ofstream(held) << "held\n";
        if (!wait_for(argv[argc - 1])) return fail("waiting for the other process", 0);
        return command == "in-use" ? in_use(object, device) : busy(object, device, number(argv[3]));
    }
    if (command == "open") {
        const PlxStatus status = open_device(device, object);
        print_open(status);
        if (status == plx::kSuccess) PlxPci_DeviceClose(&object);
        return 0;
    }
    return 2;
}
