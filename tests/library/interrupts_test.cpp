/*
 * Checks enabling, disabling and registering for interrupts through the library, against a
 * simulated bridge. The enable and disable calls have two paths, picked by their source argument:
 * zero rewrites a board register and may then involve the bridge, anything else tried here goes to
 * the bridge alone for a DMA channel. Tests compare the value last written, the descriptor last
 * handed over and the status word, which successful calls leave unchanged. The event tests
 * register records carrying an event, raise interrupts and cancel before closing the event. The
 * last tests cover widening a handle's bits to 64.
 */
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "talvex_events.h"
#include "sim_fixture.h"

namespace {

using namespace talvex_test;

class Interrupts : public OpenBoardTest {
protected:
    // Byte 4 of the last descriptor `op` was given; every other byte must be 0.
    static std::uint8_t sources_of(const char *op, std::size_t offset = 0) {
        unsigned char record[48] = {};
        // The record must reach past all 12 bytes looked at; otherwise the buffer's own initial
        // zeros would pass for zeros the library sent.
        EXPECT_GE(PlxSim_LastRecord(op, record, sizeof record), offset + 12);
        for (std::size_t i = 0; i < 12; ++i) {
            if (i != 4) EXPECT_EQ(record[offset + i], 0) << op << " byte " << i;
        }
        // The bits met in these tests are 0x01 for the general enable, 0x04 for the local input,
        // 0x40 for DMA channel 0 and 0x80 for the non-zero channel numbers.
        return record[offset + 4];
    }
    // Reads and writes are summed, so an unchanged total means that neither took place.
    static std::uint32_t register_accesses() {
        return PlxSim_CallCount("PlxPci_PciBarSpaceRead") + PlxSim_CallCount("PlxPci_PciBarSpaceWrite");
    }
};

TEST_F(Interrupts, EnablingTheLocalPathRewritesOnlyTheSelectedFields) {
    struct Case {
        std::uint32_t before;
        std::int32_t selection;
        std::uint32_t written;
    };
    // The low three hex digits are separate fields. A field is selected when the low three bits of
    // its digit in the selection are not all zero, and then the whole digit is replaced: 0xF8 with
    // 0x001 becomes 0xF1. 0x888 selects nothing, because bit 3 of a digit does not count, and bits
    // above the third digit are kept from the register and ignored in the selection.
    for (const Case c : {Case{0x123, 0x000, 0x123}, Case{0xF8F, 0x123, 0x123}, Case{0x5A5, 0x888, 0x5A5},
                         Case{0xABCD00F8, 0x001, 0xABCD00F1}, Case{0x7F7, 0x010, 0x717},
                         Case{0xFFF, 0x7FFFF200, 0x2FF}}) {
        PlxSim_WriteRegister(0, 0x04, c.before);
        std::int32_t status = kEarlier;
        const std::uint32_t writes = PlxSim_CallCount("PlxPci_PciBarSpaceWrite");
        // The result is the written value cut to three bits per field: 0xABCD00F1 is returned as
        // 0x071.
        EXPECT_EQ(TALVEX_EnableInterrupt(1, c.selection, 0, &status), static_cast<std::int32_t>(c.written & 0x777));
        EXPECT_EQ(PlxSim_CallCount("PlxPci_PciBarSpaceWrite"), writes + 1);  // also when unchanged
        EXPECT_EQ(last_written(), c.written) << std::hex << c.before << " " << c.selection;
        EXPECT_EQ(sources_of("PlxPci_InterruptEnable"), 0x05);
        EXPECT_EQ(status, kEarlier);
    }
    EXPECT_EQ(PlxSim_InterruptEnables(0), 0x05);
}

TEST_F(Interrupts, TheDmaPathOnlyCallsTheBridge) {
    struct Case {
        std::int32_t selection, source;
        std::uint8_t sources;
    };
    const std::uint32_t accesses = register_accesses();
    // Here the selection is a channel number: 0 gives 0x40 and the others 0x80, each with the
    // general enable 0x01 added. A negative source such as -5 takes the DMA path too. The
    // selection comes back unchanged as the result.
    for (const Case c : {Case{7, 1, 0x81}, Case{0, 1, 0x41}, Case{-1, 2, 0x81}, Case{0, -5, 0x41}}) {
        std::int32_t status = kEarlier;
        EXPECT_EQ(TALVEX_EnableInterrupt(1, c.selection, c.source, &status), c.selection);
        EXPECT_EQ(sources_of("PlxPci_InterruptEnable"), c.sources);
        TALVEX_DisableInterrupt(1, c.selection, c.source, &status);
        // Masking with 0xC0 drops the general enable, so a channel enabled with 0x81 is disabled
        // with 0x80 alone.
        EXPECT_EQ(sources_of("PlxPci_InterruptDisable"), c.sources & 0xC0);
        EXPECT_EQ(status, kEarlier);
    }
    EXPECT_EQ(register_accesses(), accesses);
    EXPECT_EQ(PlxSim_InterruptEnables(0), 0x01);  // the general enable is never turned off
}

TEST_F(Interrupts, DisablingTheLocalPathCallsTheBridgeOnlyWhenTheRegisterEndsAtZero) {
    struct Case {
        std::uint32_t before;
        std::int32_t selection;
        std::uint32_t written;
    };
    // A field is cleared whole when any of the four bits of its digit is selected, so 0x008 turns
    // 0x00F into 0. This differs from enabling, where bit 3 selects nothing. 0x1001 with 0xFFF
    // ends at 0x1000, and the bit left above the fields is enough to hold back the bridge call.
    // With nothing set and nothing selected the register still ends at zero, so the bridge is
    // called.
    for (const Case c : {Case{0x00F, 0x008, 0x0}, Case{0x011, 0x001, 0x010}, Case{0x1001, 0xFFF, 0x1000},
                         Case{0x321, 0x0F0, 0x301}, Case{0x321, 0x777, 0x0}, Case{0x000, 0x000, 0x0}}) {
        PlxSim_WriteRegister(0, 0x04, c.before);
        std::int32_t status = kEarlier;
        const std::uint32_t disables = PlxSim_CallCount("PlxPci_InterruptDisable");
        TALVEX_DisableInterrupt(1, c.selection, 0, &status);
        EXPECT_EQ(last_written(), c.written) << std::hex << c.before << " " << c.selection;
        EXPECT_EQ(PlxSim_CallCount("PlxPci_InterruptDisable"), disables + (c.written == 0 ? 1 : 0));
        if (c.written == 0) EXPECT_EQ(sources_of("PlxPci_InterruptDisable"), 0x04);
        EXPECT_EQ(status, kEarlier);
    }
}

TEST_F(Interrupts, FailuresLandInTheWordAndTheResultIsStillComputed) {
    PlxSim_WriteRegister(0, 0x04, 0x300);
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    PlxSim_FailCall("PlxPci_InterruptEnable", 1, kInjected);
    // The result comes from the register value, 0x300 with its low field set to 5, and does not
    // depend on whether the bridge accepted the enable.
    EXPECT_EQ(TALVEX_EnableInterrupt(1, 0x005, 0, &status), 0x305);
    EXPECT_EQ(status, static_cast<std::int32_t>(kInjected));

    // A failed read gives 0: the write keeps only the selected fields.
    status = TALVEX_STATUS_SUCCESS;
    PlxSim_FailCall("PlxPci_PciBarSpaceRead", 1, kInjected + 1);
    // The register held 0x305, so a working read would have led to 0x325. With the read giving 0,
    // the other two fields are lost from the register.
    EXPECT_EQ(TALVEX_EnableInterrupt(1, 0x020, 0, &status), 0x020);
    EXPECT_EQ(last_written(), 0x020u);
    EXPECT_EQ(status, static_cast<std::int32_t>(kInjected + 1));

    // The disable decides on the value written, whatever the write's status.
    status = TALVEX_STATUS_SUCCESS;
    PlxSim_FailCall("PlxPci_PciBarSpaceWrite", 1, kInjected + 2);
    PlxSim_FailCall("PlxPci_InterruptDisable", 1, kInjected + 3);
    // The register holds 0x020, so clearing the middle field computes 0 and the bridge call
    // follows although the write failed. Both steps fail, and the word keeps the later code.
    TALVEX_DisableInterrupt(1, 0x0F0, 0, &status);
    EXPECT_EQ(status, static_cast<std::int32_t>(kInjected + 3));
}

TEST_F(Interrupts, RegistrationsNameExactlyOneSource) {
    struct Case {
        std::int32_t channel, type;
        std::uint8_t sources;
    };
    // Only type 1 names a DMA channel; 0, 2 and -1 all name the local input, and the channel is
    // then ignored. The enable call differs: there any non-zero source tried takes the DMA path.
    for (const Case c : {Case{0, 1, 0x40}, Case{5, 1, 0x80}, Case{-1, 1, 0x80}, Case{0, 0, 0x04}, Case{1, 0, 0x04},
                         Case{0, 2, 0x04}, Case{1, -1, 0x04}}) {
        NotifyObject notify;
        // The event field is filled with these bytes as well. No interrupt is raised while the
        // record is registered, so nothing is signalled through it.
        std::memset(&notify, 0xA5, sizeof notify);  // leftover bytes make no difference
        std::int32_t status = kEarlier;
        EXPECT_EQ(TALVEX_Register_Interrupt_Notify(1, &notify, c.channel, c.type, &status), TALVEX_STATUS_SUCCESS);
        EXPECT_EQ(sources_of("ZK_RegisterForNotification"), c.sources) << c.channel << " " << c.type;
        EXPECT_EQ(PlxSim_Notifications(0), 1u);
        EXPECT_EQ(TALVEX_Cancel_Interrupt_Notify(1, &notify, &status), TALVEX_STATUS_SUCCESS);
        EXPECT_EQ(PlxSim_Notifications(0), 0u);
        EXPECT_EQ(status, kEarlier);
    }
}

TEST_F(Interrupts, RefusedAndFailedNotificationsReportTheirCode) {
    NotifyObject notify{};
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    PlxSim_FailCall("ZK_RegisterForNotification", 1, kInjected);
    EXPECT_EQ(TALVEX_Register_Interrupt_Notify(1, &notify, 0, 0, &status), static_cast<std::int32_t>(kInjected));
    EXPECT_EQ(status, static_cast<std::int32_t>(kInjected));
    // Nothing was registered: the cancel has nothing to end, and the word
    // keeps the registration's failure.
    EXPECT_EQ(TALVEX_Cancel_Interrupt_Notify(1, &notify, &status), TALVEX_STATUS_SUCCESS);
    EXPECT_EQ(status, static_cast<std::int32_t>(kInjected));
    // A second registration of a registered object is refused.
    ASSERT_EQ(TALVEX_Register_Interrupt_Notify(1, &notify, 0, 0, &status), TALVEX_STATUS_SUCCESS);
    // The refusal holds although the second registration names another source, and the first one
    // stays in force: the count remains 1 and the cancel below ends it.
    EXPECT_EQ(TALVEX_Register_Interrupt_Notify(1, &notify, 0, 1, &status), PLXSIM_STATUS_IN_USE);
    EXPECT_EQ(PlxSim_Notifications(0), 1u);
    EXPECT_EQ(TALVEX_Cancel_Interrupt_Notify(1, &notify, &status), TALVEX_STATUS_SUCCESS);

    // The total is taken before the refused calls and compared at the end, which shows that none
    // of them got as far as the bridge.
    const std::uint32_t calls = total_calls();
    // Each round has one bad argument: the null object goes with a valid board, and the bad boards
    // go with a real object.
    for (const auto &[board, code] : {std::pair{1u, TALVEX_STATUS_NULL_POINTER}, std::pair{0u, TALVEX_STATUS_INVALID_BOARD},
                                      std::pair{11u, TALVEX_STATUS_INVALID_BOARD}}) {
        NotifyObject *object = board == 1 ? nullptr : &notify;
        status = TALVEX_STATUS_SUCCESS;
        EXPECT_EQ(TALVEX_Register_Interrupt_Notify(board, object, 0, 0, &status), code);
        EXPECT_EQ(status, code);
        status = TALVEX_STATUS_SUCCESS;
        EXPECT_EQ(TALVEX_Cancel_Interrupt_Notify(board, object, &status), code);
        EXPECT_EQ(status, code);
    }
    for (const std::uint32_t board : {0u, 11u, 0xFFFFFFFFu}) {
        status = TALVEX_STATUS_SUCCESS;
        // The enable call returns 0 when refused, which is also a possible register result, so the
        // word is what tells them apart. The disable call returns nothing and has only the word.
        EXPECT_EQ(TALVEX_EnableInterrupt(board, 1, 0, &status), 0);
        EXPECT_EQ(status, TALVEX_STATUS_INVALID_BOARD);
        status = TALVEX_STATUS_SUCCESS;
        TALVEX_DisableInterrupt(board, 1, 0, &status);
        EXPECT_EQ(status, TALVEX_STATUS_INVALID_BOARD);
    }
    EXPECT_EQ(total_calls(), calls);
}

// An application waits on its own event, woken from the simulator's thread.
TEST_F(Interrupts, AnApplicationsEventIsSignalledUntilItsRegistrationIsCancelled) {
    // The event resets itself and starts unsignalled. Each successful wait therefore clears it,
    // and one event can serve both records in turn.
    void *event = CreateEventA(nullptr, 0, 0, nullptr);
    ASSERT_NE(event, nullptr);
    NotifyObject dma{}, local{};
    dma.Event = local.Event = TALVEX_NOTIFY_EVENT(event);
    std::int32_t status = TALVEX_STATUS_SUCCESS;

    // A completed DMA block on channel 0.
    ASSERT_EQ(TALVEX_Open_DMA_Channel(1, 0, &status), TALVEX_STATUS_SUCCESS);
    TALVEX_EnableInterrupt(1, 0, 1, &status);
    ASSERT_EQ(TALVEX_Register_Interrupt_Notify(1, &dma, 0, 1, &status), TALVEX_STATUS_SUCCESS);
    std::uint32_t words[16];
    // The transfer is what raises the channel's interrupt. Delivery comes from another thread, so
    // the event may be signalled only after this call has returned.
    ASSERT_EQ(TALVEX_DMA_FROM_Buffer(1, 0, 16, words, &status), 16u);
    EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
    // Ending the DMA registration first means that the next successful wait can only be due to the
    // local interrupt.
    ASSERT_EQ(TALVEX_Cancel_Interrupt_Notify(1, &dma, &status), TALVEX_STATUS_SUCCESS);

    // The board's local interrupt.
    TALVEX_EnableInterrupt(1, 0x001, 0, &status);
    ASSERT_EQ(TALVEX_Register_Interrupt_Notify(1, &local, 0, 0, &status), TALVEX_STATUS_SUCCESS);
    // The simulator counts boards from 0, so its board 0 is the library's board 1.
    PlxSim_RaiseInterrupt(0, 0x04);
    EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
    ASSERT_EQ(TALVEX_Cancel_Interrupt_Notify(1, &local, &status), TALVEX_STATUS_SUCCESS);
    EXPECT_EQ(status, TALVEX_STATUS_SUCCESS);

    // Cancelled: neither source reaches the event any more.
    EXPECT_EQ(PlxSim_Notifications(0), 0u);
    // Both sources are still enabled at this point; only the registrations are gone, so silence
    // shows that cancelling alone stops delivery.
    PlxSim_RaiseInterrupt(0, 0x04);
    ASSERT_EQ(TALVEX_DMA_FROM_Buffer(1, 0, 16, words, &status), 16u);
    EXPECT_EQ(WaitForSingleObject(event, 200), WAIT_TIMEOUT);
    // The handle is closed only after both cancels, since a registered record still refers to it.
    EXPECT_NE(CloseHandle(event), 0);
    TALVEX_Close_DMA_Channel(1, 0, &status);
}

TEST_F(Interrupts, ADisabledSourceIsNotDelivered) {
    void *event = CreateEventA(nullptr, 0, 0, nullptr);
    ASSERT_NE(event, nullptr);
    NotifyObject notify{};
    notify.Event = TALVEX_NOTIFY_EVENT(event);
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    ASSERT_EQ(TALVEX_Register_Interrupt_Notify(1, &notify, 0, 0, &status), TALVEX_STATUS_SUCCESS);
    // This interrupt must be dropped, not kept pending: if it were delivered once the source is
    // enabled on the next line, the wait below would succeed.
    PlxSim_RaiseInterrupt(0, 0x04);  // nothing enabled yet
    TALVEX_EnableInterrupt(1, 0x001, 0, &status);
    // 0x001 is the only field set, so clearing it leaves the register at zero, which is the
    // condition for the bridge's local input to be turned off as well.
    TALVEX_DisableInterrupt(1, 0x001, 0, &status);  // the local input is off again, the general stays
    EXPECT_EQ(PlxSim_InterruptEnables(0), 0x01);
    PlxSim_RaiseInterrupt(0, 0x04);
    EXPECT_EQ(WaitForSingleObject(event, 200), WAIT_TIMEOUT);
    EXPECT_EQ(TALVEX_Cancel_Interrupt_Notify(1, &notify, &status), TALVEX_STATUS_SUCCESS);
    EXPECT_NE(CloseHandle(event), 0);
}

// A registration is signalled only by the interrupts raised after it was
// made. Each round registers a record, raises an interrupt, cancels the
// record and registers another (a fresh record, or the same one again)
// while the interrupt may still wait for delivery; a registration that
// lasts all along tells when the interrupt has been delivered. The later
// registration must never have been signalled.
TEST_F(Interrupts, ARegistrationIsSignalledOnlyByInterruptsRaisedAfterIt) {
    struct Source {
        const char *what;
        std::int32_t selection, source_type;  // as TALVEX_EnableInterrupt and the registration take them
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*raise)();
    };
    const Source sources[] = {
        {"local", 0x001, 0, [] { PlxSim_RaiseInterrupt(0, 0x04); }},
        {"DMA channel 0", 0, 1,
         [] {
             std::uint32_t words[4];
             std::int32_t status = TALVEX_STATUS_SUCCESS;
             // A failed ASSERT inside the lambda leaves only the lambda, not the test; the round
             // would then stop at the wait for the witness.
             ASSERT_EQ(TALVEX_DMA_FROM_Buffer(1, 0, 4, words, &status), 4u);
         }},
    };
    // Whether a cancel overtakes a delivery depends on thread timing, so a single round proves
    // little. Two sources with two kinds of record make 2000 rounds in all.
    constexpr int kRounds = 500;
    // Three separate events keep the outcomes apart: the witness tells that delivery has happened,
    // the earlier one takes a signal that is allowed, and the later one must stay quiet.
    void *witness_event = CreateEventA(nullptr, 0, 0, nullptr);
    void *earlier_event = CreateEventA(nullptr, 0, 0, nullptr);
    void *later_event = CreateEventA(nullptr, 0, 0, nullptr);
    ASSERT_TRUE(witness_event != nullptr && earlier_event != nullptr && later_event != nullptr);
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    ASSERT_EQ(TALVEX_Open_DMA_Channel(1, 0, &status), TALVEX_STATUS_SUCCESS);

