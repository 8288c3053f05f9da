// Fault injection: which calls an armed fault ends, and that such a call
// does nothing but return the injected status.
#include <functional>
#include <utility>
#include <vector>

#include "sim_test.h"

namespace {

using namespace plxsim_test;

// Works on one simulated device at index 0, so a find at that index succeeds unless a fault ends
// it. Some tests call SetUp again between their cases, which gives each case an empty simulator
// with no faults armed and all call counts at zero.
class Faults : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        ASSERT_EQ(PlxSim_AddDevice(0x10B5, 0x2306, 1, 4), 0);
    }
    // Builds a new key for each call, so nothing a find did to its key can influence the next one.
    static PlxStatus find() {
        DeviceKey key = any_key();
        return PlxPci_DeviceFind(&key, 0);
    }
};

TEST_F(Faults, NthCountsFromTheArming) {
    struct Case {
        const char *what;
        std::uint32_t calls_before;  // made before the fault is armed
        // Counted from 1 at the arming; 0 stands for every call.
        std::uint32_t nth;
        std::vector<bool> fails;     // the calls after the arming
    };
    // In "second call after earlier calls", two finds succeed, the fault is armed with nth 2, and
    // of the next three finds only the middle one fails, the fourth overall. If nth counted from
    // the start of the case, its turn would already have passed and none would fail.
    const Case cases[] = {
        {"next call", 0, 1, {true, false, false}},
        {"next call after earlier calls", 3, 1, {true, false}},
        {"second call", 0, 2, {false, true, false}},
        {"second call after earlier calls", 2, 2, {false, true, false}},
        {"every call", 0, 0, {true, true, true, true}},
        {"every call after earlier calls", 2, 0, {true, true}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The every-call fault of one case would otherwise end the earlier calls of the next,
        // which have to succeed.
        SetUp();
        for (std::uint32_t i = 0; i < c.calls_before; ++i) ASSERT_EQ(find(), kOk);
        PlxSim_FailCall(kFind, c.nth, kInjected);
        for (std::size_t i = 0; i < c.fails.size(); ++i) {
            EXPECT_EQ(find(), c.fails[i] ? kInjected : kOk) << "call " << i + 1 << " after the arming";
        }
        // Failed calls are counted too.
        EXPECT_EQ(PlxSim_CallCount(kFind), c.calls_before + c.fails.size());
    }
}

TEST_F(Faults, EveryCallFailsUntilCleared) {
    // Both ways to disarm have the same signature, so one body covers them.
    for (void (*disarm)() : {PlxSim_ClearFaults, PlxSim_Reset}) {
        SetUp();
        PlxSim_FailCall(kFind, 0, kInjected);
        PlxSim_FailCall(kOpen, 0, kInjected);
        EXPECT_EQ(find(), kInjected);
        EXPECT_EQ(find(), kInjected);
        disarm();
        // A reset removes the devices as well, so the find below needs a new one; after
        // PlxSim_ClearFaults the first device is still there.
        if (disarm == PlxSim_Reset) PlxSim_AddDevice(0x10B5, 0x2306, 1, 4);
        EXPECT_EQ(find(), kOk);
        // The open fault has not fired yet at this point, so this shows that disarming also ends a
        // fault nobody has hit.
        DeviceObject object = opened(0);
        EXPECT_EQ(PlxPci_DeviceClose(&object), kOk);
    }
}

TEST_F(Faults, SeveralFaultsStayArmedSideBySide) {
    // Two faults on one operation count the same calls from their own arming, and the differing
    // statuses tell which of them fired: call 1 gives the first, call 3 the second, and calls 2
    // and 4 pass.
    PlxSim_FailCall(kFind, 1, kInjected);
    PlxSim_FailCall(kFind, 3, kInjected + 1);
    PlxSim_FailCall(kOpen, 2, kInjected + 2);
    EXPECT_EQ(find(), kInjected);
    EXPECT_EQ(find(), kOk);
    EXPECT_EQ(find(), kInjected + 1);
    EXPECT_EQ(find(), kOk);

    // Looked up only now, when both find faults are spent and cannot disturb it.
    DeviceKey key = found_key(0);
    DeviceObject first{};
    DeviceObject second{};
    EXPECT_EQ(PlxPci_DeviceOpen(&key, &first), kOk);
    EXPECT_EQ(PlxPci_DeviceOpen(&key, &second), kInjected + 2);
    EXPECT_EQ(PlxPci_DeviceOpen(&key, &second), kOk);
}

TEST_F(Faults, UnknownOperationsArmNothingAndCountNothing) {
    // A name has to match whole and in case: a missing last letter or lower case arms nothing.
    // With nth 0, a wrong match would make the find at the end fail.
    for (const char *name : {"PlxPci_Bogus", "PlxPci_DeviceFin", "plxpci_devicefind", ""}) {
        PlxSim_FailCall(name, 0, kInjected);
        EXPECT_EQ(PlxSim_CallCount(name), 0u) << name;
    }
    PlxSim_FailCall(nullptr, 0, kInjected);
    EXPECT_EQ(PlxSim_CallCount(nullptr), 0u);
    EXPECT_EQ(find(), kOk);
}

// The injected status comes before any check of the arguments.
TEST_F(Faults, InjectedStatusComesBeforeValidation) {
    // Null arguments make each call one that is refused even without a fault.
    const std::pair<const char *, std::function<PlxStatus()>> calls[] = {
        {kFind, [] { return PlxPci_DeviceFind(nullptr, 0); }},
        {kOpen, [] { return PlxPci_DeviceOpen(nullptr, nullptr); }},
        {kClose, [] { return PlxPci_DeviceClose(nullptr); }},
        {kAllocate, [] { return PlxPci_PhysicalMemoryAllocate(nullptr, nullptr, 0); }},
        {kMap, [] { return PlxPci_PhysicalMemoryMap(nullptr, nullptr); }},
        {kUnmap, [] { return PlxPci_PhysicalMemoryUnmap(nullptr, nullptr); }},
        {kFree, [] { return PlxPci_PhysicalMemoryFree(nullptr, nullptr); }},
    };
    for (const auto &[name, call] : calls) {
        // Only the first call is ended by the fault. The second, with the same arguments, gets as
        // far as their check and returns a refusal of its own, and both are counted.
        PlxSim_FailCall(name, 1, kInjected);
        EXPECT_EQ(call(), kInjected) << name;
        const PlxStatus refused = call();
        EXPECT_NE(refused, kOk) << name;
        EXPECT_NE(refused, kInjected) << name;
        EXPECT_EQ(PlxSim_CallCount(name), 2u) << name;
    }
}

// A call ended by a fault leaves every record and all of the simulator's
// state as it was; the same call made again then does its work.
TEST_F(Faults, AFailedCallDoesNothingElse) {
    // The initializers look up and open device 0, so a State can only be made once SetUp has added
    // it.
    struct State {
        DeviceKey any = any_key();
        DeviceKey key = found_key(0);
        DeviceObject object = opened(0);
        DeviceObject fresh{};
        HostBuffer to_allocate = wanted(4096);
        HostBuffer unmapped = wanted(4096);
        HostBuffer mapped = wanted(4096);
    };
    struct Case {
        const char *operation;
        std::function<PlxStatus(State &)> call;
    };
    // Every call here would succeed on a prepared State, so an injected status can only come from
    // the fault.
    const Case cases[] = {
        {kFind, [](State &s) { return PlxPci_DeviceFind(&s.any, 0); }},
        {kOpen, [](State &s) { return PlxPci_DeviceOpen(&s.key, &s.fresh); }},
        {kClose, [](State &s) { return PlxPci_DeviceClose(&s.object); }},
        {kAllocate, [](State &s) { return PlxPci_PhysicalMemoryAllocate(&s.object, &s.to_allocate, 1); }},
        {kMap, [](State &s) { return PlxPci_PhysicalMemoryMap(&s.object, &s.unmapped); }},
        {kUnmap, [](State &s) { return PlxPci_PhysicalMemoryUnmap(&s.object, &s.mapped); }},
        {kFree, [](State &s) { return PlxPci_PhysicalMemoryFree(&s.object, &s.mapped); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.operation);
        SetUp();
        State s;
        // Leaves one buffer allocated only and one mapped as well, while to_allocate stays a mere
        // request for the allocate case.
        ASSERT_EQ(PlxPci_PhysicalMemoryAllocate(&s.object, &s.unmapped, 0), kOk);
        ASSERT_EQ(PlxPci_PhysicalMemoryAllocate(&s.object, &s.mapped, 0), kOk);
        ASSERT_EQ(PlxPci_PhysicalMemoryMap(&s.object, &s.mapped), kOk);
        const State before = s;
        const std::uint32_t buffers = PlxSim_BuffersHeld();
        const std::uint32_t open = PlxSim_DevicesOpen();

        // Armed after the preparation, whose own opens, allocations and maps would otherwise use
        // the fault up.
        PlxSim_FailCall(c.operation, 1, kInjected);
        ASSERT_EQ(c.call(s), kInjected);
        EXPECT_TRUE(same_bytes(s.any, before.any));
        EXPECT_TRUE(same_bytes(s.object, before.object));
        EXPECT_TRUE(same_bytes(s.fresh, before.fresh));
        EXPECT_TRUE(same_bytes(s.to_allocate, before.to_allocate));
        EXPECT_TRUE(same_bytes(s.unmapped, before.unmapped));
        EXPECT_TRUE(same_bytes(s.mapped, before.mapped));
        EXPECT_EQ(PlxSim_BuffersHeld(), buffers);
        EXPECT_EQ(PlxSim_DevicesOpen(), open);

        // The fault was for one call and is spent; success here shows that the failed call
        // consumed nothing this one needs.
        EXPECT_EQ(c.call(s), kOk);
    }
}

}  // namespace
