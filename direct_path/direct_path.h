// The direct path to a simulated board: the bridge API called by hand,
// without the library, as the reference its cost is measured against. Used
// by the benchmark suite and by `talvex bench`.
#pragma once

#include <cstdint>
#include <string>

#include "bridge_api.h"
#include "modules.h"
#include "register_map.h"

namespace talvex_direct {

// The bridge operations that a direct path calls.
struct BridgeCalls {
#define TALVEX_DIRECT_OPERATION(name) decltype(&::name) name = nullptr;
    TALVEX_BRIDGE_OPERATIONS(TALVEX_DIRECT_OPERATION)
#undef TALVEX_DIRECT_OPERATION
};

// Those of the bridge library that the program is linked against (the
// benchmarks'); a program that calls it needs that library at link time.
inline BridgeCalls linked_bridge_calls() {
    BridgeCalls calls;
#define TALVEX_DIRECT_OPERATION(name) calls.name = &::name;
    TALVEX_BRIDGE_OPERATIONS(TALVEX_DIRECT_OPERATION)
#undef TALVEX_DIRECT_OPERATION
    return calls;
}

// Those of a bridge library loaded at run time, found in it by name (the
// tool's, which is not linked against one): false, with the name of the
// first one missing, when the module lacks any.
bool module_bridge_calls(talvex_platform::Module *module, BridgeCalls &calls, std::string &missing);

class DirectPath {
public:
    // Opens bridge device `device_number` with a host buffer of 128 KiB and
    // DMA channel `channel` of its own; ok() tells whether that worked.
    DirectPath(std::uint16_t device_number, std::uint8_t channel, const BridgeCalls &calls);
    ~DirectPath();
    DirectPath(const DirectPath &) = delete;
    DirectPath &operator=(const DirectPath &) = delete;

    bool ok() const { return ok_; }
    // From now on, these functions for its calls (of the same library's
    // objects: the simulator's own, or a tracer's in front of it).
    void use(const BridgeCalls &calls) { calls_ = calls; }

    // One block transfer from the input port plus one copy into `words`.
    bool input(std::uint32_t count, std::uint32_t *words);
    // One copy from `words` plus one block transfer to the output port.
    bool output(std::uint32_t count, const std::uint32_t *words);
    // One block transfer from the input port into the host buffer alone:
    // the board's sample sequence written by the simulator, no copy.
    bool fill(std::uint32_t count) { return transfer(talvex::regs::kInputData, count * 4, 2); }
    // The host buffer's words, 128 KiB.
    std::uint32_t *host_words() const { return static_cast<std::uint32_t *>(host()); }
    // One register access of BAR 2.
    std::uint32_t read(std::uint32_t offset);
    bool write(std::uint32_t offset, std::uint32_t value);

private:
    bool transfer(std::uint32_t local_address, std::uint32_t bytes, std::uint32_t flags);
    void *host() const;

    BridgeCalls calls_;
    DeviceObject device_{};
    std::uint8_t channel_number_;
    HostBuffer buffer_{};
    bool open_ = false, allocated_ = false, channel_ = false, ok_ = false;
};

}  // namespace talvex_direct
