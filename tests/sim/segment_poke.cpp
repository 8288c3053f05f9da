// Another process's writes into the boards' shared segment, for the tests
// of what the simulator makes of them (check_segment.cmake): it maps the
// segment as the simulator does and writes fields of its layout.
//   poke NAME FIELD VALUE              writes VALUE into FIELD
//   poke-when NAME HELD GO FIELD VALUE waits for file HELD, writes, makes file GO
//   peek NAME FIELD                    prints FIELD's value
//   hammer NAME MS HELD GO             waits for file HELD, makes file GO, then for MS
//                                      milliseconds writes wrong values into the fields
//                                      that bound device 0's accesses, each put back
//                                      after a moment, by turns
// FIELD is a field of the header (magic, layout_bytes, device_capacity,
// arena_bytes, arena_used, device_count, next_generation, registry_lock) or
// of device 0's record (device.lock, device.present, device.holder,
// device.holder_opens, device.generation, device.storage_offset,
// device.register_40, device.next_sample, device.channels_open,
// device.output_depth, device.input_depth, device.output_head,
// device.output_count, device.output_written, device.input_head,
// device.input_count), or device1.storage_offset. A lock's room is filled
// with VALUE's low byte.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "shared_boards.h"
#include "shared_memory.h"

namespace {

using plxsim::BoardState;
using plxsim::SharedDevice;
using plxsim::SharedHeader;

struct Field {
    const char *name;
    std::size_t offset;  // from the segment's start
    std::size_t size;
    bool fill = false;   // a lock's room: every byte the value's low byte
};

constexpr std::size_t kDevice0 = offsetof(SharedHeader, devices);
constexpr std::size_t kBoard0 = kDevice0 + offsetof(SharedDevice, board);

#define HEADER_FIELD(name) Field{#name, offsetof(SharedHeader, name), sizeof(SharedHeader::name)}
#define DEVICE_FIELD(name) Field{"device." #name, kDevice0 + offsetof(SharedDevice, name), sizeof(SharedDevice::name)}
#define BOARD_FIELD(name) Field{"device." #name, kBoard0 + offsetof(BoardState, name), sizeof(BoardState::name)}

const Field kFields[] = {
    HEADER_FIELD(magic),
    HEADER_FIELD(layout_bytes),
    HEADER_FIELD(device_capacity),
    HEADER_FIELD(arena_bytes),
    HEADER_FIELD(arena_used),
    HEADER_FIELD(device_count),
    HEADER_FIELD(next_generation),
    Field{"registry_lock", offsetof(SharedHeader, lock), talvex_platform::kLockStorage, true},
    Field{"device.lock", kDevice0 + offsetof(SharedDevice, lock), talvex_platform::kLockStorage, true},
    DEVICE_FIELD(present),
    DEVICE_FIELD(holder),
    DEVICE_FIELD(holder_opens),
    DEVICE_FIELD(generation),
    DEVICE_FIELD(storage_offset),
    Field{"device.register_40", kBoard0 + offsetof(BoardState, registers) + 0x40, 4},
    BOARD_FIELD(next_sample),
    BOARD_FIELD(channels_open),
    BOARD_FIELD(output_depth),
    BOARD_FIELD(input_depth),
    BOARD_FIELD(output_head),
    BOARD_FIELD(output_count),
    BOARD_FIELD(output_written),
    BOARD_FIELD(input_head),
    BOARD_FIELD(input_count),
    Field{"device1.storage_offset", kDevice0 + sizeof(SharedDevice) + offsetof(SharedDevice, storage_offset), 8},
};

const Field *field_named(const std::string &name) {
    for (const Field &field : kFields) {
        if (name == field.name) return &field;
    }
    return nullptr;
}

// The existing segment, mapped; null when there is none.
std::byte *map_segment(const std::string &name) {
    const talvex_platform::Segment segment = talvex_platform::open_segment(name, plxsim::SharedBoards::kSegmentBytes);
    if (segment.data == nullptr) {
        std::fprintf(stderr, "segment_poke: %s\n", segment.error.c_str());
        return nullptr;
    }
    if (segment.created) {
        talvex_platform::remove_segment(name);
        std::fprintf(stderr, "segment_poke: there is no segment %s\n", name.c_str());
        return nullptr;
    }
    return static_cast<std::byte *>(segment.data);
}

void write_field(std::byte *segment, const Field &field, std::uint64_t value) {
    volatile std::byte *at = segment + field.offset;
    for (std::size_t i = 0; i < field.size; ++i) {
        at[i] = static_cast<std::byte>(field.fill ? value & 0xFF : (value >> (8 * (i % 8))) & 0xFF);
    }
}

std::uint64_t read_field(const std::byte *segment, const Field &field) {
    std::uint64_t value = 0;
    const volatile std::byte *at = segment + field.offset;
    for (std::size_t i = 0; i < field.size && i < 8; ++i) value |= std::uint64_t{static_cast<std::uint8_t>(at[i])} << (8 * i);
    return value;
}

// Waits up to 30 s for a file that the other process makes.
bool wait_for(const char *file) {
    for (int i = 0; i < 3000; ++i) {
        if (std::filesystem::exists(file)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::fprintf(stderr, "segment_poke: no %s\n", file);
    return false;
}

// Wrong values of every kind for the fields that bound an access: past
// the ends, one past a depth, a page apart, the largest of each size.
int hammer(std::byte *segment, std::uint32_t milliseconds) {
    const char *bounding[] = {"arena_used",         "device_count",        "device.storage_offset",
                              "device.output_depth", "device.input_depth", "device.output_head",
                              "device.output_count", "device.input_head",  "device.input_count"};
    const std::uint64_t wrong[] = {1,           255,         256,          4096,       65535,       65536,
                                   65537,       262143,      262144,       262145,     1u << 20,    1u << 28,
                                   (1u << 28) + 1, 0xFFFFFFFFu, 1ull << 32, 1ull << 40, 1ull << 63, ~0ull};
    std::mt19937_64 random(20240611);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    std::uint64_t writes = 0;
    while (std::chrono::steady_clock::now() < end) {
        const Field &field = *field_named(bounding[random() % std::size(bounding)]);
        const std::uint64_t before = read_field(segment, field);
        write_field(segment, field, wrong[random() % std::size(wrong)]);
        ++writes;
        // A moment for the other process to meet it, then what was there.
        for (std::uint64_t spin = random() % 20000; spin > 0; --spin) {
            std::atomic_signal_fence(std::memory_order_seq_cst);
        }
        write_field(segment, field, before);
    }
    std::fprintf(stderr, "segment_poke: %llu wrong values written\n", static_cast<unsigned long long>(writes));
    return writes > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) return 2;
    const std::string command = argv[1];
    std::byte *segment = map_segment(argv[2]);
    if (segment == nullptr) return 1;
    if (command == "hammer" && argc == 6) {
        if (!wait_for(argv[4])) return 1;
        std::ofstream(argv[5]) << "go\n";
        return hammer(segment, static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 0)));
    }
    const Field *field = argc > 3 ? field_named(argv[argc == 7 ? 5 : 3]) : nullptr;
    if (field == nullptr) {
        std::fprintf(stderr, "segment_poke: no such field\n");
        return 2;
    }
    if (command == "peek" && argc == 4) {
        std::printf("%llu\n", static_cast<unsigned long long>(read_field(segment, *field)));
        return 0;
    }
    if (command == "poke" && argc == 5) {
        write_field(segment, *field, std::strtoull(argv[4], nullptr, 0));
        return 0;
    }
    if (command == "poke-when" && argc == 7) {
        if (!wait_for(argv[3])) return 1;
        write_field(segment, *field, std::strtoull(argv[6], nullptr, 0));
        std::ofstream(argv[4]) << "go\n";
        return 0;
    }
    return 2;
}
