/*
 * Puts simulated devices on the bus, runs board discovery over them and compares the report text,
 * the board count and often the number of PlxPci_DeviceFind probes. Devices must be added before
 * discovery runs, and they are numbered from 0 in the order added. A table of cases covers the
 * report's wording, while the separate tests cover the limits, failed probes, a repeated discovery
 * and a null report buffer.
 */
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "sim_fixture.h"

namespace {

using namespace talvex_test;

struct SimDevice {
    std::uint16_t vendor, sub_device;
    std::uint8_t bus, slot;
};

// The report is compared whole, so it must hold each line in board order, with its newline.
struct DiscoveryCase {
    const char *what;
    std::vector<SimDevice> devices;
    std::uint32_t boards;
    std::string report;
    // GoogleTest finds this friend by argument lookup and prints the case's name instead of its
    // raw bytes.
    friend void PrintTo(const DiscoveryCase &c, std::ostream *os) { *os << c.what; }
};

class Discovery : public SimTest, public ::testing::WithParamInterface<DiscoveryCase> {};
using DiscoveryTest = SimTest;

TEST_P(Discovery, ReportsTheBoardsInOrder) {
    for (const auto &d : GetParam().devices) PlxSim_AddDevice(d.vendor, d.sub_device, d.bus, d.slot);
    const std::string report = discover();
    EXPECT_EQ(last_count_, GetParam().boards);
    EXPECT_EQ(report, GetParam().report);
}

// Bus and slot are printed in hex without padding and the SSID with four digits: bus 0x0A gives A,
// SSID 0x0042 gives 0042. Board numbers count only the kPlx devices. The names double as test name
// suffixes, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, Discovery,
    ::testing::Values(
        DiscoveryCase{"NoDevice", {}, 0, "No Devices Available\n"},
        DiscoveryCase{"OnlyOtherVendors", {{kOtherVendor, 0x2306, 1, 1}, {0x1234, 0x2306, 1, 2}}, 0,
                      "No Devices Available\n"},
        DiscoveryCase{"UnknownModel", {{kPlx, 0x1234, 2, 3}}, 1,
                      "Board # - 1 : Bus - 2 : Slot - 3 : SSID - 1234 : Type - Unknown\n"},
        DiscoveryCase{"SentinelIdIsUnknown", {{kPlx, 0xA500, 0, 0}}, 1,
                      "Board # - 1 : Bus - 0 : Slot - 0 : SSID - A500 : Type - Unknown\n"},
        DiscoveryCase{"PaddingAndHexDigits", {{kPlx, 0x0042, 0x0A, 0x1F}, {kPlx, 0x3100, 0xFE, 0x0}}, 2,
                      "Board # - 1 : Bus - A : Slot - 1F : SSID - 0042 : Type - Unknown\n"
                      "Board # - 2 : Bus - FE : Slot - 0 : SSID - 3100 : Type - TALVEX-HSI32\n"},
        DiscoveryCase{"OtherVendorsLeaveNoGap",
                      {{kOtherVendor, 1, 0, 1}, {kPlx, 0x2306, 1, 4}, {kOtherVendor, 2, 1, 5},
                       {kOtherVendor, 3, 1, 6}, {kPlx, 0xA002, 2, 8}},
                      2,
                      "Board # - 1 : Bus - 1 : Slot - 4 : SSID - 2306 : Type - TALVEX-DIO32\n"
                      "Board # - 2 : Bus - 2 : Slot - 8 : SSID - A002 : Type - TALVEX-DEVKIT\n"},
        DiscoveryCase{"FirstAndLastModels", {{kPlx, 0x2306, 1, 1}, {kPlx, 0x3596, 1, 2}}, 2,
                      "Board # - 1 : Bus - 1 : Slot - 1 : SSID - 2306 : Type - TALVEX-DIO32\n"
                      "Board # - 2 : Bus - 1 : Slot - 2 : SSID - 3596 : Type - TALVEX-SCOPE4-250M\n"}),
    [](const auto &info) { return std::string(info.param.what); });

// Discovery stops at ten boards, so the eleventh, at slot 10, is neither probed nor reported.
TEST_F(DiscoveryTest, ElevenBoardsGiveTenAndTheEleventhProbeIsNeverMade) {
    PlxSim_AddDevice(kOtherVendor, 1, 0, 0);
    for (int i = 0; i < 11; ++i) PlxSim_AddDevice(kPlx, 0x3596, 0x10, static_cast<std::uint8_t>(i));
    const std::string report = discover();
    EXPECT_EQ(last_count_, 10u);
    // The other vendor's device and ten boards: eleven probes, not twelve.
    EXPECT_EQ(PlxSim_CallCount("PlxPci_DeviceFind"), 11u);
    std::size_t lines = 0;
    for (char c : report) lines += c == '\n';
    EXPECT_EQ(lines, 10u);
    EXPECT_NE(report.find("Board # - 10 : Bus - 10 : Slot - 9 : SSID - 3596 : Type - TALVEX-SCOPE4-250M\n"),
              std::string::npos);
    // The longest report fits the documented buffer size.
    EXPECT_LT(report.size(), static_cast<std::size_t>(TALVEX_REPORT_SIZE));
}