    for (const Source &source : sources) {
        TALVEX_EnableInterrupt(1, source.selection, source.source_type, &status);
        // The witness is registered before any round of its source and cancelled after the last,
        // so each raised interrupt reaches it whatever happens to the other records.
        NotifyObject witness{};
        witness.Event = TALVEX_NOTIFY_EVENT(witness_event);
        ASSERT_EQ(TALVEX_Register_Interrupt_Notify(1, &witness, 0, source.source_type, &status),
                  TALVEX_STATUS_SUCCESS);
        for (const bool same_record : {false, true}) {
            SCOPED_TRACE(std::string(source.what) + (same_record ? ", the same record again" : ", a fresh record"));
            int signalled = 0;
            for (int round = 0; round < kRounds; ++round) {
                NotifyObject earlier{}, fresh{};
                earlier.Event = TALVEX_NOTIFY_EVENT(earlier_event);
                ASSERT_EQ(TALVEX_Register_Interrupt_Notify(1, &earlier, 0, source.source_type, &status),
                          TALVEX_STATUS_SUCCESS);
                source.raise();
                // Cancelling straight after the raise leaves the delivery a chance to be still on
                // its way when the later registration is made.
                ASSERT_EQ(TALVEX_Cancel_Interrupt_Notify(1, &earlier, &status), TALVEX_STATUS_SUCCESS);
                // Reusing the record is the harder case: the later registration sits at the same
                // address as the earlier one, so the address alone cannot tell them apart.
                NotifyObject &later = same_record ? earlier : fresh;
                // The event is swapped before registering again, so a late delivery that mistook
                // this registration for the earlier one would signal the later event and be
                // counted.
                later.Event = TALVEX_NOTIFY_EVENT(later_event);
                ASSERT_EQ(TALVEX_Register_Interrupt_Notify(1, &later, 0, source.source_type, &status),
                          TALVEX_STATUS_SUCCESS);
                // Delivered, before or after the later registration was made;
                // once its cancel returns, no delivery runs beside this test.
                ASSERT_EQ(WaitForSingleObject(witness_event, 5000), WAIT_OBJECT_0) << "round " << round;
                ASSERT_EQ(TALVEX_Cancel_Interrupt_Notify(1, &later, &status), TALVEX_STATUS_SUCCESS);
                // A zero timeout only polls. It also clears the event when it was signalled, so
                // one miscounted round does not carry over into the next.
                if (WaitForSingleObject(later_event, 0) == WAIT_OBJECT_0) ++signalled;
                WaitForSingleObject(earlier_event, 0);  // signalled or not, as the delivery came
            }
            EXPECT_EQ(signalled, 0) << "of " << kRounds << " rounds";
        }
        ASSERT_EQ(TALVEX_Cancel_Interrupt_Notify(1, &witness, &status), TALVEX_STATUS_SUCCESS);
        // Turning the source off before the next one is enabled keeps the two runs from mixing.
        TALVEX_DisableInterrupt(1, source.selection, source.source_type, &status);
    }
    // Successful calls never reset the word, so finding success here covers all the rounds,
    // including the enable and disable calls whose outcome is not checked on the spot.
    EXPECT_EQ(status, TALVEX_STATUS_SUCCESS);
    EXPECT_EQ(PlxSim_Notifications(0), 0u);
    TALVEX_Close_DMA_Channel(1, 0, &status);
    for (void *event : {witness_event, earlier_event, later_event}) EXPECT_NE(CloseHandle(event), 0);
}

