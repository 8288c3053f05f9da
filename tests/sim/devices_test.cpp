// Devices: the find's filters, which device an open names, and the life of
// a device object.
#include <functional>
#include <vector>

#include "sim_test.h"

namespace {

using namespace plxsim_test;

// Used both for a device to add and for a filter to search with.
struct Identity {
    std::uint16_t vendor, sub_device;
    std::uint8_t bus, slot;
};

// A failed ASSERT in a helper ends only the helper, so the test that called it goes on with a
// device fewer.
void add(const Identity &d) { ASSERT_GE(PlxSim_AddDevice(d.vendor, d.sub_device, d.bus, d.slot), 0); }

void expect_identity(const DeviceKey &key, const Identity &d) {
    EXPECT_EQ(key.vendor_id, d.vendor);
    EXPECT_EQ(key.sub_device_id, d.sub_device);
    EXPECT_EQ(key.bus, d.bus);
    EXPECT_EQ(key.slot, d.slot);
}

using Devices = SimTest;

// The number given to the find counts the matching devices only: for vendor 0x10B5, which matches
// devices 0, 2 and 3, number 1 is device 2. A search past the last match must fail and leave the
// key as it was.
TEST_F(Devices, FindTakesTheNthDeviceThatTheKeySelects) {
    // The devices share values across fields, so each single-field filter that matches leaves out
    // some devices and keeps more than one.
    const Identity devices[] = {
        {0x10B5, 0x2306, 0x01, 0x04},
        {0x8086, 0x1533, 0x01, 0x05},
        {0x10B5, 0x3100, 0x02, 0x08},
        {0x10B5, 0x2306, 0x03, 0x04},
    };
    for (const Identity &d : devices) add(d);

    struct Case {
        const char *what;
        Identity filter;  // 0xFFFF and 0xFF: any
        std::vector<int> found;
    };
    const Case cases[] = {
        {"any device", {0xFFFF, 0xFFFF, 0xFF, 0xFF}, {0, 1, 2, 3}},
        {"vendor", {0x10B5, 0xFFFF, 0xFF, 0xFF}, {0, 2, 3}},
        {"sub-device", {0xFFFF, 0x2306, 0xFF, 0xFF}, {0, 3}},
        {"bus", {0xFFFF, 0xFFFF, 0x01, 0xFF}, {0, 1}},
        {"slot", {0xFFFF, 0xFFFF, 0xFF, 0x04}, {0, 3}},
        {"vendor and bus", {0x10B5, 0xFFFF, 0x02, 0xFF}, {2}},
        {"all four", {0x10B5, 0x2306, 0x03, 0x04}, {3}},
        {"unknown vendor", {0x1234, 0xFFFF, 0xFF, 0xFF}, {}},
        {"bus 0 is not any bus", {0xFFFF, 0xFFFF, 0x00, 0xFF}, {}},
        {"sub-device 0 is not any", {0xFFFF, 0x0000, 0xFF, 0xFF}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DeviceKey filter = any_key();
        filter.vendor_id = c.filter.vendor;
        filter.sub_device_id = c.filter.sub_device;
        filter.bus = c.filter.bus;
        filter.slot = c.filter.slot;
        for (std::size_t n = 0; n < c.found.size(); ++n) {
            // A fresh copy for every search, because a successful find writes the found identity
            // into the key. Using that key again would search for this one identity and no longer
            // for the filter.
            DeviceKey key = filter;
            ASSERT_EQ(PlxPci_DeviceFind(&key, static_cast<std::uint16_t>(n)), kOk) << "n " << n;
            expect_identity(key, devices[c.found[n]]);
        }
        // One past the last match. For a filter that matches nothing this is number 0, the first
        // search of the case.
        DeviceKey key = filter;
        EXPECT_EQ(PlxPci_DeviceFind(&key, static_cast<std::uint16_t>(c.found.size())), PLXSIM_STATUS_NO_DEVICE);
        EXPECT_TRUE(same_bytes(key, filter));
    }
}

TEST_F(Devices, AFoundKeyIsZeroButForTheIdentityAndTheApiBytes) {
    add({0x10B5, 0x2306, 0x01, 0x04});
    const DeviceKey key = found_key(0);
    // Must be at least as long as the longest field compared with it, or memcmp would read past
    // its end.
    const std::uint8_t zero[4] = {};
    EXPECT_EQ(std::memcmp(key.api_0, zero, sizeof key.api_0), 0);
    EXPECT_EQ(std::memcmp(key.api_6, zero, sizeof key.api_6), 0);
    EXPECT_EQ(std::memcmp(key.api_10, zero, sizeof key.api_10), 0);
}

TEST_F(Devices, NullRecordsAreInvalidArguments) {
    add({0x10B5, 0x2306, 0x01, 0x04});
    DeviceKey key = found_key(0);
    DeviceObject object{};
    EXPECT_EQ(PlxPci_DeviceFind(nullptr, 0), PLXSIM_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(PlxPci_DeviceOpen(nullptr, &object), PLXSIM_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(PlxPci_DeviceOpen(&key, nullptr), PLXSIM_STATUS_INVALID_ARGUMENT);
    // A refused open must not be counted as an open object.
    EXPECT_EQ(PlxSim_DevicesOpen(), 0u);
}

TEST_F(Devices, HoldsUpToTheirCapacity) {
    // The sub-device id is the index, so a found key shows which entry it came from.
    for (int i = 0; i < PLXSIM_MAX_DEVICES; ++i) {
        ASSERT_EQ(PlxSim_AddDevice(0x10B5, static_cast<std::uint16_t>(i), 1, 1), i);
    }
    // The list is full, and the refused device must not be in it: the last valid number still
    // finds the last device added, and the number after it finds nothing.
    EXPECT_EQ(PlxSim_AddDevice(0x10B5, 0xFFFE, 1, 1), -1);
    expect_identity(found_key(PLXSIM_MAX_DEVICES - 1), {0x10B5, PLXSIM_MAX_DEVICES - 1, 1, 1});
    DeviceKey key = any_key();
    EXPECT_EQ(PlxPci_DeviceFind(&key, PLXSIM_MAX_DEVICES), PLXSIM_STATUS_NO_DEVICE);
}

// Which device an object was opened on shows in the buffers it reaches: a
// buffer belongs to the device it was allocated through.
bool same_device(DeviceObject &a, DeviceObject &b) {
    HostBuffer buffer = wanted(4096);
    EXPECT_EQ(PlxPci_PhysicalMemoryAllocate(&a, &buffer, 0), kOk);
    // The map succeeds only if b is open on the device that a allocated the buffer through. The
    // buffer is then freed through a, its owner, whichever way the map went, so no call leaves one
    // behind.
    const bool same = PlxPci_PhysicalMemoryMap(&b, &buffer) == kOk;
    EXPECT_EQ(PlxPci_PhysicalMemoryFree(&a, &buffer), kOk);
    return same;
}

TEST_F(Devices, OpenTakesTheDeviceThatWasFound) {
    // Two devices that look alike: the key tells them apart.
    add({0x10B5, 0x2306, 0x01, 0x04});
    add({0x10B5, 0x2306, 0x01, 0x04});
    // The two keys agree in vendor, sub-device, bus and slot, so the open has to go by what the
    // find recorded beyond these. The third object is the counter-check: same_device must also be
    // able to say yes.
    DeviceObject first = opened(0);
    DeviceObject second = opened(1);
    DeviceObject first_again = opened(0);
    EXPECT_FALSE(same_device(first, second));
    EXPECT_TRUE(same_device(first, first_again));
}

// Keys that outlive a reset carry a device number that no longer fits. Number 0 now names a device
// of another identity and number 2 names none, so both opens must go by the identity and end at
// the board, now device 1.
TEST_F(Devices, OpenFallsBackToTheFirstDeviceOfTheKeysIdentity) {
    const Identity board{0x10B5, 0x3100, 0x02, 0x08};
    const Identity other{0x8086, 0x1533, 0x01, 0x05};
    // Three equal boards, so that a key with number 2 can be found before the list shrinks to two
    // devices.
    for (int i = 0; i < 3; ++i) add(board);
    DeviceKey number_0 = found_key(0);
    DeviceKey number_2 = found_key(2);

    // Now device 0 is another one, and there is no device 2.
    PlxSim_Reset();
    // The other device is added first to take number 0, which moves the board to number 1.
    add(other);
    add(board);
    DeviceObject the_board = opened(1);
    DeviceObject the_other = opened(0);
    for (DeviceKey *key : {&number_0, &number_2}) {
        DeviceObject object{};
        ASSERT_EQ(PlxPci_DeviceOpen(key, &object), kOk);
        EXPECT_TRUE(same_device(object, the_board));
        EXPECT_FALSE(same_device(object, the_other));
    }

    // With slot 9 no device has this identity, so the fallback finds nothing either. The second
    // key was never filled in by a find, and its "any" values must not select a device when it is
    // opened.
    DeviceKey unknown = number_0;
    unknown.slot = 9;
    DeviceKey never_found = any_key();
    for (DeviceKey *key : {&unknown, &never_found}) {
        DeviceObject object{};
        EXPECT_EQ(PlxPci_DeviceOpen(key, &object), PLXSIM_STATUS_NO_DEVICE);
    }
}

TEST_F(Devices, AnOpenObjectIsNotOpenedAgain) {
    add({0x10B5, 0x2306, 0x01, 0x04});
    DeviceKey key = found_key(0);
    DeviceObject object = opened(0);
    // The refused open must leave the object's bytes alone, or the handle of the open device would
    // be lost and the close below would fail.
    const DeviceObject before = object;
    EXPECT_EQ(PlxPci_DeviceOpen(&key, &object), PLXSIM_STATUS_IN_USE);
    EXPECT_TRUE(same_bytes(object, before));
    EXPECT_EQ(PlxSim_DevicesOpen(), 1u);

    DeviceObject another = opened(0);  // more objects on one device are fine
    EXPECT_EQ(PlxSim_DevicesOpen(), 2u);
    EXPECT_EQ(PlxPci_DeviceClose(&object), kOk);
    EXPECT_EQ(PlxPci_DeviceClose(&another), kOk);
    EXPECT_EQ(PlxSim_DevicesOpen(), 0u);
}

TEST_F(Devices, CloseClearsTheObjectForAnotherOpen) {
    add({0x10B5, 0x2306, 0x01, 0x04});
    DeviceObject object = opened(0);
    ASSERT_EQ(PlxPci_DeviceClose(&object), kOk);
    // A closed object equals a zeroed one, and that is why the same variable can be opened again
    // here while an open one is refused as in use.
    EXPECT_TRUE(same_bytes(object, DeviceObject{}));
    DeviceKey key = found_key(0);
    EXPECT_EQ(PlxPci_DeviceOpen(&key, &object), kOk);
    EXPECT_EQ(PlxSim_DevicesOpen(), 1u);
}

// A registration belongs to the object it was made through, not to the device. While first is
// open, its record cannot be registered through second, although both are on device 0. Closing
// first drops the count from 2 to 1 and frees the record without a cancel, so second can take it
// over; closing second then ends both of its own.
TEST_F(Devices, ClosingAnObjectEndsTheRegistrationsMadeThroughIt) {
    add({0x10B5, 0x2306, 0x01, 0x04});
    DeviceObject first = opened(0), second = opened(0);
    InterruptDescriptor local{};
    local.sources = plx::kIrqLocal;
    NotifyObject a{}, b{};
    ASSERT_EQ(ZK_RegisterForNotification(&first, &local, &a), kOk);
    ASSERT_EQ(ZK_RegisterForNotification(&second, &local, &b), kOk);
    EXPECT_EQ(ZK_RegisterForNotification(&second, &local, &a), PLXSIM_STATUS_IN_USE);
    EXPECT_EQ(PlxSim_Notifications(0), 2u);

    ASSERT_EQ(PlxPci_DeviceClose(&first), kOk);
    EXPECT_EQ(PlxSim_Notifications(0), 1u);  // only the other object's is left
    EXPECT_EQ(ZK_RegisterForNotification(&second, &local, &a), kOk);
    ASSERT_EQ(PlxPci_DeviceClose(&second), kOk);
    EXPECT_EQ(PlxSim_Notifications(0), 0u);
}

// A copy of an object open on device 0 (itself left open) with the 32-bit
// field at byte `at` of its handle (the id's low half at 8, the device at
// 16, the open-table entry at 20) set to `value`.
DeviceObject forged(std::size_t at, std::uint32_t value) {
    // A second device, so that a handle changed to name device 1 points to one that exists and is
    // refused for not matching, not for being out of range.
    PlxSim_AddDevice(0x10B5, 0x2306, 0x01, 0x05);
    // Static, because the object stays open after the function returns and its storage has to last
    // as long.
    static DeviceObject live;
    live = opened(0);
    DeviceObject copy = live;
    std::memcpy(copy.opaque + at, &value, sizeof value);
    // The id takes eight bytes, 8 to 15. Clearing the high half makes the whole id equal to value,
    // so forged(8, 0) really has id 0 and not a remainder of the live one.
    if (at == 8) std::memset(copy.opaque + 12, 0, 4);
    return copy;
}

TEST_F(Devices, CloseRefusesObjectsThatAreNotOpen) {
    // The object comes from a function because it has to be made after the set-up in the loop, not
    // while the table is being built.
    struct Case {
        const char *what;
        std::function<DeviceObject()> make;
    };
    const Case cases[] = {
        {"never opened", [] { return DeviceObject{}; }},
        {"garbage", [] {
             DeviceObject object;
             std::memset(&object, 0x5A, sizeof object);
             return object;
         }},
        {"closed", [] {
             DeviceObject object = opened(0);
             DeviceObject copy = object;
             EXPECT_EQ(PlxPci_DeviceClose(&object), kOk);
             return copy;  // still holds the handle it had
         }},
        {"stale after a reset", [] {
             DeviceObject object = opened(0);
             // The object is not closed before the reset, and an equal device takes number 0
             // again, so its handle names a place that exists but no longer an open object.
             PlxSim_Reset();
             add({0x10B5, 0x2306, 0x01, 0x04});
             return object;
         }},
        // A live object's bytes with one field of its handle changed: the
        // handle names another device, another entry of the open table, an
        // id that entry does not hold, or places past the tables' ends.
        {"forged: another device", [] { return forged(16, 1); }},
        {"forged: device past the list", [] { return forged(16, 300); }},
        {"forged: another entry", [] { return forged(20, 1); }},
        {"forged: entry past the table", [] { return forged(20, 0xFFFFFFFF); }},
        {"forged: another id", [] { return forged(8, 0xFFFFFF00); }},
        {"forged: id 0", [] { return forged(8, 0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The fixture's set-up is run again for each row, because rows leave objects open and
        // devices added that the next one must not see.
        SetUp();
        add({0x10B5, 0x2306, 0x01, 0x04});
        DeviceObject object = c.make();
        // Counted after the object is made, since the forged rows leave their live object open. If
        // the close wrongly took a forged handle for the live one, the count would drop.
        const std::uint32_t open = PlxSim_DevicesOpen();
        EXPECT_EQ(PlxPci_DeviceClose(&object), PLXSIM_STATUS_NOT_OPEN);
        EXPECT_EQ(PlxSim_DevicesOpen(), open);
    }
    // Close reports null as not open, while find and open call a null record an invalid argument.
    EXPECT_EQ(PlxPci_DeviceClose(nullptr), PLXSIM_STATUS_NOT_OPEN);
}

// The device after the reset looks the same and is again opened first, so the old handle may name
// the same device and table entry as the new one. The stale close must still be refused, and the
// fresh close succeeding shows that it did not close the new object in its place.
TEST_F(Devices, HandlesAreNotReusedAfterAReset) {
    add({0x10B5, 0x2306, 0x01, 0x04});
    DeviceObject stale = opened(0);
    PlxSim_Reset();
    add({0x10B5, 0x2306, 0x01, 0x04});
    DeviceObject fresh = opened(0);
    EXPECT_EQ(PlxPci_DeviceClose(&stale), PLXSIM_STATUS_NOT_OPEN);
    EXPECT_EQ(PlxPci_DeviceClose(&fresh), kOk);
}

}  // namespace
