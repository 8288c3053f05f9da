// PlxSim_LastRecord: the record each operation was given, as it was when
// the call began.
#include <algorithm>
#include <array>
#include <functional>

#include "sim_test.h"

namespace {

using namespace plxsim_test;

// Checks the records kept for finds, opens, buffer calls and register accesses, including calls
// that fail or get a null record. SetUp adds one device, which the tests use as device 0, and
// `last` fetches a whole record for a bytewise comparison. The expected bytes come from a fresh
// key or a copy taken ahead of the call wherever the call may change its argument.
class Records : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        ASSERT_EQ(PlxSim_AddDevice(0x10B5, 0x2306, 1, 4), 0);
    }
    template <typename Record>
    static Record last(const char *operation) {
        // The 0xA5 fill makes bytes that were never copied show up in the callers' comparisons.
        // EXPECT is used because GoogleTest's ASSERT macros cannot stand in a function that
        // returns a value.
        Record record;
        std::memset(&record, 0xA5, sizeof record);
        EXPECT_EQ(PlxSim_LastRecord(operation, &record, sizeof record), sizeof record) << operation;
        return record;
    }
};

TEST_F(Records, FindKeepsTheKeyItWasGivenNotTheFilledOne) {
    DeviceKey key = any_key();
    ASSERT_EQ(PlxPci_DeviceFind(&key, 0), kOk);
    // Without a change to the key here, a record taken on exit would equal one taken on entry, and
    // the next check would prove nothing.
    ASSERT_FALSE(same_bytes(key, any_key()));
    EXPECT_TRUE(same_bytes(last<DeviceKey>(kFind), any_key()));
}

TEST_F(Records, EachOperationKeepsItsRecordAsOnEntry) {
    DeviceObject object = opened(0);
    HostBuffer buffer = wanted(0x3000);
    buffer.Reserved = 0x600DF00D;
    DeviceKey key = found_key(0);
    key.api_0[0] = 0x42;  // bytes the open does not look at are kept as well
    DeviceObject other{};

    struct Case {
        const char *operation;
        std::function<PlxStatus()> call;
    };
    // The order matters: the four buffer calls take one buffer through its life, and the lambdas
    // capture by reference, so each sees what the previous call left in it. The open fills
    // `other`, leaving `object` as the handle for the buffer calls.
    const Case cases[] = {
        {kOpen, [&] { return PlxPci_DeviceOpen(&key, &other); }},
        {kAllocate, [&] { return PlxPci_PhysicalMemoryAllocate(&object, &buffer, 1); }},
        {kMap, [&] { return PlxPci_PhysicalMemoryMap(&object, &buffer); }},
        {kUnmap, [&] { return PlxPci_PhysicalMemoryUnmap(&object, &buffer); }},
        {kFree, [&] { return PlxPci_PhysicalMemoryFree(&object, &buffer); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.operation);
        // Copied afresh on each pass, since an earlier call may have changed the key or the
        // buffer.
        const DeviceKey key_before = key;
        const HostBuffer buffer_before = buffer;
        ASSERT_EQ(c.call(), kOk);
        if (std::strcmp(c.operation, kOpen) == 0) {
            EXPECT_TRUE(same_bytes(last<DeviceKey>(c.operation), key_before));
        } else {
            EXPECT_TRUE(same_bytes(last<HostBuffer>(c.operation), buffer_before));
        }
    }
}

TEST_F(Records, FailedCallsAreRecordedAndNullRecordsAreNot) {
    DeviceKey key = any_key();
    key.bus = 7;
    PlxSim_FailCall(kFind, 1, kInjected);
    ASSERT_EQ(PlxPci_DeviceFind(&key, 0), kInjected);
    EXPECT_TRUE(same_bytes(last<DeviceKey>(kFind), key));

    EXPECT_EQ(PlxPci_DeviceFind(nullptr, 0), PLXSIM_STATUS_INVALID_ARGUMENT);
    // The null call leaves the failed call's record in place, yet it still counts: one injected
    // failure plus one null call makes 2.
    EXPECT_TRUE(same_bytes(last<DeviceKey>(kFind), key));
    EXPECT_EQ(PlxSim_CallCount(kFind), 2u);
}

TEST_F(Records, CopiesAtMostTheRoomGiven) {
    DeviceKey key = any_key();
    key.bus = 1;
    ASSERT_EQ(PlxPci_DeviceFind(&key, 0), kOk);
    // The reference comes from the record, because the find may have filled in `key` by now.
    const DeviceKey given = last<DeviceKey>(kFind);
    // A room of 5 must copy 5 bytes and leave bytes 5 to 99 at 0xA5; a room of 100 must stop at
    // the key's size.
    for (const std::size_t room : {std::size_t{0}, std::size_t{5}, sizeof(DeviceKey), std::size_t{100}}) {
        std::array<unsigned char, 100> out;
        out.fill(0xA5);
        const std::size_t copied = PlxSim_LastRecord(kFind, out.data(), room);
        EXPECT_EQ(copied, std::min(room, sizeof(DeviceKey))) << room;
        EXPECT_EQ(std::memcmp(out.data(), &given, copied), 0) << room;
        for (std::size_t i = copied; i < out.size(); ++i) ASSERT_EQ(out[i], 0xA5) << room << " byte " << i;
    }
}

TEST_F(Records, NothingToCopy) {
    DeviceKey key = any_key();
    ASSERT_EQ(PlxPci_DeviceFind(&key, 0), kOk);
    DeviceObject object = opened(0);
    ASSERT_EQ(PlxPci_DeviceClose(&object), kOk);
    unsigned char out[64];

    // A find record exists at this point, so the 0 comes from the null destination alone.
    EXPECT_EQ(PlxSim_LastRecord(kFind, nullptr, sizeof out), 0u);
    EXPECT_EQ(PlxSim_LastRecord(kClose, out, sizeof out), 0u);                 // takes no record
    EXPECT_EQ(PlxSim_LastRecord(kTransfer, out, sizeof out), 0u);  // never called
    EXPECT_EQ(PlxSim_LastRecord("PlxPci_Bogus", out, sizeof out), 0u);
    EXPECT_EQ(PlxSim_LastRecord(nullptr, out, sizeof out), 0u);
    PlxSim_Reset();
    EXPECT_EQ(PlxSim_LastRecord(kFind, out, sizeof out), 0u);
    EXPECT_EQ(PlxSim_LastRecord(kOpen, out, sizeof out), 0u);
    EXPECT_EQ(PlxSim_CallCount(kFind), 0u);
}

}  // namespace

