// The event layer that stands in for the kernel's events off Windows.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "talvex_events.h"

namespace {

// The three zeros and nulls around the second and third arguments ask for an auto-reset event that
// starts unsignalled. Zero timeouts turn the waits into polls, so a wrong state fails here and
// does not hang.
TEST(Events, AutoResetEventsStartUnsignalledAndResetOnAWait) {
    void *event = CreateEventA(nullptr, 0, 0, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_NE(SetEvent(event), 0);
    EXPECT_NE(SetEvent(event), 0);  // signalling twice is still one signal
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    // The first successful wait consumed the signal, and the second SetEvent left no extra one
    // behind.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_NE(CloseHandle(event), 0);
}

TEST(Events, ManualResetAndInitialStateAreHonoured) {
    void *event = CreateEventA(nullptr, 1, 1, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);  // stays signalled
    EXPECT_NE(CloseHandle(event), 0);
    // A manual-reset event signalled from another thread wakes every waiter.
    void *manual = CreateEventA(nullptr, 1, 0, nullptr);
    ASSERT_NE(manual, nullptr);
    // Both start at 1, which is not WAIT_OBJECT_0, so a thread that stored no result fails the
    // check.
    std::uint32_t waited[2] = {1, 1};
    std::thread first([&] { waited[0] = WaitForSingleObject(manual, INFINITE); });
    std::thread second([&] { waited[1] = WaitForSingleObject(manual, INFINITE); });
    // This may run before either thread waits. The event stays signalled, so both orders pass.
    EXPECT_NE(SetEvent(manual), 0);
    first.join();
    second.join();
    EXPECT_EQ(waited[0], WAIT_OBJECT_0);
    EXPECT_EQ(waited[1], WAIT_OBJECT_0);
    EXPECT_NE(CloseHandle(manual), 0);
}

TEST(Events, ASignalFromAnotherThreadWakesTheWaiter) {
    void *event = CreateEventA(nullptr, 0, 0, nullptr);
    ASSERT_NE(event, nullptr);
    std::uint32_t waited = 1;
    std::thread waiter([&] { waited = WaitForSingleObject(event, INFINITE); });
    // An early signal is kept until a wait takes it, so the waiter cannot miss it.
    EXPECT_NE(SetEvent(event), 0);
    waiter.join();
    EXPECT_EQ(waited, WAIT_OBJECT_0);
    EXPECT_NE(CloseHandle(event), 0);
}

TEST(Events, ClosedAndUnknownHandlesFailCleanly) {
    void *event = CreateEventA(nullptr, 0, 0, nullptr);
    ASSERT_NE(event, nullptr);
    // Counted while the event is open and compared by difference, so other open events would not
    // disturb the check.
    const std::uint32_t open = TalvexEvents_Open();
    ASSERT_NE(CloseHandle(event), 0);
    EXPECT_EQ(TalvexEvents_Open(), open - 1);
    // A handle just closed, a null one and a made-up number must all fail in the same way.
    for (void *handle : {event, static_cast<void *>(nullptr), reinterpret_cast<void *>(std::uintptr_t{0x5EED})}) {
        EXPECT_EQ(CloseHandle(handle), 0);
        EXPECT_EQ(SetEvent(handle), 0);
        EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_FAILED);
    }
    // A new event never gets the handle of a closed one.
    void *next = CreateEventA(nullptr, 0, 0, nullptr);
    EXPECT_NE(next, event);
    EXPECT_NE(CloseHandle(next), 0);
}

TEST(Events, CreationFailsForNamesAndWhenTheTestHookSaysSo) {
    EXPECT_EQ(CreateEventA(nullptr, 0, 0, "shared"), nullptr);
    int attributes = 0;
    EXPECT_EQ(CreateEventA(&attributes, 0, 0, nullptr), nullptr);  // no security attributes either
    // The hook works once: the next create fails and the one after it succeeds.
    TalvexEvents_FailNextCreate();
    EXPECT_EQ(CreateEventA(nullptr, 0, 0, nullptr), nullptr);
    void *event = CreateEventA(nullptr, 0, 0, nullptr);  // only the next one failed
    EXPECT_NE(event, nullptr);
    EXPECT_NE(CloseHandle(event), 0);
}

}  // namespace