// A 32-bit process's handle bits (an int32_t) are widened with their sign;
// a 64-bit process's (an int64_t) stay.
TEST(HandleField, A32BitHandleIsWidenedWithItsSign) {
    // The top bit of the 32-bit value is set, so the upper half fills with ones; 0x7FFFFFFF and
    // 0x124 below have it clear and get zeros.
    EXPECT_EQ(TALVEX_NOTIFY_EVENT_FROM_BITS(static_cast<std::int32_t>(0x80000004u)), 0xFFFFFFFF80000004u);
    // All ones is -1, the value of INVALID_HANDLE_VALUE, and it stays -1 at 64 bits.
    EXPECT_EQ(TALVEX_NOTIFY_EVENT_FROM_BITS(static_cast<std::int32_t>(0xFFFFFFFFu)), 0xFFFFFFFFFFFFFFFFu);
    EXPECT_EQ(TALVEX_NOTIFY_EVENT_FROM_BITS(std::int32_t{0x7FFFFFFF}), 0x000000007FFFFFFFu);
    EXPECT_EQ(TALVEX_NOTIFY_EVENT_FROM_BITS(std::int32_t{0x00000124}), 0x0000000000000124u);
    EXPECT_EQ(TALVEX_NOTIFY_EVENT_FROM_BITS(std::int64_t{0x80000004}), 0x0000000080000004u);  // a 64-bit handle stays
    EXPECT_EQ(TALVEX_NOTIFY_EVENT_FROM_BITS(static_cast<std::int64_t>(0xFFFF800000001234u)), 0xFFFF800000001234u);
}

// A handle of this process, as the rule takes it: its bits at the pointer's
// width, sign-widened.
TEST(HandleField, AHandleIsItsBitsAtThePointersWidth) {
    // The highest bit of a pointer: bit 31 in a 32-bit build and bit 63 in a 64-bit one.
    const std::uintptr_t top = std::uintptr_t{1} << (sizeof(void *) * 8 - 1);
    for (const std::uintptr_t bits : {std::uintptr_t{0x124}, top | 0x1234u}) {
        // The handle is made up from bits and never used to reach an object; only its conversion
        // matters.
        void *const handle = reinterpret_cast<void *>(bits);
        // In a 32-bit build 0x80001234 must become 0xFFFFFFFF80001234. In a 64-bit build
        // 0x8000000000001234 already fills the field and stays as it is, and 0x124 is unchanged in
        // both.
        const std::uint64_t expected = sizeof(void *) == 4 && (bits & top) != 0
                                           ? (std::uint64_t{0xFFFFFFFF} << 32) | bits
                                           : static_cast<std::uint64_t>(bits);
        EXPECT_EQ(TALVEX_NOTIFY_EVENT(handle), expected) << bits;
    }
}

}  // namespace