namespace {

using namespace plxsim_test;

// The record of a register access is the 4-byte buffer of the one access
// the board serves, whatever byte count the call claims: a refused access
// with a larger count reads nothing past those 4 bytes.
TEST_F(Records, ARegisterAccessKeepsAtMostFourBytesOfItsBuffer) {
    DeviceObject object = opened(0);
    struct Case {
        std::uint32_t byte_count;
        std::size_t kept;
        PlxStatus expected;
    };
    // The kept size is the smaller of the claimed count and 4, whether or not the access succeeds:
    // 2 keeps 2, 8 keeps 4.
    for (const Case c : {Case{4, 4, kOk}, Case{2, 2, PLXSIM_STATUS_INVALID_ARGUMENT}, Case{0, 0, PLXSIM_STATUS_INVALID_ARGUMENT},
                         Case{8, 4, PLXSIM_STATUS_INVALID_ARGUMENT}, Case{0xFFFFFFFF, 4, PLXSIM_STATUS_INVALID_ARGUMENT}}) {
        SCOPED_TRACE(c.byte_count);
        // Clears the previous case's record so that it cannot pass for this one's; the device then
        // has to be added and opened again.
        PlxSim_Reset();
        ASSERT_EQ(PlxSim_AddDevice(0x10B5, 0x2306, 1, 4), 0);
        object = opened(0);
        std::uint32_t value = 0x11223344;  // the buffer: exactly 4 bytes
        ASSERT_EQ(PlxPci_PciBarSpaceWrite(&object, 2, 0x40, &value, c.byte_count, 2, 0), c.expected);
        // Twice the size of the buffer, so a record longer than 4 bytes would show in the returned
        // size instead of being cut to the room.
        unsigned char out[8];
        std::memset(out, 0xA5, sizeof out);
        EXPECT_EQ(PlxSim_LastRecord(kWrite, out, sizeof out), c.kept);
        EXPECT_EQ(std::memcmp(out, &value, c.kept), 0);
    }
}

}  // namespace
