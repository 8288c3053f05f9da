// Host buffers: allocation, mapping, unmapping and freeing, what each one
// refuses, and what the simulator holds meanwhile.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sim_test.h"

namespace {

using namespace plxsim_test;

// Alignment expected of bus and user addresses, and the least gap expected between the bus ranges
// of two buffers.
constexpr std::uint64_t kPage = 4096;

// Keeps two devices with one open object on each: board_ on device 0 and other_board_ on device 1.
// The second one lets tests check that buffers belong to the device and object they were allocated
// through. A test that resets the simulator has to add the boards and open its objects again,
// since a reset ends both.
class Memory : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        add_boards();
        board_ = opened(0);
        other_board_ = opened(1);
    }
    // Static so that the captureless lambdas in the release table can call it after a reset. The
    // asserted indexes matter, because the tests open the boards by number.
    static void add_boards() {
        ASSERT_EQ(PlxSim_AddDevice(0x10B5, 0x2306, 1, 4), 0);
        ASSERT_EQ(PlxSim_AddDevice(0x10B5, 0x3100, 2, 8), 1);
    }
    // Uses EXPECT because the ASSERT macros return without a value and cannot stand in a function
    // that returns one. A failed allocation is reported, and the record is returned all the same.
    HostBuffer allocated(std::uint32_t size, DeviceObject &object) {
        HostBuffer buffer = wanted(size);
        EXPECT_EQ(PlxPci_PhysicalMemoryAllocate(&object, &buffer, 0), kOk);
        return buffer;
    }
    HostBuffer mapped(std::uint32_t size) {
        HostBuffer buffer = allocated(size, board_);
        EXPECT_EQ(PlxPci_PhysicalMemoryMap(&board_, &buffer), kOk);
        return buffer;
    }
    DeviceObject board_{};
    DeviceObject other_board_{};
};

TEST_F(Memory, AllocateMapUnmapFree) {
    constexpr std::uint32_t kSize = 0x20000;
    HostBuffer buffer = wanted(kSize);
    // A marker that shows allocation leaves this field of the caller's record alone.
    buffer.Reserved = 0x600DF00D;
    ASSERT_EQ(PlxPci_PhysicalMemoryAllocate(&board_, &buffer, 0), kOk);
    EXPECT_NE(buffer.BusAddress, 0u);
    // The upper half has to be zero because a DMA block carries its host address in 32 bits.
    EXPECT_EQ(buffer.BusAddress >> 32, 0u);
    EXPECT_EQ(buffer.BusAddress % kPage, 0u);
    EXPECT_EQ(buffer.Size, kSize);
    // Allocation gives a bus address only; the user address comes from the map.
    EXPECT_EQ(buffer.UserAddress, 0u);
    EXPECT_EQ(buffer.Reserved, 0x600DF00Du);
    EXPECT_EQ(PlxSim_BuffersHeld(), 1u);

    ASSERT_EQ(PlxPci_PhysicalMemoryMap(&board_, &buffer), kOk);
    unsigned char *bytes = memory_of(buffer);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(buffer.UserAddress % kPage, 0u);
    EXPECT_TRUE(std::all_of(bytes, bytes + kSize, [](unsigned char b) { return b == 0; }));
    // Writes the low byte of i * 7, so neighbouring bytes differ: 36 gives 252 and 37 gives 3.
    // Reading back in a second loop shows that every byte has storage of its own within each run
    // of 256.
    for (std::uint32_t i = 0; i < kSize; ++i) bytes[i] = static_cast<unsigned char>(i * 7);
    // ASSERT stops at the first wrong byte instead of reporting up to 131072 of them.
    for (std::uint32_t i = 0; i < kSize; ++i) ASSERT_EQ(bytes[i], static_cast<unsigned char>(i * 7)) << i;

    const std::uint64_t address = buffer.UserAddress;
    ASSERT_EQ(PlxPci_PhysicalMemoryMap(&board_, &buffer), kOk);  // mapping again: the same memory
    EXPECT_EQ(buffer.UserAddress, address);

    // Unmapping clears the user address but keeps the allocation, so the buffer still counts as
    // held.
    ASSERT_EQ(PlxPci_PhysicalMemoryUnmap(&board_, &buffer), kOk);
    EXPECT_EQ(buffer.UserAddress, 0u);
    EXPECT_EQ(PlxSim_BuffersHeld(), 1u);

    ASSERT_EQ(PlxPci_PhysicalMemoryFree(&board_, &buffer), kOk);
    EXPECT_EQ(buffer.UserAddress, 0u);
    EXPECT_EQ(buffer.BusAddress, 0u);
    EXPECT_EQ(PlxSim_BuffersHeld(), 0u);
}

