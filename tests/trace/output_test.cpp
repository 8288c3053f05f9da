// The trace's output file: lines of many threads at once, over many
// windows, each whole and once; a file left as a dying process leaves it;
// one writer per file; other files written as they are.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "line_format.h"
#include "output.h"
#include "this_process.h"

namespace {

namespace fs = std::filesystem;
using talvex_trace::TraceOutput;

// Runs TraceOutput on real files and reads back what it left on disk. The fixture gives a test its
// own directory, and line_of() makes lines that can be recomputed for comparison. An output is
// used in the order open(), write(), finish(); finish() cuts the file to the length written, and
// without it a tail of zeros remains. The tests cover writing from several threads, a file never
// finished, a name already taken, an earlier file at the same path, a device and a directory.
class OutputFile : public ::testing::Test {
protected:
    void SetUp() override {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id and the test's name keep runs at the same time apart.
        dir_ = fs::temp_directory_path() / ("talvex-output-test-" + std::to_string(talvex_platform::process_id()) +
                                            "-" + info->name());
        // A run that was killed may have left files under the same process id, and an old trace
        // would change what open() finds.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ignored;
        // The error is dropped because cleaning up may fail without the test being wrong: one test
        // leaves its file mapped, and Windows does not delete such a file.
        fs::remove_all(dir_, ignored);
    }
    std::string path(const char *name) const { return (dir_ / name).string(); }
    static std::string content(const std::string &file) {
        // Binary, so that newlines and zero bytes arrive as they are on disk and sizes can be
        // compared.
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Line `n` of thread `t`: of varying length, so that lines fall across
    // the windows' ends at every offset.
    static std::string line_of(int t, int n) {
        return "thread " + std::to_string(t) + " line " + std::to_string(n) + " " +
               std::string(static_cast<std::size_t>(40 + (n * 7 + t) % 300), 'x') + "\n";
    }
    fs::path dir_;
};

TEST_F(OutputFile, LinesOfManyThreadsEachWholeAndOnce) {
    TraceOutput out;
    std::string error;
    ASSERT_TRUE(out.open(path("trace"), error)) << error;
    constexpr int kThreads = 4;
    constexpr int kLines = 15000;  // about 12 MiB: more windows than are mapped at once
    std::uint64_t bytes = 0;
    for (int t = 0; t < kThreads; ++t) {
        for (int n = 0; n < kLines; ++n) bytes += line_of(t, n).size();
    }
    // Guards the test itself: should the window or the number of slots grow, kLines has to grow
    // too, or no window would have to be replaced while threads write.
    ASSERT_GT(bytes, TraceOutput::kWindow * (TraceOutput::kSlots + 2));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The output is shared by reference, but t is copied, as the loop changes it while the
        // thread runs.
        threads.emplace_back([&out, t] {
            for (int n = 0; n < kLines; ++n) out.write(line_of(t, n));
        });
    }
    for (std::thread &thread : threads) thread.join();
    // After the joins, so that no write is under way when the file is cut.
    out.finish();

