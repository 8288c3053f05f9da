// Interrupt delivery at the moments a test cannot reach by timing: the
// enables changed between a raise and its delivery (deliveries held until
// released), and a cancel that comes after its object's event was closed.
#include <cstdint>

#include "sim_test.h"
#include "talvex_events.h"

namespace {

using namespace plxsim_test;

constexpr std::uint8_t kGeneral = 0x01;
constexpr std::uint8_t kLocal = 0x04;
constexpr std::uint8_t kDma0 = 0x40;

// Board 0 open (BoardTest) with an event registered for its local
// interrupt, and the local input and general enable on.
class Delivery : public BoardTest {
protected:
    void SetUp() override {
        BoardTest::SetUp();
        event = CreateEventA(nullptr, 0, 0, nullptr);
        ASSERT_NE(event, nullptr);
        notify.Event = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(event));
        ASSERT_EQ(enable(kGeneral | kLocal), kOk);
        InterruptDescriptor local{};
        local.sources = kLocal;
        ASSERT_EQ(ZK_RegisterForNotification(&device, &local, &notify), kOk);
    }
    void TearDown() override {
        PlxSim_HoldDeliveries(0);
        EXPECT_EQ(ZK_CancelNotification(&device, &notify), kOk);
        EXPECT_NE(CloseHandle(event), 0);
        BoardTest::TearDown();
    }
    PlxStatus enable(std::uint8_t sources) {
        InterruptDescriptor d{};
        d.sources = sources;
        return PlxPci_InterruptEnable(&device, &d);
    }
    PlxStatus disable(std::uint8_t sources) {
        InterruptDescriptor d{};
        d.sources = sources;
        return PlxPci_InterruptDisable(&device, &d);
    }
    bool signalled() const { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

    void *event = nullptr;
    NotifyObject notify{};
};

TEST_F(Delivery, AHeldInterruptIsDeliveredWhenTheHoldEnds) {
    PlxSim_HoldDeliveries(1);
    PlxSim_RaiseInterrupt(0, kLocal);
    EXPECT_EQ(WaitForSingleObject(event, 100), WAIT_TIMEOUT);  // held
    PlxSim_HoldDeliveries(0);
    EXPECT_TRUE(signalled());  // delivered before the release returned
    // Not held any more: a raise is delivered as it comes.
    PlxSim_RaiseInterrupt(0, kLocal);
    EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
}

// The enables at the delivery decide: switched off between the raise and
// the delivery, the interrupt is dropped, and switching them on again does
// not bring it back; switched off and on again before the delivery, it is
// delivered.
TEST_F(Delivery, TheEnablesAtTheDeliveryDecide) {
    struct Case {
        const char *what;
        std::uint8_t withdrawn;  // switched off after the raise
        bool restored;           // and on again before the delivery
        bool delivered;
    };
    const Case cases[] = {
        {"general enable withdrawn", kGeneral, false, false},
        {"local input withdrawn", kLocal, false, false},
        {"general enable withdrawn and restored", kGeneral, true, true},
        {"nothing withdrawn", 0, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PlxSim_HoldDeliveries(1);
        PlxSim_RaiseInterrupt(0, kLocal);
        if (c.withdrawn != 0) {
            ASSERT_EQ(disable(c.withdrawn), kOk);
        }
        if (c.restored) {
            ASSERT_EQ(enable(c.withdrawn), kOk);
        }
        PlxSim_HoldDeliveries(0);
        EXPECT_EQ(signalled(), c.delivered);
        if (!c.restored && c.withdrawn != 0) {
            ASSERT_EQ(enable(c.withdrawn), kOk);
            PlxSim_HoldDeliveries(1);  // a release delivers whatever still waits
            PlxSim_HoldDeliveries(0);
            EXPECT_FALSE(signalled()) << "the dropped interrupt came back";
        }
        EXPECT_EQ(PlxSim_InterruptEnables(0), kGeneral | kLocal);
    }
}

// A registration made after a held raise is not signalled for it, and one
// cancelled meanwhile is not either.
TEST_F(Delivery, ARegistrationMadeOrCancelledWhileHeldIsNotSignalled) {
    void *later_event = CreateEventA(nullptr, 0, 0, nullptr);
    ASSERT_NE(later_event, nullptr);
    NotifyObject later{};
    later.Event = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(later_event));
    InterruptDescriptor local{};
    local.sources = kLocal;

    PlxSim_HoldDeliveries(1);
    PlxSim_RaiseInterrupt(0, kLocal);
    ASSERT_EQ(ZK_RegisterForNotification(&device, &local, &later), kOk);
    ASSERT_EQ(ZK_CancelNotification(&device, &notify), kOk);
    PlxSim_HoldDeliveries(0);
    EXPECT_FALSE(signalled());
    EXPECT_EQ(WaitForSingleObject(later_event, 0), WAIT_TIMEOUT);

    ASSERT_EQ(ZK_CancelNotification(&device, &later), kOk);
    EXPECT_NE(CloseHandle(later_event), 0);
    ASSERT_EQ(ZK_RegisterForNotification(&device, &local, &notify), kOk);  // for TearDown's cancel
}

// A calibration ends on time while deliveries are held; its interrupt
// waits for the release.
TEST_F(Delivery, ACalibrationEndsWhileHeldAndItsInterruptWaits) {
    PlxSim_SetAutocal(0, 1, 1, 1);
    ASSERT_EQ(write(0x04, 1), kOk);       // field 0 of InterruptControl: the calibration's source
    PlxSim_HoldDeliveries(1);
    ASSERT_EQ(write(0x00, 1u << 13), kOk);  // AutocalStart
    std::uint32_t control = 0;
    for (int i = 0; i < 500 && (control & (1u << 14)) == 0; ++i) {
        EXPECT_EQ(WaitForSingleObject(event, 10), WAIT_TIMEOUT);
        ASSERT_EQ(read(0x00, control), kOk);
    }
    EXPECT_EQ(control & 0x6000u, 0x4000u);  // ended: the result bit set, the start bit clear
    EXPECT_FALSE(signalled());
    PlxSim_HoldDeliveries(0);
    EXPECT_TRUE(signalled());
}

// A reset ends the hold, and its count of cancels after a close.
TEST_F(Delivery, AResetEndsTheHoldAndTheCount) {
    void *closed = CreateEventA(nullptr, 0, 0, nullptr);
    ASSERT_NE(closed, nullptr);
    ASSERT_NE(CloseHandle(closed), 0);
    NotifyObject never_registered{};
    never_registered.Event = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(closed));
    ASSERT_EQ(ZK_CancelNotification(&device, &never_registered), kOk);
    EXPECT_EQ(PlxSim_ClosedEventCancels(0), 1u);