// The memory of a freed buffer is kept for the next allocation of its size
// (an open and close of a board then takes no fresh pages): the same block
// comes back, through another device object too, zero-filled as a fresh
// one is, whatever was written into it; and only once it was freed.
TEST_F(Memory, AFreedBuffersMemoryComesBackZeroFilled) {
    constexpr std::uint32_t kSize = 0x20000;
    HostBuffer first = mapped(kSize);
    ASSERT_NE(first.UserAddress, 0u);
    const std::uint64_t address = first.UserAddress;
    // A fill other than zero, so zeros found later can only come from the simulator clearing the
    // block.
    std::memset(memory_of(first), 0xAB, kSize);
    HostBuffer beside = allocated(kSize, other_board_);  // while the first is held: other memory
    ASSERT_EQ(PlxPci_PhysicalMemoryMap(&other_board_, &beside), kOk);
    EXPECT_NE(beside.UserAddress, address);
    // Freed before the first buffer, so two blocks of this size are waiting when the rounds begin.
    ASSERT_EQ(PlxPci_PhysicalMemoryUnmap(&other_board_, &beside), kOk);
    ASSERT_EQ(PlxPci_PhysicalMemoryFree(&other_board_, &beside), kOk);
    ASSERT_EQ(PlxPci_PhysicalMemoryUnmap(&board_, &first), kOk);
    ASSERT_EQ(PlxPci_PhysicalMemoryFree(&board_, &first), kOk);

    bool came_back = false;
    for (int round = 0; round < 2; ++round) {  // both kept blocks, through the other object
        HostBuffer again = allocated(kSize, other_board_);
        ASSERT_EQ(PlxPci_PhysicalMemoryMap(&other_board_, &again), kOk);
        const unsigned char *bytes = memory_of(again);
        // Gathered over both rounds, so the order in which kept blocks are handed out does not
        // matter. Newest first returns the wanted block in round 0, oldest first returns it in
        // round 1.
        came_back |= again.UserAddress == address;
        EXPECT_TRUE(std::all_of(bytes, bytes + kSize, [](unsigned char b) { return b == 0; })) << "round " << round;
        // Dirties the block again, so the next round tests the clearing even if it gets the same
        // one.
        std::memset(memory_of(again), 0xCD, kSize);
        ASSERT_EQ(PlxPci_PhysicalMemoryUnmap(&other_board_, &again), kOk);
        ASSERT_EQ(PlxPci_PhysicalMemoryFree(&other_board_, &again), kOk);
    }
    EXPECT_TRUE(came_back) << "the freed block was not kept";
}

TEST_F(Memory, KeepsTheFlagAsGiven) {
    // Values other than 0 and 1 show that the byte is stored whole and not reduced to a yes or no.
    for (const std::uint8_t flag : {std::uint8_t{0x00}, std::uint8_t{0x01}, std::uint8_t{0x80}, std::uint8_t{0xFF}}) {
        HostBuffer buffer = wanted(4096);
        ASSERT_EQ(PlxPci_PhysicalMemoryAllocate(&board_, &buffer, flag), kOk);
        EXPECT_EQ(buffer.ApiPrivate[0], flag);
        EXPECT_EQ(PlxPci_PhysicalMemoryFree(&board_, &buffer), kOk);
    }
}