    const std::string text = content(path("trace"));
    EXPECT_EQ(text.size(), bytes) << "not cut to the length written";
    std::set<std::string> seen;
    std::size_t lines = 0;
    talvex_trace::for_each_line(text, [&](std::string_view line) {
        ++lines;
        seen.emplace(line);
    });
    // The count and the set prove the claim together: as many lines as were written, and every
    // expected one among them, leaves no room for a double or a broken line.
    EXPECT_EQ(lines, static_cast<std::size_t>(kThreads * kLines));
    for (int t = 0; t < kThreads; ++t) {
        for (int n = 0; n < kLines; ++n) {
            std::string expected = line_of(t, n);
            // for_each_line() handed the lines on without their newline.
            expected.pop_back();
            ASSERT_TRUE(seen.count(expected)) << "missing or damaged: " << expected;
        }
    }
}

TEST_F(OutputFile, UnfinishedFileHoldsEveryLineWritten) {
    // As a process that dies leaves it: never finished, its windows mapped.
    static TraceOutput *const out = new TraceOutput;  // never destroyed: a dead process does not unmap
    std::string error;
    ASSERT_TRUE(out->open(path("trace"), error)) << error;
    std::vector<std::string> written;
    for (int n = 0; n < 3000; ++n) {
        written.push_back(line_of(0, n));
        out->write(written.back());
    }
    // Read while the output is still open, so what was written has to be visible in the file
    // without finish().
    const std::string text = content(path("trace"));
    EXPECT_GT(text.size(), 3000u * 40u);
    EXPECT_NE(text.find('\0'), std::string::npos) << "a zero tail is expected before the end";
    std::vector<std::string> read;
    talvex_trace::for_each_line(text, [&](std::string_view line) { read.emplace_back(line); });
    ASSERT_EQ(read.size(), written.size());
    // A single thread wrote, so the order must match too, not just the set of lines.
    for (std::size_t i = 0; i < read.size(); ++i) EXPECT_EQ(read[i] + "\n", written[i]);
}

// The first output still holds the file when the second asks for it. The second gets the path with
// the process id added, and path() tells which name was really used.
TEST_F(OutputFile, SecondWriterTakesANameOfItsOwn) {
    TraceOutput first, second;
    std::string error;
    ASSERT_TRUE(first.open(path("trace"), error)) << error;
    ASSERT_TRUE(second.open(path("trace"), error)) << error;
    EXPECT_EQ(first.path(), path("trace"));
    EXPECT_EQ(second.path(), path("trace") + "." + std::to_string(talvex_platform::process_id()));
    first.write("one\n");
    second.write("two\n");
    first.finish();
    second.finish();
    EXPECT_EQ(content(first.path()), "one\n");
    EXPECT_EQ(content(second.path()), "two\n");
}

TEST_F(OutputFile, NameOfItsOwnNeverReplacesAFile) {
    TraceOutput first, second;
    std::string error;
    ASSERT_TRUE(first.open(path("trace"), error)) << error;
    const std::string own = path("trace") + "." + std::to_string(talvex_platform::process_id());
    {
        // The inner block closes the stream, so the bytes are in the file before open() meets it.
        std::ofstream there(own, std::ios::binary);
        there << "not a trace\n";
    }
    EXPECT_FALSE(second.open(path("trace"), error));
    EXPECT_NE(error.find(own + ": exists already"), std::string::npos) << error;
    first.finish();
    EXPECT_EQ(content(own), "not a trace\n");
}

TEST_F(OutputFile, EarlierTraceEmptied) {
    {
        std::ofstream earlier(path("trace"), std::ios::binary);
        // Longer than the new trace, so that any bytes left over from it would show after "new".
        earlier << std::string(5000, 'e') << "\n";
    }
    TraceOutput out;
    std::string error;
    ASSERT_TRUE(out.open(path("trace"), error)) << error;
    out.write("new\n");
    out.finish();
    EXPECT_EQ(content(path("trace")), "new\n");
}

TEST_F(OutputFile, DeviceWrittenAsItIs) {
#if defined(_WIN32)
    const std::string device = "NUL";
#else
    const std::string device = "/dev/null";
#endif
    TraceOutput out;
    std::string error;
    ASSERT_TRUE(out.open(device, error)) << error;
    for (int n = 0; n < 100; ++n) out.write(line_of(1, n));
    out.finish();
#if !defined(_WIN32)
    // The device must not have been replaced by an ordinary file of that name.
    EXPECT_TRUE(fs::is_character_file(device));
#endif
}

TEST_F(OutputFile, DirectoryRefused) {
    TraceOutput out;
    std::string error;
    EXPECT_FALSE(out.open(dir_.string(), error));
    EXPECT_NE(error.find(dir_.string()), std::string::npos) << error;
}

}  // namespace