    PlxSim_HoldDeliveries(1);
    PlxSim_Reset();
    PlxSim_AddDevice(0x10B5, 0x2306, 1, 0);
    device = opened(0);
    ASSERT_EQ(enable(kGeneral | kLocal), kOk);
    InterruptDescriptor local{};
    local.sources = kLocal;
    ASSERT_EQ(ZK_RegisterForNotification(&device, &local, &notify), kOk);
    EXPECT_EQ(PlxSim_ClosedEventCancels(0), 0u);
    PlxSim_RaiseInterrupt(0, kLocal);
    EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
}

// The API's rule is that a NotifyObject's event stays open until its cancel
// has returned; a cancel that comes after the close is counted.
TEST_F(Delivery, CancelsAfterTheirEventWasClosedAreCounted) {
    EXPECT_EQ(PlxSim_ClosedEventCancels(0), 0u);
    // Cancelled first, closed after: the rule kept.
    void *own = CreateEventA(nullptr, 0, 0, nullptr);
    ASSERT_NE(own, nullptr);
    NotifyObject object{};
    object.Event = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(own));
    InterruptDescriptor dma{};
    dma.sources = kDma0;
    ASSERT_EQ(ZK_RegisterForNotification(&device, &dma, &object), kOk);
    ASSERT_EQ(ZK_CancelNotification(&device, &object), kOk);
    EXPECT_EQ(PlxSim_ClosedEventCancels(0), 0u);
    // Closed first: counted, and the cancel still ends the registration.
    ASSERT_EQ(ZK_RegisterForNotification(&device, &dma, &object), kOk);
    ASSERT_NE(CloseHandle(own), 0);
    ASSERT_EQ(ZK_CancelNotification(&device, &object), kOk);
    EXPECT_EQ(PlxSim_ClosedEventCancels(0), 1u);
    EXPECT_EQ(PlxSim_Notifications(0), 1u);  // the fixture's own registration alone
    EXPECT_EQ(PlxSim_ClosedEventCancels(1), 0u);  // another device's count

    // The look at an open event leaves its signal where it was.
    PlxSim_RaiseInterrupt(0, kLocal);
    ASSERT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
    PlxSim_RaiseInterrupt(0, kLocal);
    PlxSim_HoldDeliveries(1);  // the release returns once the raise is delivered
    PlxSim_HoldDeliveries(0);
    ASSERT_EQ(ZK_CancelNotification(&device, &notify), kOk);
    EXPECT_TRUE(signalled());
    EXPECT_EQ(PlxSim_ClosedEventCancels(0), 1u);
    InterruptDescriptor local{};
    local.sources = kLocal;
    ASSERT_EQ(ZK_RegisterForNotification(&device, &local, &notify), kOk);  // for TearDown's cancel
}

}  // namespace
