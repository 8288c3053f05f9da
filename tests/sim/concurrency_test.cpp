// Many threads driving their own boards at once leave the simulator's
// bookkeeping exact, and their interrupts reach their own events.
#include <atomic>
#include <thread>
#include <vector>

#include "sim_test.h"
#include "talvex_events.h"

namespace {

using namespace plxsim_test;

using Concurrency = SimTest;

// Each thread opens, allocates, maps and releases on its own board, and keeps one object and one
// buffer to the end. The totals after the joins are therefore exact numbers, and an update lost
// between threads would change one of them.
TEST_F(Concurrency, ThreadsOnTheirOwnBoards) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 50;
    for (int t = 0; t < kThreads; ++t) {
        // Device t sits on bus t + 1, which is how a thread finds its own board again.
        ASSERT_EQ(PlxSim_AddDevice(0x10B5, 0x2306, static_cast<std::uint8_t>(t + 1), 4), t);
    }
    std::atomic<int> failures{0};
    // The threads only count their failures. The one assertion on the total is made by the test's
    // own thread after the joins.
    auto check = [&](bool ok) {
        if (!ok) failures.fetch_add(1);
    };
    auto drive = [&](int t) {
        DeviceKey key = any_key();
        // With the bus filled in, the key selects a single board, so match number 0 is this
        // thread's own.
        key.bus = static_cast<std::uint8_t>(t + 1);
        check(PlxPci_DeviceFind(&key, 0) == kOk);
        // This object and the buffer below are deliberately left open and allocated, so the final
        // counts must come to one per thread and not simply to zero.
        DeviceObject kept{};
        check(PlxPci_DeviceOpen(&key, &kept) == kOk);
        HostBuffer held = wanted(4096);
        check(PlxPci_PhysicalMemoryAllocate(&kept, &held, 0) == kOk);
        for (int round = 0; round < kRounds; ++round) {
            DeviceObject object{};
            check(PlxPci_DeviceOpen(&key, &object) == kOk);
            HostBuffer buffers[2] = {wanted(4096), wanted(0x20000)};
            for (HostBuffer &b : buffers) {
                check(PlxPci_PhysicalMemoryAllocate(&object, &b, 0) == kOk);
                check(PlxPci_PhysicalMemoryMap(&object, &b) == kOk);
                // Each thread fills with its own number. If two threads were handed the same
                // memory, one could find the other's byte in the check below. A failed map is
                // counted above and its buffer skipped here, so it does not end in a write through
                // address 0.
                if (b.UserAddress != 0) std::memset(memory_of(b), t, b.Size);
            }
            for (HostBuffer &b : buffers) {
                // The last byte is the one checked, so the mapping has to reach the full size that
                // was asked for.
                check(b.UserAddress != 0 && memory_of(b)[b.Size - 1] == t);
                check(PlxPci_PhysicalMemoryUnmap(&object, &b) == kOk);
                check(PlxPci_PhysicalMemoryFree(&object, &b) == kOk);
            }
            check(PlxPci_DeviceClose(&object) == kOk);
            PlxSim_BuffersHeld();  // a reader among the writers
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(drive, t);
    for (std::thread &thread : threads) thread.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(PlxSim_DevicesOpen(), static_cast<std::uint32_t>(kThreads));
    EXPECT_EQ(PlxSim_BuffersHeld(), static_cast<std::uint32_t>(kThreads));
    // Per thread there are 50 opens in the rounds and the kept one, so 8 * 51 = 408. Allocations
    // are 8 * 101 = 808 and frees 8 * 100 = 800, and the difference is the 8 buffers still held.
    EXPECT_EQ(PlxSim_CallCount(kOpen), static_cast<std::uint32_t>(kThreads * (kRounds + 1)));
    EXPECT_EQ(PlxSim_CallCount(kAllocate), static_cast<std::uint32_t>(kThreads * (2 * kRounds + 1)));
    EXPECT_EQ(PlxSim_CallCount(kFree), static_cast<std::uint32_t>(kThreads * 2 * kRounds));
}

}  // namespace

// Many boards driven from many threads, transfers and register accesses on
// each, while another thread reads the counts, the last records and the
// last arguments and raises interrupts: every call is counted once, each
// board's words stay its own, and what is read is always one call's.
TEST_F(Concurrency, ManyBoardsWhileTheBookkeepingIsRead) {
    constexpr int kBoards = 12;
    constexpr int kRounds = 200;
    constexpr std::uint32_t kWords = 64;
    // The index returned must equal b, because the threads open their boards by that number and
    // the final checks read them by it.
    for (int b = 0; b < kBoards; ++b) ASSERT_EQ(PlxSim_AddDevice(0x10B5, 0x2306, 1, static_cast<std::uint8_t>(b)), b);
    std::atomic<int> failures{0};
    std::atomic<bool> done{false};
    auto check = [&](bool ok) {
        if (!ok) failures.fetch_add(1);
    };
    auto drive = [&](int b) {
        DeviceObject object = opened(static_cast<std::uint16_t>(b));
        HostBuffer buffer = wanted(kWords * 4);
        check(PlxPci_PhysicalMemoryAllocate(&object, &buffer, 0) == kOk);
        check(PlxPci_PhysicalMemoryMap(&object, &buffer) == kOk);
        DmaProperties properties{{0x13, 0x60, 0}};
        check(PlxPci_DmaChannelOpen(&object, 0, &properties) == kOk);
        auto *words = reinterpret_cast<std::uint32_t *>(memory_of(buffer));
        for (int round = 0; round < kRounds; ++round) {
            DmaParameters p{};
            p.host_address = static_cast<std::uint32_t>(buffer.BusAddress);
            p.local_address = 0x08;
            p.byte_count = kWords * 4;
            p.flags = 2;
            check(PlxPci_DmaTransferBlock(&object, 0, &p, 2000) == kOk);
            // Each input transfer takes 64 words from the board's sequence, so round r starts at r
            // * 64: round 3 holds 192 to 255. A word taken by or for another board would shift
            // every later round.
            check(words[0] == static_cast<std::uint32_t>(round) * kWords && words[kWords - 1] == words[0] + kWords - 1);
            // The same block now goes to the output port, which adds 64 words a round to the count
            // checked at the end.
            p.local_address = 0x18;
            p.flags = 0;
            check(PlxPci_DmaTransferBlock(&object, 0, &p, 2000) == kOk);
            // The board is in the high half and the round in the low half: board 3 in round 5
            // writes 0x00030005. The reader can then judge any record it catches without knowing
            // which thread wrote it.
            std::uint32_t value = static_cast<std::uint32_t>(b << 16 | round);
            check(PlxPci_PciBarSpaceWrite(&object, 2, 0x40, &value, 4, 2, 0) == kOk);
            std::uint32_t back = 0;
            check(PlxPci_PciBarSpaceRead(&object, 2, 0x40, &back, 4, 2, 0) == kOk && back == value);
        }
        check(PlxPci_DmaChannelClose(&object, 0) == kOk);
        check(PlxPci_PhysicalMemoryUnmap(&object, &buffer) == kOk);
        check(PlxPci_PhysicalMemoryFree(&object, &buffer) == kOk);
        check(PlxPci_DeviceClose(&object) == kOk);
    };
    std::thread reader([&] {
        std::uint32_t last_count = 0;
        while (!done.load()) {
            const std::uint32_t count = PlxSim_CallCount("PlxPci_DmaTransferBlock");
            check(count >= last_count);  // counts only grow
            last_count = count;
            std::uint32_t written = 0;
            // The contents are checked only when a full four-byte record came back, so a look
            // taken before the first write is no failure.
            if (PlxSim_LastRecord("PlxPci_PciBarSpaceWrite", &written, sizeof written) == sizeof written) {
                check((written & 0xFFFF) < kRounds && (written >> 16) < kBoards);
            }
            std::uint64_t arguments[5] = {};
            if (PlxSim_LastArguments("PlxPci_PciBarSpaceWrite", arguments, 5) == 5) {
                // Every register write in this test uses bar 2, offset 0x40 and 4 bytes, so these
                // hold whichever board's call was the last.
                check(arguments[0] == 2 && arguments[1] == 0x40 && arguments[2] == 4);
            }
            // The growing count picks the board, so the interrupts move over the boards as work
            // goes on. This test registers no notification; the call is there to run alongside the
            // transfers.
            PlxSim_RaiseInterrupt(static_cast<int>(last_count % kBoards), 0x40);
            PlxSim_DevicesOpen();
        }
    });
    std::vector<std::thread> threads;
    for (int b = 0; b < kBoards; ++b) threads.emplace_back(drive, b);
    for (std::thread &thread : threads) thread.join();
    // Set only after the drivers have ended, so the reader runs beside all of their work. It must
    // come before the reader's join, which would otherwise wait for ever.
    done.store(true);
    reader.join();

    EXPECT_EQ(failures.load(), 0);
    // 12 boards * 200 rounds * 2 directions = 4800 transfers. The register reads are one a round,
    // 2400 in all.
    EXPECT_EQ(PlxSim_CallCount("PlxPci_DmaTransferBlock"), static_cast<std::uint32_t>(kBoards * kRounds * 2));
    EXPECT_EQ(PlxSim_CallCount("PlxPci_PciBarSpaceRead"), static_cast<std::uint32_t>(kBoards * kRounds));
    EXPECT_EQ(PlxSim_DevicesOpen(), 0u);
    for (int b = 0; b < kBoards; ++b) {
        // 200 rounds * 64 words = 12800 for each board. The register must still hold that board's
        // last value, with round 199 in the low half.
        EXPECT_EQ(PlxSim_OutputWritten(b), std::uint64_t{kRounds} * kWords) << b;
        EXPECT_EQ(PlxSim_ReadRegister(b, 0x40), static_cast<std::uint32_t>(b << 16 | (kRounds - 1))) << b;
    }
}

// Many boards streaming from their own threads, each with a notification
// of its own registered for the DMA channel's interrupt, and each thread
// registering and cancelling a second one as it goes: every stream's
// interrupts reach its own event, and none reaches an event after its
// registration was cancelled.
TEST_F(Concurrency, ManyBoardsStreamingWithNotifications) {
    constexpr int kBoards = 12;
    constexpr int kRounds = 2000;
    constexpr std::uint32_t kWords = 16;
    for (int b = 0; b < kBoards; ++b) ASSERT_EQ(PlxSim_AddDevice(0x10B5, 0x2306, 2, static_cast<std::uint8_t>(b)), b);
    std::atomic<int> failures{0};
    auto check = [&](bool ok) {
        if (!ok) failures.fetch_add(1);
    };
    // What one board's thread sets up and the checks after the joins still need: the events, the
    // registration left in place and the open object.
    struct Stream {
        DeviceObject object{};
        HostBuffer buffer{};
        void *event = nullptr, *second_event = nullptr;
        NotifyObject notify{}, second{};
    };
    // Sized before the threads start and never resized, so the references they take stay valid.
    // Each thread touches only its own element.
    std::vector<Stream> streams(kBoards);
    // Both descriptors are filled in before any thread starts and are shared by all of them. The
    // notifications are registered for 0x40 alone, while the enable call names 0x01 as well.
    InterruptDescriptor dma{};
    dma.sources = 0x40;
    InterruptDescriptor enables{};
    enables.sources = 0x01 | 0x40;
    auto drive = [&](int b) {
        Stream &s = streams[static_cast<std::size_t>(b)];
        s.object = opened(static_cast<std::uint16_t>(b));
        s.buffer = wanted(kWords * 4);
        check(PlxPci_PhysicalMemoryAllocate(&s.object, &s.buffer, 0) == kOk);
        check(PlxPci_PhysicalMemoryMap(&s.object, &s.buffer) == kOk);
        DmaProperties properties{{0x13, 0x60, 0}};
        check(PlxPci_DmaChannelOpen(&s.object, 0, &properties) == kOk);
        // Both events are auto-reset and start unsignalled. A successful wait uses the signal up,
        // and several interrupts between two waits leave just one signal, so the test asks whether
        // an event is set and not how often it was.
        s.event = CreateEventA(nullptr, 0, 0, nullptr);
        s.second_event = CreateEventA(nullptr, 0, 0, nullptr);
        s.notify.Event = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(s.event));
        s.second.Event = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(s.second_event));
        check(PlxPci_InterruptEnable(&s.object, &enables) == kOk);
        check(ZK_RegisterForNotification(&s.object, &dma, &s.notify) == kOk);
        DmaParameters p{};
        p.host_address = static_cast<std::uint32_t>(s.buffer.BusAddress);
        p.local_address = 0x08;
        p.byte_count = kWords * 4;
        p.flags = 2;
        for (int round = 0; round < kRounds; ++round) {
            // The second registration is made in rounds 0, 100, up to 1900 and cancelled in rounds
            // 50, 150, up to 1950. The last rounds therefore run without it, and any late delivery
            // to its event would remain visible.
            if (round % 100 == 0) check(ZK_RegisterForNotification(&s.object, &dma, &s.second) == kOk);
            check(PlxPci_DmaTransferBlock(&s.object, 0, &p, 2000) == kOk);
            if (round % 100 == 50) {
                check(ZK_CancelNotification(&s.object, &s.second) == kOk);
                // Takes a signal left from before the cancel, whether there is one or not. From
                // here on only a delivery made after the cancel could set the event, and the final
                // check would find it.
                WaitForSingleObject(s.second_event, 0);  // what came before the cancel
            }
            if (round % 7 == 0) WaitForSingleObject(s.event, 0);  // a look now and then
        }
        // The last look in the loop is in round 1995 and may have used up the signal. This
        // transfer sets the event again with nobody left to clear it, so the final wait must
        // succeed.
        check(PlxPci_DmaTransferBlock(&s.object, 0, &p, 2000) == kOk);  // the last one, after the last look
    };
    std::vector<std::thread> threads;
    for (int b = 0; b < kBoards; ++b) threads.emplace_back(drive, b);
    for (std::thread &thread : threads) thread.join();
    // The waits below use a timeout of 0 and would miss an interrupt that is still on its way, so
    // the deliveries have to be finished first.
    PlxSim_HoldDeliveries(1);  // everything handed over delivered
    PlxSim_HoldDeliveries(0);

    EXPECT_EQ(failures.load(), 0);
    for (int b = 0; b < kBoards; ++b) {
        Stream &s = streams[static_cast<std::size_t>(b)];
        EXPECT_EQ(WaitForSingleObject(s.event, 0), WAIT_OBJECT_0) << "board " << b << ": the last interrupt";
        EXPECT_EQ(WaitForSingleObject(s.second_event, 0), WAIT_TIMEOUT) << "board " << b << ": after its cancel";
        // The registration is cancelled and the object closed before the event handles are, so no
        // registration is left naming a closed event.
        EXPECT_EQ(ZK_CancelNotification(&s.object, &s.notify), kOk);
        EXPECT_EQ(PlxPci_DeviceClose(&s.object), kOk);
        EXPECT_NE(CloseHandle(s.event), 0);
        EXPECT_NE(CloseHandle(s.second_event), 0);
    }
    // 2000 rounds and the final transfer on each of 12 boards: 12 * 2001 = 24012.
    EXPECT_EQ(PlxSim_CallCount("PlxPci_DmaTransferBlock"), static_cast<std::uint32_t>(kBoards * (kRounds + 1)));
}
