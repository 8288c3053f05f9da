// What talvex trace makes of its processes' traces: the lines merged by
// time, and the summary per operation.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "line_format.h"
#include "trace_report.h"

namespace {

namespace fs = std::filesystem;
using talvex_tool::TraceSummary;
using talvex_trace::Entry;

// Tests the report in its two parts: TraceSummary, which takes entries one by one and counts them
// per operation, and merge_traces(), which joins trace files by time, hands on the lines and feeds
// a summary on the way. This helper makes entries for the summary directly, without any line to
// parse. The merging tests instead write small JSON traces to disk through a fixture and read the
// merged text back with for_each_line() and read_line().
Entry call(const char *op, std::uint32_t status, std::uint64_t duration_ns, const char *name = "success") {
    Entry entry;
    entry.call = op;
    entry.status = status;
    entry.status_name = name;
    entry.duration_ns = duration_ns;
    return entry;
}

// Six calls of two operations. The five finds add up to 40 + 10 + 30 + 20 + 1000 = 1100 ns, and
// sorted they have 30 in the middle, so the one slow call moves the total but not the median.
TEST(TraceSummary, CountsFailuresByStatusAndTimes) {
    TraceSummary summary;
    for (const Entry &e : {call("PlxPci_DeviceFind", 0x200, 40), call("PlxPci_DeviceFind", 0x2E1, 10, "no such device"),
                           call("PlxPci_DeviceFind", 0x200, 30), call("PlxPci_DeviceFind", 0x2E1, 20, "no such device"),
                           call("PlxPci_DeviceFind", 0x2E0, 1000, "bridge API status"),
                           call("PlxPci_DmaTransferBlock", 0x200, 7)}) {
        summary.add(e);
    }
    // Counted by itself: it adds neither to the calls nor to the operations.
    Entry notification;
    notification.kind = Entry::Kind::notification;
    summary.add(notification);
    EXPECT_EQ(summary.calls(), 6u);
    EXPECT_EQ(summary.failed(), 3u);
    EXPECT_EQ(summary.notifications(), 1u);
    const auto operations = summary.operations();
    ASSERT_EQ(operations.size(), 2u);
    const talvex_tool::OperationCalls &find = *operations[0].second;
    EXPECT_EQ(operations[0].first, "PlxPci_DeviceFind");
    EXPECT_EQ(find.calls, 5u);
    EXPECT_EQ(find.total_ns, 1100u);
    EXPECT_EQ(find.median_ns(), 30u);
    EXPECT_EQ(find.failures.at(0x2E1), 2u);
    EXPECT_EQ(find.failures.at(0x2E0), 1u);
    // Success is not listed among the failures, not even with a count of zero.
    EXPECT_EQ(find.failures.count(0x200), 0u);
    const std::string text = summary.text();
    EXPECT_NE(text.find("summary: 6 calls, 3 failed, 1 notification\n"), std::string::npos) << text;
    // Each status by the name that its lines gave it.
    EXPECT_NE(text.find("1 x 0x2E0 (bridge API status), 2 x 0x2E1 (no such device)\n"), std::string::npos) << text;
    // The newline in front shows that the operation starts a row of its own.
    EXPECT_NE(text.find("\nPlxPci_DmaTransferBlock"), std::string::npos) << text;
}

TEST(TraceSummary, MedianOfAnEvenNumberIsTheLowerMiddle) {
    struct Case {
        std::vector<std::uint64_t> durations;
        std::uint64_t median;
    };
    // The durations come unsorted: 4, 1, 3, 2 is 1, 2, 3, 4 in order, and the lower of the two
    // middle values is 2. Equal values count separately, so 3, 3, 1 gives 3. Without any duration
    // the result is 0.
    for (const Case &c : {Case{{5}, 5}, Case{{9, 1}, 1}, Case{{4, 1, 3, 2}, 2}, Case{{3, 3, 1}, 3}, Case{{}, 0}}) {
        talvex_tool::OperationCalls calls;
        // The median rests on the durations alone; the count of calls is left untouched here.
        calls.durations_ns = c.durations;
        EXPECT_EQ(calls.median_ns(), c.median) << c.durations.size() << " durations";
    }
}

TEST(TraceSummary, InTheOrderOfTheBridgesListThenOthers) {
    TraceSummary summary;
    // Added in another order than expected back, with one name that the list does not know and
    // that must still appear, at the end.
    for (const char *op : {"PlxPci_DmaChannelClose", "ZZ_NewOperation", "PlxPci_DeviceOpen", "PlxPci_DeviceFind"}) {
        summary.add(call(op, 0x200, 1));
    }
    std::vector<std::string> names;
    for (const auto &[name, calls] : summary.operations()) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"PlxPci_DeviceFind", "PlxPci_DeviceOpen", "PlxPci_DmaChannelClose",
                                               "ZZ_NewOperation"}));
}