// Bus ranges apart by at least a page, host memory apart, sizes as asked.
void expect_apart(std::vector<HostBuffer> buffers) {
    // Once sorted by bus address, comparing neighbours is enough to cover all pairs. The vector is
    // a copy, so the caller's order, which it uses to pick buffers by index, stays as it was.
    std::sort(buffers.begin(), buffers.end(),
              [](const HostBuffer &a, const HostBuffer &b) { return a.BusAddress < b.BusAddress; });
    for (std::size_t i = 0; i + 1 < buffers.size(); ++i) {
        // Rounds the size up to whole pages and then asks for one free page more. A buffer of
        // 0x1001 bytes at bus address B ends at B + 0x2000, so the next may start at B + 0x3000 at
        // the earliest.
        const std::uint64_t end = buffers[i].BusAddress + (buffers[i].Size + kPage - 1) / kPage * kPage;
        EXPECT_GE(buffers[i + 1].BusAddress, end + kPage) << "buffer of " << buffers[i].Size << " bytes";
    }
    // All buffers are filled before any is checked, since an overlap only shows once a later fill
    // has overwritten an earlier one. The values must fit a byte, which limits this to 255
    // buffers, and each buffer must be mapped.
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        std::memset(memory_of(buffers[i]), static_cast<int>(i + 1), buffers[i].Size);
    }
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        const unsigned char *bytes = memory_of(buffers[i]);
        EXPECT_TRUE(std::all_of(bytes, bytes + buffers[i].Size, [&](unsigned char b) { return b == i + 1; }))
            << "buffer of " << buffers[i].Size << " bytes";
    }
}

TEST_F(Memory, BuffersNeverOverlap) {
    std::vector<HostBuffer> buffers;
    // Sizes below a page, of exactly one page and one byte above it exercise the rounding in the
    // layout.
    for (const std::uint32_t size : {1u, 0x1000u, 0x1001u, 0x20000u, 3u, 0x5000u}) {
        buffers.push_back(mapped(size));
        EXPECT_EQ(buffers.back().Size, size);
    }
    expect_apart(buffers);

    // A hole left by a freed buffer is filled without overlapping its neighbours.
    ASSERT_EQ(PlxPci_PhysicalMemoryFree(&board_, &buffers[2]), kOk);
    // The freed buffer of 0x1001 bytes took two pages, so one of 0x1000 fits into its place, while
    // the 0x2000 bytes after it may have to go elsewhere.
    buffers[2] = mapped(0x1000);
    buffers.push_back(mapped(0x2000));
    expect_apart(buffers);
    // Six buffers less the freed one plus two new ones make seven, the length of the vector.
    EXPECT_EQ(PlxSim_BuffersHeld(), buffers.size());
}