TEST_F(DiscoveryTest, ProbesWithAKeyOfAllOnesForEveryDevice) {
    PlxSim_AddDevice(kPlx, 0x2306, 3, 4);
    discover();
    unsigned char key[60];
    // The size is checked first, so that the loop compares 60 recorded bytes and not uninitialised
    // ones.
    ASSERT_EQ(PlxSim_LastRecord("PlxPci_DeviceFind", key, sizeof key), sizeof key);
    for (unsigned char byte : key) EXPECT_EQ(byte, 0xFF);
    EXPECT_EQ(PlxSim_CallCount("PlxPci_DeviceFind"), 2u);  // the board, then the failed probe
}

TEST_F(DiscoveryTest, DiscoveryEndsAfterDeviceNumber255) {
    // A board at device numbers 0 and 255 with other vendors between them:
    // both are found, and the counter does not wrap round to device 0 again.
    PlxSim_AddDevice(kPlx, 0x2306, 0, 0);
    // Adds 254 devices, numbers 1 to 254, so that the next one gets number 255.
    for (int i = 1; i < 255; ++i) PlxSim_AddDevice(kOtherVendor, 1, 0, 1);
    ASSERT_EQ(PlxSim_AddDevice(kPlx, 0x3100, 0xFF, 0xFF), 255);
    const std::string report = discover();
    EXPECT_EQ(last_count_, 2u);
    // Numbers 0 to 255 make 256 probes; no further failing probe is needed to end the search.
    EXPECT_EQ(PlxSim_CallCount("PlxPci_DeviceFind"), 256u);
    EXPECT_NE(report.find("Board # - 2 : Bus - FF : Slot - FF : SSID - 3100"), std::string::npos);
}

TEST_F(DiscoveryTest, AFailedProbeEndsDiscoveryWithTheBoardsFoundSoFar) {
    for (int i = 0; i < 3; ++i) PlxSim_AddDevice(kPlx, 0x2306, 1, static_cast<std::uint8_t>(i));
    PlxSim_FailCall("PlxPci_DeviceFind", 1, kInjected);
    EXPECT_EQ(discover(), "No Devices Available\n");
    EXPECT_EQ(last_count_, 0u);

    // The 3 counts from this call, not from the start of the test: two probes succeed and the
    // third fails. With the single probe of the first discovery that makes the total of 4 checked
    // below.
    PlxSim_FailCall("PlxPci_DeviceFind", 3, kInjected);
    const std::string report = discover();
    EXPECT_EQ(last_count_, 2u);
    EXPECT_EQ(report.find("Board # - 3"), std::string::npos);
    EXPECT_EQ(PlxSim_CallCount("PlxPci_DeviceFind"), 4u);
}

TEST_F(DiscoveryTest, ASmallerSecondDiscoveryForgetsTheBoardsAboveIt) {
    found_boards(3);
    ASSERT_EQ(last_count_, 3u);
    // Empties the simulator only; the library still knows three boards until discovery runs again.
    PlxSim_Reset();
    PlxSim_AddDevice(kPlx, 0x2306, 1, 0);
    EXPECT_EQ(discover(), "Board # - 1 : Bus - 1 : Slot - 0 : SSID - 2306 : Type - TALVEX-DIO32\n");
    EXPECT_EQ(last_count_, 1u);

    std::int32_t status = kEarlier;
    // A board number above the count opens nothing: the call returns the number of boards, 1, and
    // leaves status as it was.
    EXPECT_EQ(TALVEX_Get_Handle(&status, 2), 1);
    EXPECT_EQ(TALVEX_Get_Handle(&status, 3), 1);
    EXPECT_EQ(status, kEarlier);
    EXPECT_EQ(PlxSim_CallCount("PlxPci_DeviceOpen"), 0u);
}

TEST_F(DiscoveryTest, ANullReportBufferStillFillsTheBoardTable) {
    PlxSim_AddDevice(kPlx, 0x2306, 1, 0);
    PlxSim_AddDevice(kPlx, 0x2306, 1, 1);
    EXPECT_EQ(TALVEX_FindBoards(nullptr), 2u);
    std::int32_t status = kEarlier;
    // The result is again the board count. Opening board 2 shows that the table was filled
    // although no report was written.
    EXPECT_EQ(TALVEX_Get_Handle(&status, 2), 2);
    EXPECT_EQ(status, kEarlier);
    EXPECT_EQ(TALVEX_Close_Handle(2, &status), TALVEX_STATUS_SUCCESS);
}

}  // namespace
