// The simulated board behind BAR 2 and the simulated DMA engine, through
// the API operations and the control functions.
#include <cstdint>
#include <numeric>
#include <vector>

#include "sim_test.h"

namespace {

using namespace plxsim_test;

using Board = BoardTest;

// Each row is tried as a write and as a read, so both calls must refuse the same arguments. The
// first two rows are the ends of the register space: a word at 0xFC ends at 0x100, and offset
// 0x100 itself is refused. Each later row spoils one argument of a good row: the bar, the
// alignment, the offset, the size, the type or the flag.
TEST_F(Board, ServesOnlyAlignedFourByteAccessesOfBar2) {
    struct Case {
        std::uint8_t bar;
        std::uint32_t offset, bytes, type;
        std::uint8_t flag;
        PlxStatus expected;
    };
    for (const Case c : {Case{2, 0x00, 4, 2, 0, kOk}, Case{2, 0xFC, 4, 2, 0, kOk},
                         Case{0, 0x00, 4, 2, 0, PLXSIM_STATUS_INVALID_ARGUMENT},
                         Case{3, 0x00, 4, 2, 0, PLXSIM_STATUS_INVALID_ARGUMENT},
                         Case{2, 0x02, 4, 2, 0, PLXSIM_STATUS_INVALID_ARGUMENT},
                         Case{2, 0x100, 4, 2, 0, PLXSIM_STATUS_INVALID_ARGUMENT},
                         Case{2, 0x00, 2, 2, 0, PLXSIM_STATUS_INVALID_ARGUMENT},
                         Case{2, 0x00, 8, 2, 0, PLXSIM_STATUS_INVALID_ARGUMENT},
                         Case{2, 0x00, 4, 1, 0, PLXSIM_STATUS_INVALID_ARGUMENT},
                         Case{2, 0x00, 4, 2, 1, PLXSIM_STATUS_INVALID_ARGUMENT}}) {
        // Two words, so that the row asking for 8 bytes has real storage behind it whatever the
        // call does.
        std::uint32_t value[2] = {0x11111111, 0x22222222};
        EXPECT_EQ(PlxPci_PciBarSpaceWrite(&device, c.bar, c.offset, value, c.bytes, c.type, c.flag), c.expected)
            << int(c.bar) << " " << c.offset << " " << c.bytes << " " << c.type << " " << int(c.flag);
        EXPECT_EQ(PlxPci_PciBarSpaceRead(&device, c.bar, c.offset, value, c.bytes, c.type, c.flag), c.expected);
    }
    std::uint32_t value = 0;
    EXPECT_EQ(PlxPci_PciBarSpaceRead(&device, kBar, 0, nullptr, 4, kType, 0), PLXSIM_STATUS_INVALID_ARGUMENT);
    // An object opened on device 1 gets NO_DEVICE and one that was never opened gets NOT_OPEN, so
    // a caller can tell the two states apart.
    DeviceObject other = opened(1);
    EXPECT_EQ(PlxPci_PciBarSpaceRead(&other, kBar, 0, &value, 4, kType, 0), PLXSIM_STATUS_NO_DEVICE);
    DeviceObject closed{};
    EXPECT_EQ(PlxPci_PciBarSpaceRead(&closed, kBar, 0, &value, 4, kType, 0), PLXSIM_STATUS_NOT_OPEN);
}

TEST_F(Board, RegistersReadBackAndTheControlBitsAct) {
    std::uint32_t value = 0;
    ASSERT_EQ(write(0x40, 0xFEEDF00D), kOk);
    ASSERT_EQ(read(0x40, value), kOk);
    EXPECT_EQ(value, 0xFEEDF00D);
    EXPECT_EQ(PlxSim_ReadRegister(0, 0x40), 0xFEEDF00Du);

    // The clear bits empty their port and read back as 0.
    const std::uint32_t queued[] = {7, 8};
    // Two words are queued and one is read, so 8 is still waiting when the clear bit is written.
    // Without that leftover, the later read of 0 would not show that the queue was emptied.
    PlxSim_PushInput(0, queued, 2);
    ASSERT_EQ(read(0x08, value), kOk);  // InputData: the next word of the port
    EXPECT_EQ(value, 7u);
    // 0x8001 is the clear bit 0x8000 together with an ordinary bit. Only the clear bit acts and
    // drops out, which leaves 0x1 in the register.
    ASSERT_EQ(write(0x0C, 0x8001), kOk);
    EXPECT_EQ(PlxSim_ReadRegister(0, 0x0C), 0x1u);
    ASSERT_EQ(read(0x08, value), kOk);
    EXPECT_EQ(value, 0u);  // the queue went, and the sequence starts again
    ASSERT_EQ(write(0x18, 0xABCD), kOk);  // OutputData: a word for the port
    ASSERT_EQ(write(0x1C, 0x8000), kOk);
    std::uint32_t out[1];
    EXPECT_EQ(PlxSim_PopOutput(0, out, 1), 0u);

    // Initializing resets every register and both ports.
    ASSERT_EQ(write(0x18, 0xABCD), kOk);
    // Both ports hold something again before the write to 0x00, so finding them empty afterwards
    // is the work of that write.
    PlxSim_PushInput(0, queued, 2);
    // Unlike the write to 0x0C above, the low bits do not survive here: register 0x00 is itself
    // among those that must read 0. So is 0x40, which has held 0xFEEDF00D since the start of the
    // test.
    ASSERT_EQ(write(0x00, 0x800F), kOk);
    for (std::uint32_t offset = 0; offset < 0x100; offset += 4) ASSERT_EQ(PlxSim_ReadRegister(0, offset), 0u);
    EXPECT_EQ(PlxSim_PopOutput(0, out, 1), 0u);
    // The loop above also looked at 0x08, through the control function. The API read still gets 0,
    // the first value of the sequence, so that look took no word from the port.
    ASSERT_EQ(read(0x08, value), kOk);
    EXPECT_EQ(value, 0u);

    // The control functions have no side effect.
    PlxSim_WriteRegister(0, 0x00, 0x8000);
    // The same bit written through the API would have reset the board and read back as 0.
    EXPECT_EQ(PlxSim_ReadRegister(0, 0x00), 0x8000u);
    EXPECT_EQ(PlxSim_ReadRegister(0, 0x02), 0u);
    EXPECT_EQ(PlxSim_ReadRegister(7, 0x00), 0u);
    PlxSim_WriteRegister(7, 0x00, 1);  // an unknown device changes nothing
}

TEST_F(Board, InputDmaDeliversTheQueueThenTheSequence) {
    const std::uint32_t queued[] = {0xA, 0xB};
    PlxSim_PushInput(0, queued, 2);
    // 16 bytes are four words: the two queued ones, then 0 and 1 from the sequence. Byte offset 16
    // is word 4, so word 3 is the last one that must stay untouched.
    ASSERT_EQ(transfer(bus() + 16, 0x08, 16, 2), kOk);
    EXPECT_EQ(words()[3], 0u);  // nothing before the host address
    const std::uint32_t expected[] = {0xA, 0xB, 0, 1};
    EXPECT_EQ(std::memcmp(words() + 4, expected, sizeof expected), 0);
    // The sequence runs on from one transfer to the next: 0 and 1 are used up, so these two words
    // are 2 and 3.
    ASSERT_EQ(transfer(bus(), 0x08, 8, 2), kOk);
    EXPECT_EQ(words()[0], 2u);
    EXPECT_EQ(words()[1], 3u);
}

TEST_F(Board, OutputDmaCollectsEveryWordInOrder) {
    std::iota(words(), words() + 1024, 1000u);
    // The whole page goes out first, 1000 to 2023, then two words from byte offset 8, which are
    // words 2 and 3, or 1002 and 1003. The port holds 1026 words in all.
    ASSERT_EQ(transfer(bus(), 0x18, 0x1000, 0), kOk);
    ASSERT_EQ(transfer(bus() + 8, 0x18, 8, 0), kOk);
    std::vector<std::uint32_t> out(2000);
    ASSERT_EQ(PlxSim_PopOutput(0, out.data(), 10), 10u);
    EXPECT_EQ(out[9], 1009u);
    // Asking for more than is left returns what there is: 1026 - 10 = 1016. The first is 1010, so
    // index 1013 is 2023, the end of the page, and the second transfer follows it.
    ASSERT_EQ(PlxSim_PopOutput(0, out.data(), 2000), 1016u);
    EXPECT_EQ(out[0], 1010u);
    EXPECT_EQ(out[1013], 2023u);
    EXPECT_EQ(out[1014], 1002u);
    EXPECT_EQ(out[1015], 1003u);
}

TEST_F(Board, TransfersOutsideAMappedBufferOrOnAClosedChannelFailAndWriteNothing) {
    // A pattern that neither the queue nor the sequence would deliver here, so a word written by a
    // refused transfer shows up in the check after the loop.
    std::fill(words(), words() + 1024, 0x5A5A5A5Au);
    struct Case {
        std::uint32_t host, local, bytes, flags;
        std::uint8_t channel;
        PlxStatus expected;
    };
    // The buffer is 0x1000 bytes long, and the whole range must lie inside it: the row at bus() -
    // 4 fails although its second word would fit. Channel 1 exists but is closed, which gives
    // CHANNEL, while channel 2 does not exist and is an invalid argument.
    for (const Case c : {Case{bus(), 0x08, 0x1004, 2, 0, PLXSIM_STATUS_BAD_ADDRESS},  // one word past the end
                         Case{bus() + 0x1000, 0x08, 4, 2, 0, PLXSIM_STATUS_BAD_ADDRESS},
                         Case{bus() - 4, 0x08, 8, 2, 0, PLXSIM_STATUS_BAD_ADDRESS},
                         Case{0, 0x08, 4, 2, 0, PLXSIM_STATUS_BAD_ADDRESS},
                         Case{bus(), 0x18, 4, 2, 0, PLXSIM_STATUS_INVALID_ARGUMENT},  // input from the output port
                         Case{bus(), 0x08, 4, 0, 0, PLXSIM_STATUS_INVALID_ARGUMENT},  // output to the input port
                         Case{bus(), 0x08, 6, 2, 0, PLXSIM_STATUS_INVALID_ARGUMENT},
                         Case{bus(), 0x08, 4, 2, 1, PLXSIM_STATUS_CHANNEL},
                         Case{bus(), 0x08, 4, 2, 2, PLXSIM_STATUS_INVALID_ARGUMENT}}) {
        EXPECT_EQ(transfer(c.host, c.local, c.bytes, c.flags, c.channel), c.expected) << std::hex << c.host;
    }
    for (std::uint32_t i = 0; i < 1024; ++i) ASSERT_EQ(words()[i], 0x5A5A5A5Au);
    std::uint32_t out[1];
    EXPECT_EQ(PlxSim_PopOutput(0, out, 1), 0u);

    // An unmapped buffer is out of the engine's reach too.
    HostBuffer copy = buffer;
    // The bus address comes from the copy made before this call, so the check does not depend on
    // what the unmap leaves in the record.
    ASSERT_EQ(PlxPci_PhysicalMemoryUnmap(&device, &buffer), kOk);
    EXPECT_EQ(transfer(static_cast<std::uint32_t>(copy.BusAddress), 0x08, 4, 2), PLXSIM_STATUS_BAD_ADDRESS);
}

TEST_F(Board, ChannelsOpenOnceAndCloseOnce) {
    DmaProperties properties{{0x13, 0x60, 0}};
    // Channel 0 of this device is already open, so a second open is refused even with good
    // properties.
    EXPECT_EQ(PlxPci_DmaChannelOpen(&device, 0, &properties), PLXSIM_STATUS_CHANNEL);
    EXPECT_EQ(PlxPci_DmaChannelOpen(&device, 2, &properties), PLXSIM_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(PlxPci_DmaChannelOpen(&device, 1, nullptr), PLXSIM_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(PlxPci_DmaChannelOpen(&device, 1, &properties), kOk);
    EXPECT_EQ(PlxPci_DmaChannelClose(&device, 1), kOk);
    EXPECT_EQ(PlxPci_DmaChannelClose(&device, 1), PLXSIM_STATUS_CHANNEL);
    EXPECT_EQ(transfer(bus(), 0x08, 4, 2, 1), PLXSIM_STATUS_CHANNEL);
    // Channels are per device.
    PlxSim_AddDevice(0x10B5, 0x2306, 1, 2);
    DeviceObject second = opened(2);
    // Channel 0 is open on the first board but not on this one, so closing it fails and opening it
    // works.
    EXPECT_EQ(PlxPci_DmaChannelClose(&second, 0), PLXSIM_STATUS_CHANNEL);
    EXPECT_EQ(PlxPci_DmaChannelOpen(&second, 0, &properties), kOk);
}

}  // namespace

namespace {

using namespace plxsim_test;

// The sample sequence is written in whole vectors from an aligned word on:
// every start (the host offset, and the queued words before it) and every
// length around the vector and loop sizes gives the plain counter, and not
// one word past the block is written.
TEST_F(Board, TheSampleSequenceAtEveryAlignmentAndLength) {
    // Carried through all the cases, because nothing resets the sequence between them: the first
    // case takes 0, the next, of 7 words, takes 1 to 7. A word lost or made twice in one case
    // therefore fails the following one.
    std::uint32_t expected_next = 0;
    for (const std::uint32_t offset : {0u, 1u, 2u, 3u, 5u, 7u, 8u, 9u}) {
        for (const std::uint32_t queued : {0u, 1u, 3u}) {
            for (const std::uint32_t count : {1u, 7u, 8u, 9u, 31u, 32u, 33u, 40u, 100u, 257u, 1000u}) {
                SCOPED_TRACE(testing::Message() << "offset " << offset << ", queued " << queued << ", count " << count);
                // Keeps the guard word behind the block inside the 1024-word buffer; the largest
                // case needs 3 + 9 + 1000 + 1 = 1013. The test stands before the push and the
                // transfer, so a skipped case would leave the queue and the sequence as they were.
                if (queued + offset + count + 1 > 1024) continue;
                std::fill(words(), words() + 1024, 0xDEADBEEFu);
                // The counter stays below 40000 over the whole test, so queued words, sequence
                // words and the fill pattern cannot be mistaken for each other.
                const std::uint32_t pushed[3] = {0xA0000000u, 0xA0000001u, 0xA0000002u};
                PlxSim_PushInput(0, pushed, queued);
                ASSERT_EQ(transfer(bus() + offset * 4, 0x08, (queued + count) * 4, 2), kOk);
                const std::uint32_t *block = words() + offset;
                for (std::uint32_t i = 0; i < queued; ++i) ASSERT_EQ(block[i], pushed[i]);
                for (std::uint32_t i = 0; i < count; ++i) ASSERT_EQ(block[queued + i], expected_next + i) << i;
                expected_next += count;
                // At offset 0 the block starts the buffer, and there is no word in front of it to
                // look at.
                if (offset > 0) {
                    EXPECT_EQ(words()[offset - 1], 0xDEADBEEFu);
                }
                EXPECT_EQ(block[queued + count], 0xDEADBEEFu);
            }
        }
    }
}

}  // namespace