// Gives a test a directory for its trace files, with helpers to write them and to merge them into
// one string.
class MergedTraces : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("talvex-report-test-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    fs::path file(const char *name, const std::string &bytes) {
        const fs::path path = dir_ / name;
        // The unnamed stream is destroyed at the end of this statement, which closes the file
        // before its path is returned. Binary keeps the zero bytes and newlines as given.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // A successful call (512 is 0x200) in the JSON form, with its newline. Time, process and name
    // vary; a duration of 10 ns is the same throughout.
    static std::string line(std::uint64_t time_ns, std::uint64_t process, const char *op) {
        return "{\"time_ns\":" + std::to_string(time_ns) + ",\"process\":" + std::to_string(process) +
               ",\"thread\":1,\"call\":\"" + op + "\",\"args\":{},\"status\":512,\"status_name\":\"success\"," +
               "\"duration_ns\":10}\n";
    }
    std::string merge(const std::vector<fs::path> &files, TraceSummary &summary, bool (*stop)() = nullptr) {
        std::string merged;
        std::string error;
        // Merging has to succeed here, also when stop ends it early. A test that expects an error
        // calls merge_traces() itself.
        EXPECT_TRUE(talvex_tool::merge_traces(
            files, [&](std::string_view line) { merged += line; }, summary, error, stop))
            << error;
        return merged;
    }
    fs::path dir_;
};

TEST_F(MergedTraces, ByTimeEachProcessInItsOwnOrder) {
    using namespace std::string_literals;
    // Process 2 wrote a line whose call began earlier after one that began
    // later (the longer call returned last): its order stays.
    const fs::path a = file("process-1", line(100, 1, "A1") + line(300, 1, "A2") + line(500, 1, "A3"));
    const fs::path b = file("process-2", line(200, 2, "B1") + line(450, 2, "B2") + line(400, 2, "B3") +
                                             "\0\0\0"s + line(600, 2, "B4") + "\0\0\0\0\0"s);
    TraceSummary summary;
    // The next line of each file competes by its time. After A2 these are A3 at 500 and B2 at 450,
    // so B2 goes first; B3 at 400 was waiting behind it and follows at once, before A3. A plain
    // sort by time would swap B2 and B3.
    const std::string merged = merge({a, b}, summary);
    std::vector<std::string> order;
    talvex_trace::for_each_line(merged, [&](std::string_view text) {
        const auto entry = talvex_trace::read_line(text);
        // Inside the lambda this leaves only the lambda, not the test; the comparison of the order
        // below then fails as well.
        ASSERT_TRUE(entry.has_value()) << text;
        order.emplace_back(entry->call);
    });
    // B4 follows a line that was never begun: both are gone.
    EXPECT_EQ(order, (std::vector<std::string>{"A1", "B1", "A2", "B2", "B3", "A3"}));
    EXPECT_EQ(merged.find('\0'), std::string::npos);
    // The lost line is not counted either, so the summary agrees with the lines handed on.
    EXPECT_EQ(summary.calls(), 6u);
}

TEST_F(MergedTraces, UnreadableFileSaysWhich) {
    TraceSummary summary;
    std::string error;
    EXPECT_FALSE(talvex_tool::merge_traces({dir_ / "no-such-trace"}, [](std::string_view) {}, summary, error));
    EXPECT_NE(error.find("no-such-trace"), std::string::npos) << error;
}

TEST_F(MergedTraces, StopsWhenAsked) {
    const fs::path a = file("process-1", line(100, 1, "A1") + line(300, 1, "A2"));
    TraceSummary summary;
    // Stop says yes from the start, so nothing is handed on or counted, yet merge() still expects
    // success: being stopped is no error.
    EXPECT_EQ(merge({a}, summary, [] { return true; }), "");
    EXPECT_EQ(summary.calls(), 0u);
}

}  // namespace