TEST_F(Memory, RefusesWhatItCannotDo) {
    enum class Call { Allocate, Map, Unmap, Free };
    // Three pages long, so that an address one page in still lies inside the buffer. Together with
    // unmapped and others it makes up the three buffers held throughout the cases.
    HostBuffer live = mapped(0x3000);
    HostBuffer unmapped = allocated(4096, board_);
    HostBuffer others = allocated(4096, other_board_);
    HostBuffer freed = allocated(4096, board_);
    // Copied before the free, which clears the addresses in the record it is given. The copy still
    // names the old buffer, while freed itself names none.
    const HostBuffer freed_copy = freed;
    ASSERT_EQ(PlxPci_PhysicalMemoryFree(&board_, &freed), kOk);
    // A second object on device 0, so that closing it leaves board_ and its buffers untouched.
    DeviceObject closed = opened(0);
    ASSERT_EQ(PlxPci_DeviceClose(&closed), kOk);
    DeviceObject never_opened{};

    // Returns an altered copy; the original record has to stay good for the frees at the end.
    auto with_bus = [](const HostBuffer &b, std::uint64_t bus) {
        HostBuffer copy = b;
        copy.BusAddress = bus;
        return copy;
    };
    auto with_user = [](const HostBuffer &b, std::uint64_t user) {
        HostBuffer copy = b;
        copy.UserAddress = user;
        return copy;
    };
    struct Case {
        const char *what;
        Call call;
        DeviceObject *object;
        HostBuffer record;
        PlxStatus refusal;
    };
    // Most records differ from a valid one in a single respect, so the expected status points to
    // one check. For the upper bus bits, the shift binds before the or: only bit 32 is added and
    // the lower half still matches the live buffer, so a comparison cut to 32 bits would wrongly
    // accept it.
    const Case cases[] = {
        {"allocate of 0 bytes", Call::Allocate, &board_, wanted(0), PLXSIM_STATUS_INVALID_ARGUMENT},
        {"allocate beyond the bus space", Call::Allocate, &board_, wanted(0xFFFFFFFF), PLXSIM_STATUS_NO_MEMORY},
        {"allocate through a closed object", Call::Allocate, &closed, wanted(4096), PLXSIM_STATUS_NOT_OPEN},
        {"map of no buffer", Call::Map, &board_, with_bus(live, 0x7654000), PLXSIM_STATUS_NOT_ALLOCATED},
        {"map inside a buffer", Call::Map, &board_, with_bus(live, live.BusAddress + kPage),
         PLXSIM_STATUS_NOT_ALLOCATED},
        {"map with upper bus bits", Call::Map, &board_, with_bus(live, live.BusAddress | 1ULL << 32),
         PLXSIM_STATUS_NOT_ALLOCATED},
        {"map of another device's buffer", Call::Map, &board_, others, PLXSIM_STATUS_NOT_ALLOCATED},
        {"map of a freed buffer", Call::Map, &board_, freed_copy, PLXSIM_STATUS_NOT_ALLOCATED},
        {"map through a closed object", Call::Map, &closed, live, PLXSIM_STATUS_NOT_OPEN},
        {"unmap of an unmapped buffer", Call::Unmap, &board_, with_user(unmapped, live.UserAddress),
         PLXSIM_STATUS_NOT_MAPPED},
        {"unmap at another address", Call::Unmap, &board_, with_user(live, live.UserAddress + kPage),
         PLXSIM_STATUS_NOT_MAPPED},
        {"unmap of no buffer", Call::Unmap, &board_, with_bus(live, 0x7654000), PLXSIM_STATUS_NOT_ALLOCATED},
        {"unmap of another device's buffer", Call::Unmap, &other_board_, live, PLXSIM_STATUS_NOT_ALLOCATED},
        {"unmap through a never opened object", Call::Unmap, &never_opened, live, PLXSIM_STATUS_NOT_OPEN},
        {"free of no buffer", Call::Free, &board_, wanted(4096), PLXSIM_STATUS_NOT_ALLOCATED},
        {"free after free", Call::Free, &board_, freed, PLXSIM_STATUS_NOT_ALLOCATED},
        {"free through a stale record", Call::Free, &board_, freed_copy, PLXSIM_STATUS_NOT_ALLOCATED},
        {"free of another device's buffer", Call::Free, &board_, others, PLXSIM_STATUS_NOT_ALLOCATED},
        {"free through a closed object", Call::Free, &closed, live, PLXSIM_STATUS_NOT_OPEN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The call gets a copy, and comparing that with the case's record shows that a refusal
        // writes nothing.
        HostBuffer record = c.record;
        // No case expects kOk, so a call that was never made would fail the check below.
        PlxStatus status = kOk;
        switch (c.call) {
            case Call::Allocate: status = PlxPci_PhysicalMemoryAllocate(c.object, &record, 0); break;
            case Call::Map: status = PlxPci_PhysicalMemoryMap(c.object, &record); break;
            case Call::Unmap: status = PlxPci_PhysicalMemoryUnmap(c.object, &record); break;
            case Call::Free: status = PlxPci_PhysicalMemoryFree(c.object, &record); break;
        }
        EXPECT_EQ(status, c.refusal);
        EXPECT_TRUE(same_bytes(record, c.record));
        // Neither a refused allocation nor a refused free may change the count.
        EXPECT_EQ(PlxSim_BuffersHeld(), 3u);
    }
    // Null records, once the object is open.
    EXPECT_EQ(PlxPci_PhysicalMemoryAllocate(&board_, nullptr, 0), PLXSIM_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(PlxPci_PhysicalMemoryMap(&board_, nullptr), PLXSIM_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(PlxPci_PhysicalMemoryUnmap(&board_, nullptr), PLXSIM_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(PlxPci_PhysicalMemoryFree(&board_, nullptr), PLXSIM_STATUS_INVALID_ARGUMENT);
    // A null object is reported as not open even with a good record, and the buffer has to survive
    // for the free below.
    EXPECT_EQ(PlxPci_PhysicalMemoryFree(nullptr, &live), PLXSIM_STATUS_NOT_OPEN);
    // All the refused buffers are still there.
    for (HostBuffer *b : {&live, &unmapped}) EXPECT_EQ(PlxPci_PhysicalMemoryFree(&board_, b), kOk);
    // Has to go through the object of its own device, as the cases above have shown.
    EXPECT_EQ(PlxPci_PhysicalMemoryFree(&other_board_, &others), kOk);
}

TEST_F(Memory, FreeReleasesMappedAndUnmappedBuffers) {
    for (const bool map : {false, true}) {
        SCOPED_TRACE(map ? "mapped" : "unmapped");
        HostBuffer buffer = map ? mapped(4096) : allocated(4096, board_);
        // Taken before the free clears the record, so that the map below can try the old bus
        // address.
        const HostBuffer copy = buffer;
        ASSERT_EQ(PlxPci_PhysicalMemoryFree(&board_, &buffer), kOk);
        EXPECT_EQ(buffer.UserAddress, 0u);
        EXPECT_EQ(buffer.BusAddress, 0u);
        EXPECT_EQ(PlxSim_BuffersHeld(), 0u);
        HostBuffer stale = copy;
        // The allocation is gone even where the buffer was never unmapped before the free.
        EXPECT_EQ(PlxPci_PhysicalMemoryMap(&board_, &stale), PLXSIM_STATUS_NOT_ALLOCATED);
    }
}

// Closing a device object releases, as a driver does, every buffer that was
// allocated through it and not freed, mapped or not; the buffers of another
// object stay, also of another object on the same device.
TEST_F(Memory, ClosingAnObjectReleasesTheBuffersAllocatedThroughIt) {
    HostBuffer still_mapped = mapped(4096);
    HostBuffer unmapped = allocated(0x2000, board_);
    DeviceObject second = opened(0);
    HostBuffer seconds = allocated(4096, second);
    HostBuffer others = allocated(4096, other_board_);
    // Two buffers through board_, one through a second object on the same device and one on the
    // other device.
    ASSERT_EQ(PlxSim_BuffersHeld(), 4u);
    std::memset(memory_of(still_mapped), 0x3C, 4096);
    // Used as a baseline, since blocks kept from earlier work may already be counted.
    const std::uint32_t kept = PlxSim_MappingsKept();

    ASSERT_EQ(PlxPci_DeviceClose(&board_), kOk);
    // Only the two allocated through board_ are gone. The second object's buffer stays although it
    // is on the same device, so ownership goes by object and not by device.
    EXPECT_EQ(PlxSim_BuffersHeld(), 2u);
    EXPECT_EQ(PlxSim_MappingsKept(), kept + 1);  // the mapped one's memory
    // Their records name no buffer any more, through a new object either.
    DeviceObject reopened = opened(0);
    for (const HostBuffer *released : {&still_mapped, &unmapped}) {
        HostBuffer record = *released;
        EXPECT_EQ(PlxPci_PhysicalMemoryMap(&reopened, &record), PLXSIM_STATUS_NOT_ALLOCATED);
        EXPECT_EQ(PlxPci_PhysicalMemoryUnmap(&reopened, &record), PLXSIM_STATUS_NOT_ALLOCATED);
        EXPECT_EQ(PlxPci_PhysicalMemoryFree(&reopened, &record), PLXSIM_STATUS_NOT_ALLOCATED);
    }
    // Reads through the address mapped before the close, which has to stay valid with its old
    // content.
    const unsigned char *bytes = memory_of(still_mapped);
    EXPECT_TRUE(std::all_of(bytes, bytes + 4096, [](unsigned char b) { return b == 0x3C; }));

    // These frees succeed only if the close of board_ left both buffers allocated.
    EXPECT_EQ(PlxPci_PhysicalMemoryFree(&second, &seconds), kOk);
    EXPECT_EQ(PlxPci_PhysicalMemoryFree(&other_board_, &others), kOk);
    EXPECT_EQ(PlxSim_BuffersHeld(), 0u);
}

// However a buffer is released while it is still mapped, its memory stays
// valid with what it held, serves no later buffer and no DMA, until the
// kept blocks are given back; an unmapped buffer's memory goes at once.
TEST_F(Memory, MemoryStillMappedOutlivesItsBuffer) {
    using Release = void (*)(DeviceObject &, HostBuffer &);
    struct Case {
        const char *what;
        // A plain function pointer is enough, as the lambdas capture nothing and get the object
        // and record passed in.
        Release release;
    };
    const Case cases[] = {
        {"freed", [](DeviceObject &object, HostBuffer &record) {
             ASSERT_EQ(PlxPci_PhysicalMemoryFree(&object, &record), kOk);
         }},
        {"its object closed", [](DeviceObject &object, HostBuffer &) { ASSERT_EQ(PlxPci_DeviceClose(&object), kOk); }},
        {"reset", [](DeviceObject &, HostBuffer &) {
             // Removes the devices too, so they are added again for the part below that opens
             // board 1.
             PlxSim_Reset();
             add_boards();
         }},
    };
    constexpr std::uint32_t kSize = 0x3000;
    for (const Case &c : cases) {
        for (const bool map : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (map ? ", mapped" : ", unmapped"));
            // Each combination starts from new boards, because the release before it may have
            // closed or reset the objects in use.
            PlxSim_Reset();
            add_boards();
            DeviceObject object = opened(0);
            HostBuffer record = allocated(kSize, object);
            ASSERT_EQ(PlxPci_PhysicalMemoryMap(&object, &record), kOk);
            unsigned char *bytes = memory_of(record);
            std::memset(bytes, 0xA5, kSize);
            // The unmapped variant has been mapped and written too, so the two differ only in
            // whether the mapping still exists at the release.
            if (!map) {
                ASSERT_EQ(PlxPci_PhysicalMemoryUnmap(&object, &record), kOk);
            }
            // Saved first, because a free clears the bus address in the record.
            const std::uint64_t bus = record.BusAddress;
            const std::uint32_t kept = PlxSim_MappingsKept();

            c.release(object, record);
            EXPECT_EQ(PlxSim_BuffersHeld(), 0u);
            EXPECT_EQ(PlxSim_MappingsKept(), kept + (map ? 1 : 0));
            // Without a mapping the memory went with the buffer, so bytes must not be touched from
            // here on.
            if (!map) continue;
            // Valid and as it was: writing there reaches memory of its own.
            EXPECT_TRUE(std::all_of(bytes, bytes + kSize, [](unsigned char b) { return b == 0xA5; }));
            // A new value, so that the check after the transfer notices any write by the later
            // buffers or the DMA engine.
            std::memset(bytes, 0x5A, kSize);

            // Later buffers lie elsewhere, and no DMA reaches the kept block.
            DeviceObject board = opened(1);
            std::vector<HostBuffer> later;
            // Asks for the same size as the kept block, the request that would reuse it if it were
            // treated as freed memory.
            for (int i = 0; i < 4; ++i) {
                later.push_back(allocated(kSize, board));
                ASSERT_EQ(PlxPci_PhysicalMemoryMap(&board, &later.back()), kOk);
                // Leaves a page free on either side of the old range. With kSize 0x3000 and the
                // old block at B, a later buffer starts at B - 0x4000 or below, or at B + 0x4000
                // or above.
                EXPECT_TRUE(later.back().BusAddress + kSize + kPage <= bus || later.back().BusAddress >= bus + kSize + kPage);
                EXPECT_NE(memory_of(later.back()), bytes);
            }
            DmaProperties properties{{0x13, 0x60, 0}};
            ASSERT_EQ(PlxPci_DmaChannelOpen(&board, 0, &properties), kOk);
            DmaParameters block{};
            // The cast loses nothing, since bus addresses stay below 4 GB.
            block.host_address = static_cast<std::uint32_t>(bus);
            block.local_address = 0x08;
            block.byte_count = 16;
            block.flags = 2;
            // The old bus address no longer names a buffer, so the block is refused. The same
            // flags write into host memory in the shortfall test, so a transfer that went through
            // would show in the check below.
            EXPECT_EQ(PlxPci_DmaTransferBlock(&board, 0, &block, 2000), PLXSIM_STATUS_BAD_ADDRESS);
            EXPECT_TRUE(std::all_of(bytes, bytes + kSize, [](unsigned char b) { return b == 0x5A; }));
            for (HostBuffer &b : later) EXPECT_EQ(PlxPci_PhysicalMemoryFree(&board, &b), kOk);
        }
    }
    // Given back on request; the buffers held stay.
    DeviceObject object = opened(0);
    // Held during the release of the kept blocks, to show that only memory without a buffer is
    // given back.
    HostBuffer live = allocated(4096, object);
    // Without a kept block the release would have nothing to do and the zero after it would prove
    // nothing.
    ASSERT_GT(PlxSim_MappingsKept(), 0u);
    PlxSim_ReleaseKeptMappings();
    EXPECT_EQ(PlxSim_MappingsKept(), 0u);
    EXPECT_EQ(PlxSim_BuffersHeld(), 1u);
    EXPECT_EQ(PlxPci_PhysicalMemoryFree(&object, &live), kOk);
}

TEST_F(Memory, ResetReleasesEverything) {
    HostBuffer first = mapped(4096);
    HostBuffer second = allocated(0x20000, board_);
    // The record is dropped on purpose: only the simulator still knows this buffer, and the reset
    // has to find it there.
    allocated(4096, other_board_);
    ASSERT_EQ(PlxSim_BuffersHeld(), 3u);
    ASSERT_EQ(PlxSim_DevicesOpen(), 2u);

    PlxSim_Reset();
    EXPECT_EQ(PlxSim_BuffersHeld(), 0u);
    EXPECT_EQ(PlxSim_DevicesOpen(), 0u);
    ASSERT_EQ(PlxSim_AddDevice(0x10B5, 0x2306, 1, 4), 0);
    HostBuffer fresh = wanted(4096);
    // The device is back at the same index, but an object opened before the reset does not become
    // valid again with it.
    EXPECT_EQ(PlxPci_PhysicalMemoryAllocate(&board_, &fresh, 0), PLXSIM_STATUS_NOT_OPEN);
    EXPECT_EQ(PlxPci_PhysicalMemoryFree(&board_, &first), PLXSIM_STATUS_NOT_OPEN);
    DeviceObject object = opened(0);
    // A new object passes the open check, so this refusal comes from the buffer, which the reset
    // released.
    EXPECT_EQ(PlxPci_PhysicalMemoryFree(&object, &second), PLXSIM_STATUS_NOT_ALLOCATED);
}

// A mapping that provides less (PlxSim_SetMapShortfall): the record's size
// field says so on the maps the setting names, and the buffer keeps its
// whole size for the DMA engine.
TEST_F(Memory, AShortfallMakesTheMapsItNamesProvideLess) {
    constexpr std::uint32_t kSize = 0x20000;
    // The arguments are the device index, which map to shorten, and by how many bytes.
    PlxSim_SetMapShortfall(0, 2, 0x1000);  // the second successful map from now
    HostBuffer unallocated = wanted(kSize);
    EXPECT_EQ(PlxPci_PhysicalMemoryMap(&board_, &unallocated), PLXSIM_STATUS_NOT_ALLOCATED);  // not counted
    HostBuffer first = mapped(kSize);
    HostBuffer other = allocated(kSize, other_board_);  // another device's map: its own setting
    ASSERT_EQ(PlxPci_PhysicalMemoryMap(&other_board_, &other), kOk);
    // The second successful map on device 0, as neither the refused map nor the one on the other
    // board counts. It provides 0x20000 - 0x1000 = 0x1F000 bytes.
    HostBuffer second = mapped(kSize);
    HostBuffer third = mapped(kSize);
    EXPECT_EQ(first.Size, kSize);
    EXPECT_EQ(other.Size, kSize);
    EXPECT_EQ(second.Size, kSize - 0x1000);
    EXPECT_EQ(third.Size, kSize);  // the setting was spent

    // The short buffer is whole for the engine: a block of all of it lands.
    DmaProperties properties{{0x13, 0x60, 0}};
    ASSERT_EQ(PlxPci_DmaChannelOpen(&board_, 0, &properties), kOk);
    DmaParameters block{};
    block.host_address = static_cast<std::uint32_t>(second.BusAddress);
    block.local_address = 0x08;
    // Uses the allocated size and not second.Size, which the map has lowered.
    block.byte_count = kSize;
    block.flags = 2;
    ASSERT_EQ(PlxPci_DmaTransferBlock(&board_, 0, &block, 2000), kOk);
    // The last word holds its own index, 0x7FFF. It lies at byte 0x1FFFC, inside the page the map
    // left out, so it is only right if the engine wrote past the shortened size.
    EXPECT_EQ(reinterpret_cast<const std::uint32_t *>(memory_of(second))[kSize / 4 - 1], kSize / 4 - 1);

    // Every map, by the whole buffer or more: nothing provided.
    for (const std::uint32_t bytes : {kSize, 0xFFFFFFFFu}) {
        // With 0 in place of a count, every map is shortened. The larger value checks that the
        // size stops at zero: a 32-bit subtraction from 0x20000 would wrap to 0x20001.
        PlxSim_SetMapShortfall(0, 0, bytes);
        for (int i = 0; i < 2; ++i) EXPECT_EQ(mapped(kSize).Size, 0u) << bytes;
        EXPECT_EQ(mapped(0x1000).Size, 0u) << bytes;
    }
    PlxSim_SetMapShortfall(0, 0, 0);  // ended
    EXPECT_EQ(mapped(kSize).Size, kSize);
    // Armed for the next map but not used before the reset; if it survived, the last map would
    // provide 0xF00 bytes.
    PlxSim_SetMapShortfall(0, 1, 0x100);
    PlxSim_Reset();  // ends it too
    add_boards();
    board_ = opened(0);
    EXPECT_EQ(mapped(0x1000).Size, 0x1000u);
}

}  // namespace
