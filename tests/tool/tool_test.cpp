// The talvex tool's work, run in this process against a simulator the test
// controls: number parsing, the files of capture and send, and how a
// failure ends (exit code, message, nothing left behind).
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "cli.h"
#if defined(TALVEX_TEST_SCHEMAS)
#include <nlohmann/json.hpp>
#include <set>
#endif
#include "talvex_events.h"
#include "errors.h"
#include "numbers.h"
#include "platform.h"
#include "register_map.h"
#include "sim_fixture.h"
#include "talvex.hpp"
#include "word_files.h"

namespace {

using namespace talvex_test;
namespace fs = std::filesystem;

// Every spelling that the command line and the CSV files take, and every
// kind that they refuse, with the reason that the refusal gives.
TEST(ToolNumbers, DecimalWithoutLeadingZeroOrHexadecimalOnly) {
    struct Case {
        const char *text;
        std::uint64_t value;   // when accepted
        const char *problem;  // when refused: what check_number says is wrong
    };
    const Case cases[] = {
        {"0", 0, nullptr},
        {"7", 7, nullptr},
        {"42", 42, nullptr},
        {"18446744073709551615", UINT64_MAX, nullptr},
        {"0x0", 0, nullptr},
        {"0x1c", 0x1C, nullptr},
        {"0X1C", 0x1C, nullptr},
        {"0x00008000", 0x8000, nullptr},  // as the tool prints a register
        {"0xFFFFFFFFFFFFFFFF", UINT64_MAX, nullptr},
        {"010", 0, "has a leading zero"},
        {"08", 0, "has a leading zero"},
        {"00", 0, "has a leading zero"},
        {"-1", 0, "has a sign"},
        {"+1", 0, "has a sign"},
        {"-0x1", 0, "has a sign"},
        {"", 0, "is not a number"},
        {"0x", 0, "is not a number"},
        {"x10", 0, "is not a number"},
        {" 1", 0, "is not a number"},
        {"0b101", 0, "has text after the number"},
        {"0o17", 0, "has text after the number"},
        {"12abc", 0, "has text after the number"},
        {"1 ", 0, "has text after the number"},
        {"1.0", 0, "has text after the number"},
        {"1e3", 0, "has text after the number"},
        {"0x1g", 0, "has text after the number"},
        {"0x10 ", 0, "has text after the number"},
        {"18446744073709551616", 0, "is out of range"},
        {"0x10000000000000000", 0, "is out of range"},
    };
    for (const Case &c : cases) {
        const auto value = talvex_tool::parse_number(c.text);
        const std::string problem = talvex_tool::check_number(c.text, 0, UINT64_MAX);
        if (c.problem == nullptr) {
            EXPECT_EQ(value, std::optional<std::uint64_t>(c.value)) << '"' << c.text << '"';
            EXPECT_EQ(problem, "") << c.text;
        } else {
            EXPECT_EQ(value, std::nullopt) << '"' << c.text << '"';
            EXPECT_EQ(problem, "'" + std::string(c.text) + "' " + c.problem +
                                   "; give a decimal or 0x-hexadecimal number from 0 to 18446744073709551615")
                << c.text;
        }
    }
}

TEST(ToolNumbers, TheRangeIsPartOfTheCheckAndOfWhatIsSaid) {
    struct Case {
        const char *text;
        std::uint64_t min, max;
        const char *said;
    };
    for (const Case &c : {Case{"11", 1, 10, "'11' is out of range; give a decimal or 0x-hexadecimal number from 1 to 10"},
                          Case{"0", 1, 10, "'0' is out of range; give a decimal or 0x-hexadecimal number from 1 to 10"},
                          Case{"0xA", 1, 10, ""}, Case{"1", 1, 10, ""},
                          Case{"4294967296", 0, 0xFFFFFFFF,
                               "'4294967296' is out of range; give a decimal or 0x-hexadecimal number from 0 to "
                               "4294967295"},
                          Case{"0x100", 0, 0xFF, "'0x100' is out of range; give a decimal or 0x-hexadecimal number "
                                                 "from 0 to 255"}}) {
        EXPECT_EQ(talvex_tool::check_number(c.text, c.min, c.max), c.said) << c.text;
    }
}

// One board (simulator device 0) and a directory of its own for the files.
class Tool : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        PlxSim_AddDevice(kPlx, 0x2306, 1, 4);
        std::random_device random;
        dir_ = fs::temp_directory_path() / ("talvex_tool_test_" + std::to_string(random()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        EXPECT_EQ(PlxSim_DevicesOpen(), 0u);
        EXPECT_EQ(PlxSim_BuffersHeld(), 0u);
        fs::remove_all(dir_);
        SimTest::TearDown();
    }

    static int tool(std::vector<std::string> args) {
        args.insert(args.begin(), "talvex");
        std::vector<const char *> argv;
        for (const std::string &arg : args) argv.push_back(arg.c_str());
        return talvex_tool::run(static_cast<int>(argv.size()), argv.data());
    }
    // The tool's exit code, and what it said on stderr.
    static std::pair<int, std::string> tool_stderr(std::vector<std::string> args) {
        testing::internal::CaptureStderr();
        const int code = tool(std::move(args));
        return {code, testing::internal::GetCapturedStderr()};
    }

    std::string path(const char *name) const { return (dir_ / name).string(); }
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
        return names;
    }
    static std::string content(const std::string &file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void put(const std::string &file, const std::string &text) {
        std::ofstream(file, std::ios::binary) << text;
    }
    static std::vector<std::uint32_t> little_endian_words(const std::string &bytes) {
        std::vector<std::uint32_t> words(bytes.size() / 4);
        for (std::size_t i = 0; i < words.size(); ++i) {
            for (std::size_t b = 0; b < 4; ++b) {
                words[i] |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[4 * i + b])) << (8 * b);
            }
        }
        return words;
    }
    // The bytes that this process has read (Linux counts them), or none
    // where that cannot be told.
    static std::optional<std::uint64_t> bytes_read() {
#if defined(__linux__)
        std::ifstream io("/proc/self/io");
        std::string key;
        std::uint64_t value = 0;
        while (io >> key >> value) {
            if (key == "rchar:") return value;
        }
#endif
        return std::nullopt;
    }
    static std::vector<std::uint32_t> output_port() {
        std::vector<std::uint32_t> words(300000);
        words.resize(PlxSim_PopOutput(0, words.data(), static_cast<std::uint32_t>(words.size())));
        return words;
    }

    fs::path dir_;
};

TEST_F(Tool, CaptureWritesTheSampleSequenceInBothFormats) {
    ASSERT_EQ(tool({"capture", "--words", "100000", "--out", path("words.bin")}), 0);
    const std::string bytes = content(path("words.bin"));
    ASSERT_EQ(bytes.size(), 400000u);
    EXPECT_EQ(bytes.substr(0, 8), std::string("\0\0\0\0\1\0\0\0", 8));  // little-endian
    const std::vector<std::uint32_t> words = little_endian_words(bytes);
    for (std::uint32_t i = 0; i < words.size(); ++i) ASSERT_EQ(words[i], i) << "word " << i;
    EXPECT_EQ(PlxSim_CallCount("PlxPci_DmaTransferBlock"), 4u);  // 3 whole blocks and 1696 words

    ASSERT_EQ(tool({"capture", "-n", "0x3", "-O", path("words.CSV")}), 0);
    EXPECT_EQ(content(path("words.CSV")), "0\n1\n2\n");
    ASSERT_EQ(tool({"capture", "-n", "2", "-O", path("words.dat"), "--format", "csv", "--channel", "1"}), 0);
    EXPECT_EQ(content(path("words.dat")), "0\n1\n");
    EXPECT_EQ(files().size(), 3u);  // no temporary file is left
}

TEST_F(Tool, CaptureClearsTheBoardsInputUnlessTold) {
    const std::uint32_t queued[] = {0xA, 0xB};
    struct Case {
        bool no_clear;
        const char *expected;
    };
    // Without the clear, the sequence also goes on from where it was.
    for (const Case c : {Case{true, "10\n11\n0\n"}, Case{false, "0\n1\n2\n"}, Case{true, "10\n11\n3\n"}}) {
        PlxSim_PushInput(0, queued, 2);
        std::vector<std::string> args = {"capture", "-n", "3", "-O", path("w.csv")};
        if (c.no_clear) args.push_back("--no-clear");
        ASSERT_EQ(tool(args), 0);
        EXPECT_EQ(content(path("w.csv")), c.expected);
    }
}

TEST_F(Tool, AFailedCaptureLeavesNoFileAndTheOldOneUntouched) {
    const auto [no_dir, why] = tool_stderr({"capture", "--words", "5", "--out", path("missing/x.bin")});
    EXPECT_EQ(no_dir, 1);
    EXPECT_NE(why.find("for " + path("missing/x.bin") + ": "), std::string::npos) << why;
    EXPECT_EQ(PlxSim_CallCount("PlxPci_DeviceOpen"), 0u);  // no board was touched

    put(path("old.bin"), "old content");
    PlxSim_FailCall("PlxPci_DmaTransferBlock", 3, kInjected);
    const auto [code, err] = tool_stderr({"capture", "--words", "100000", "--out", path("old.bin")});
    EXPECT_EQ(code, 1);
    EXPECT_EQ(err, "talvex: input transfer at word 65536 failed: bridge API status 0x2AB\n");
    EXPECT_EQ(content(path("old.bin")), "old content");
    EXPECT_EQ(files(), std::vector<std::string>{"old.bin"});

    PlxSim_ClearFaults();
    PlxSim_FailCall("PlxPci_DeviceClose", 1, kInjected);  // all words in, but the board did not close
    EXPECT_EQ(tool({"capture", "--words", "10", "--out", path("new.bin")}), 1);
    EXPECT_EQ(files(), std::vector<std::string>{"old.bin"});
    PlxSim_Reset();  // releases the board that did not close
}

TEST_F(Tool, SendDeliversTheFilesWordsInOrder) {
    put(path("words.csv"), "1\r\n0x2\n\n  3 \n4294967295\n");
    ASSERT_EQ(tool({"send", "--in", path("words.csv")}), 0);
    EXPECT_EQ(output_port(), (std::vector<std::uint32_t>{1, 2, 3, 0xFFFFFFFF}));

    std::string bytes;
    for (std::uint32_t i = 0; i < 70000; ++i) {
        const std::uint32_t word = 0x01000000u + i;
        for (int b = 0; b < 4; ++b) bytes += static_cast<char>((word >> (8 * b)) & 0xFF);
    }
    put(path("words.raw"), bytes);
    ASSERT_EQ(tool({"send", "-I", path("words.raw"), "-f", "bin", "-c", "1"}), 0);
    const std::vector<std::uint32_t> sent = output_port();
    ASSERT_EQ(sent.size(), 70000u);
    for (std::uint32_t i = 0; i < sent.size(); ++i) ASSERT_EQ(sent[i], 0x01000000u + i) << "word " << i;
}

TEST_F(Tool, SendRefusesBadContentAndSendsNothing) {
    struct Case {
        const char *name;
        std::string content;
        const char *message;
    };
    const Case cases[] = {
        {"odd.bin", "12345", "5 bytes are not a whole number of 32-bit words"},
        {"junk.csv", "1\nabc\n", "line 2: 'abc' is not a number; give a decimal or 0x-hexadecimal number"},
        {"big.csv", "4294967296\n", "line 1: '4294967296' is out of range; give a decimal or 0x-hexadecimal "
                                    "number from 0 to 4294967295"},
        {"minus.csv", "-1\n", "line 1: '-1' has a sign"},
        {"octal.csv", "7\n010\n", "line 2: '010' has a leading zero"},
        {"two.csv", "1,2\n", "line 1: '1,2' has text after the number"},
        {"long.csv", "1\n2\n" + std::string(100000, '7') + "\n",
         "long.csv line 3: longer than 80 characters, which no 32-bit word is"},
        {"late.csv", std::string(300000, '\n') + "0x\n", "late.csv line 300001: '0x' is not a number"},
        {"blocks.csv", [] {
             std::string lines;
             for (int i = 0; i < 40000; ++i) lines += "1\n";
             return lines + "x\n";
         }(),
         "blocks.csv line 40001: 'x' is not a number"},  // past a whole block: still nothing is sent
        {"words.txt", "1\n", "cannot tell the format of"},
    };
    for (const Case &c : cases) {
        put(path(c.name), c.content);
        const auto [code, err] = tool_stderr({"send", "--in", path(c.name)});
        EXPECT_EQ(code, 2) << c.name;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
    EXPECT_EQ(PlxSim_CallCount("PlxPci_DeviceOpen"), 0u);
}

// A file's content held in memory (the panel's uploads) reads as the file
// does: the same words, block by block and again after a rewind, and the
// same refusal with its place; and what encode_words writes reads back.
TEST_F(Tool, ContentInMemoryReadsAsItsFile) {
    using talvex_tool::Format;
    using talvex_tool::WordReader;
    struct Case {
        const char *name;
        std::string content;
    };
    const Case cases[] = {
        {"spaced.csv", " 1\r\n\n\t0x2 \n3\n4294967295\n5\n6\n7"},
        {"words.bin", std::string("\x01\0\0\0\xff\xff\xff\xff\x02\0\0\0\x03\0\0\0\x04\0\0\0", 20)},
        {"junk.csv", "1\n2\n3\n4\nx\n"},
        {"odd.bin", std::string(14, '\x07')},
        {"long.csv", "1\n" + std::string(200, '1') + "\n"},
        {"empty.csv", ""},
    };
    // Every word until the end, three at a time, or the refusal's text.
    const auto all = [](WordReader &reader) {
        std::string got;
        try {
            std::uint32_t block[3];
            while (const std::size_t count = reader.read(block)) {
                for (std::size_t i = 0; i < count; ++i) got += std::to_string(block[i]) + ",";
            }
        } catch (const talvex_tool::UsageError &e) {
            got += std::string("refused: ") + e.what();
        }
        return got;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        put(path(c.name), c.content);
        const Format format = talvex_tool::resolve_format("", c.name);
        WordReader from_file(path(c.name), format);
        WordReader from_memory(path(c.name), c.content, format);
        EXPECT_TRUE(from_memory.rewindable());
        const std::string expected = all(from_file);
        EXPECT_EQ(all(from_memory), expected);
        from_memory.rewind();
        EXPECT_EQ(all(from_memory), expected);
    }

    const std::vector<std::uint32_t> words = {0, 1, 0x80000000u, 0xFFFFFFFFu};
    for (const Format format : {Format::bin, Format::csv}) {
        std::string bytes = "left over";
        talvex_tool::encode_words(words, format, bytes);
        WordReader reader("encoded", bytes, format);
        std::vector<std::uint32_t> back(8);
        back.resize(reader.read(back));
        EXPECT_EQ(back, words) << talvex_tool::format_name(format);
    }
}

// The CSV reader's line-length limit at its edge: 80 characters are a line,
// 81 are refused, the line's end (LF or CR LF) not counted; also where the
// line runs across the reader's 64 KiB blocks, its end in the next block.
TEST_F(Tool, ACsvLineOfEightyCharactersIsReadAndOneMoreIsRefused) {
    using talvex_tool::Format;
    using talvex_tool::WordReader;
    const std::string eighty = std::string(70, ' ') + "4294967295";  // 80 characters
    const std::string eighty_one = " " + eighty;
    const auto lines = [](std::size_t bytes) {  // "1\n" lines, and a blank one for an odd count
        std::string text;
        for (std::size_t i = 0; i < bytes / 2; ++i) text += "1\n";
        if (bytes % 2 != 0) text += "\n";
        return text;
    };
    constexpr std::size_t kBlock = 1 << 16;
    struct Case {
        const char *what;
        std::string content;
        std::size_t words;           // read before the last one, when accepted
        std::uint64_t refused_line;  // 0: accepted, the last word 4294967295
    };
    const Case cases[] = {
        {"80, LF", "7\n" + eighty + "\n", 1, 0},
        {"80, CR LF", "7\r\n" + eighty + "\r\n", 1, 0},
        {"80 at the end", "7\n" + eighty, 1, 0},
        {"80 and a CR at the end", "7\n" + eighty + "\r", 1, 0},
        {"81, LF", "7\n" + eighty_one + "\n", 0, 2},
        {"81, CR LF", "7\n" + eighty_one + "\r\n", 0, 2},
        {"81 at the end", "7\n" + eighty_one, 0, 2},
        {"80 and two CRs", "7\n" + eighty + "\r\r\n", 0, 2},
        {"80 across two blocks", lines(kBlock - 40) + eighty + "\r\n", (kBlock - 40) / 2, 0},
        {"80, the CR ending a block", lines(kBlock - 81) + eighty + "\r\n", (kBlock - 81) / 2, 0},
        {"80, the LF starting a block", lines(kBlock - 80) + eighty + "\n", (kBlock - 80) / 2, 0},
        {"81 across two blocks", lines(kBlock - 40) + eighty_one + "\n", 0, (kBlock - 40) / 2 + 1},
        {"81, the CR starting a block", lines(kBlock - 81) + eighty_one + "\r\n", 0, (kBlock - 81) / 2 + 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        put(path("edge.csv"), c.content);
        WordReader from_file(path("edge.csv"), Format::csv);
        WordReader from_memory("edge.csv", c.content, Format::csv);
        for (WordReader *reader : {&from_file, &from_memory}) {
            std::vector<std::uint32_t> words(std::count(c.content.begin(), c.content.end(), '\n') + 2);
            try {
                words.resize(reader->read(words));
                EXPECT_EQ(c.refused_line, 0u);
                ASSERT_EQ(words.size(), c.words + 1);
                EXPECT_EQ(words.back(), 0xFFFFFFFFu);
            } catch (const talvex_tool::UsageError &e) {
                EXPECT_EQ(std::string(e.what()), reader->name() + " line " + std::to_string(c.refused_line) +
                                                     ": longer than 80 characters, which no 32-bit word is"
                                                     " (expected one word per line)");
            }
        }
    }
}

// The byte swap that a big-endian host applies between its words and a
// binary file's: each word's bytes reversed, and a file holds the words as
// a little-endian host keeps them in memory, as a big-endian one keeps them
// swapped.
TEST(ToolWords, TheByteSwapGivesTheFilesOrderOnABigEndianHost) {
    const std::vector<std::uint32_t> words = {0x11223344u, 0x000000FFu, 0x80000001u, 0u, 0xFFFFFFFEu};
    std::vector<std::uint32_t> swapped = words;
    talvex_tool::swap_word_bytes(swapped);
    EXPECT_EQ(swapped, (std::vector<std::uint32_t>{0x44332211u, 0xFF000000u, 0x01000080u, 0u, 0xFEFFFFFFu}));
    std::vector<std::uint32_t> back = swapped;
    talvex_tool::swap_word_bytes(back);
    EXPECT_EQ(back, words);

    std::string bytes;
    talvex_tool::encode_words(words, talvex_tool::Format::bin, bytes);
    EXPECT_EQ(bytes, std::string("\x44\x33\x22\x11\xFF\0\0\0\x01\0\0\x80\0\0\0\0\xFE\xFF\xFF\xFF", 20));
    const std::vector<std::uint32_t> &in_memory = talvex_tool::kFileWordsAsInMemory ? words : swapped;
    EXPECT_EQ(bytes, std::string(reinterpret_cast<const char *>(in_memory.data()), in_memory.size() * 4));
}

// send reads a regular file once, binary or CSV (a check of the whole file
// first, then the send, read it twice): the bytes this process read, as
// Linux counts them, against the file's size.
TEST_F(Tool, SendReadsEachByteOfAFileOnce) {
    if (!bytes_read()) GTEST_SKIP() << "counts the bytes read through Linux's /proc/self/io";
    std::string bin, csv;
    for (std::uint32_t i = 0; i < 262144; ++i) bin.append(reinterpret_cast<const char *>(&i), 4);  // the host's order: any words do
    for (std::uint32_t i = 0; i < 100000; ++i) csv += std::to_string(i) + "\n";
    put(path("words.bin"), bin);
    put(path("words.csv"), csv);
    for (const auto &[name, size, words] : {std::tuple{"words.bin", bin.size(), 262144u}, {"words.csv", csv.size(), 100000u}}) {
        SCOPED_TRACE(name);
        const std::uint64_t written = PlxSim_OutputWritten(0), before = *bytes_read();
        ASSERT_EQ(tool({"send", "--in", path(name)}), 0);
        const std::uint64_t read = *bytes_read() - before;
        EXPECT_GE(read, size);
        EXPECT_LT(read, size + size / 2);
        EXPECT_EQ(PlxSim_OutputWritten(0) - written, words);
    }
}

// A CSV file of more words than are kept in memory is checked whole before
// the board is touched all the same, and sent as it was checked: its words
// held in a scratch file of the temporary folder, which leaves nothing
// there (the file read once, and the scratch file's 4 bytes a word, fewer
// than the file's), or, with no temporary folder to be had, the file read
// again from its start.
TEST_F(Tool, ACsvFileBeyondTheMemoryBoundIsCheckedWholeAndSentInOrder) {
    namespace platform = talvex_tool::platform;
    const std::size_t words = talvex_tool::WordReader::kHeldInMemory + 40000;
    std::string csv;
    csv.reserve(words * 8);
    for (std::size_t i = 0; i < words; ++i) csv += std::to_string(i) + "\n";
    put(path("big.csv"), csv);
    put(path("bad.csv"), csv + "x\n");
    const fs::path scratch = dir_ / "scratch";
    fs::create_directories(scratch);
    // The tool with that temporary folder (the test's own stderr capture
    // needs the usual one).
    const auto send = [&](const fs::path &folder, const char *name) {
        const std::string usual = fs::temp_directory_path().string();
        testing::internal::CaptureStderr();
        platform::set_environment("TMPDIR", folder.string());  // Unix
        platform::set_environment("TMP", folder.string());     // Windows
        const int code = tool({"send", "--in", path(name)});
        platform::set_environment("TMPDIR", usual);
        platform::set_environment("TMP", usual);
        return std::pair{code, testing::internal::GetCapturedStderr()};
    };
    for (const auto &[folder, passes] : {std::pair{scratch, 1u}, {dir_ / "missing", 2u}}) {
        SCOPED_TRACE("temporary folder " + folder.string());
        const std::uint32_t opened = PlxSim_CallCount("PlxPci_DeviceOpen");
        const auto [code, err] = send(folder, "bad.csv");
        EXPECT_EQ(code, 2);
        EXPECT_NE(err.find("bad.csv line " + std::to_string(words + 1) + ": 'x' is not a number"), std::string::npos)
            << err;
        EXPECT_EQ(PlxSim_CallCount("PlxPci_DeviceOpen"), opened);  // nothing was sent

        const std::uint64_t written = PlxSim_OutputWritten(0);
        const std::optional<std::uint64_t> before = bytes_read();
        const auto [sent, said] = send(folder, "big.csv");
        ASSERT_EQ(sent, 0) << said;
        EXPECT_EQ(PlxSim_OutputWritten(0) - written, words);
        if (before) {
            const std::uint64_t read = *bytes_read() - *before;
            if (passes == 1) {
                EXPECT_LT(read, 2 * csv.size());
            } else {
                EXPECT_GE(read, 2 * csv.size());
            }
        }
        const std::vector<std::uint32_t> kept = output_port();  // the port's most recent words
        ASSERT_FALSE(kept.empty());
        for (std::size_t i = 0; i < kept.size(); ++i) {
            ASSERT_EQ(kept[i], words - kept.size() + i) << "word " << i << " of the " << kept.size() << " kept";
        }
        EXPECT_TRUE(fs::is_empty(scratch));
    }
}

TEST_F(Tool, FailuresNameTheStepAndTheStatus) {
    struct Case {
        std::vector<std::string> args;
        const char *operation;
        std::uint32_t nth;
        const char *message;
    };
    const Case cases[] = {
        {{"init"}, "PlxPci_PhysicalMemoryAllocate", 1, "talvex: open board 1 failed: 0x213 (resource not obtained)\n"},
        {{"read", "0x08"}, "PlxPci_PciBarSpaceRead", 1, "talvex: read of offset 0x8 failed: bridge API status 0x2AB\n"},
        {{"write", "4", "1"}, "PlxPci_PciBarSpaceWrite", 1, "talvex: write of offset 0x4 failed: bridge API status 0x2AB\n"},
        {{"mode", "-o", "1"}, "PlxPci_PciBarSpaceWrite", 1, "talvex: set output mode failed: bridge API status 0x2AB\n"},
        {{"clear", "input"}, "PlxPci_PciBarSpaceRead", 1, "talvex: clear input buffer failed: bridge API status 0x2AB\n"},
        {{"autocal"}, "ZK_CancelNotification", 1, "talvex: autocalibration failed: bridge API status 0x2AB\n"},
        {{"init", "--board", "2"}, "", 0, "talvex: board 2 not found: only board 1 found\n"},
        {{"demo", "--blocks", "3"}, "PlxPci_DmaTransferBlock", 2,
         "talvex: demo: input transfer 2 of 3 failed: bridge API status 0x2AB\n"},
    };
    for (const Case &c : cases) {
        if (c.nth != 0) PlxSim_FailCall(c.operation, c.nth, kInjected);
        const auto [code, err] = tool_stderr(c.args);
        EXPECT_EQ(code, 1) << c.message;
        EXPECT_EQ(err, c.message);
        EXPECT_EQ(PlxSim_DevicesOpen(), 0u) << c.message;
        PlxSim_ClearFaults();
    }
}

// Where the cause of a failure is known, the tool says what to do about it.
TEST_F(Tool, AFailureWithAKnownCauseSaysWhatToDo) {
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    {
        talvex::find_boards();
        talvex::Board held(1);  // open in this process already
        const auto [code, err] = tool_stderr({"init"});
        EXPECT_EQ(code, 1);
        EXPECT_EQ(err, "talvex: open board 1 failed: 0x2E3 (already open or registered)\n"
                       "talvex: hint: board 1 is open already in this process: close it before opening it again\n");
    }
    const Case cases[] = {
        {{"read", "0x3"}, "talvex: read of offset 0x3 failed: 0x2E4 (invalid argument)\ntalvex: hint: the board's "
                          "registers are 32 bits wide, at byte offsets that are multiples of 4 from 0x0 to 0xFC (a "
                          "window of 0x100 bytes); 0x3 is not a multiple of 4\n"},
        {{"write", "0xFFFFFFFC", "0"}, "talvex: write of offset 0xFFFFFFFC failed: 0x2E4 (invalid argument)\n"
                                       "talvex: hint: the board's registers are 32 bits wide, at byte offsets that "
                                       "are multiples of 4 from 0x0 to 0xFC (a window of 0x100 bytes); 0xFFFFFFFC "
                                       "is outside the window\n"},
    };
    for (const Case &c : cases) {
        const auto [code, err] = tool_stderr(c.args);
        EXPECT_EQ(code, 1) << c.message;
        EXPECT_EQ(err, c.message);
    }
    PlxSim_Reset();  // no boards at all
    const auto [code, err] = tool_stderr({"init"});
    EXPECT_EQ(code, 1);
    EXPECT_EQ(err.rfind("talvex: board 1 not found: no boards found\ntalvex: hint: ", 0), 0u) << err;
}

// ---- record -------------------------------------------------------------------

TEST_F(Tool, ARecordingThatTheBoardFailsMidwayKeepsItsWholeBlocksAndSaysSo) {
    PlxSim_FailCall("PlxPci_DmaTransferBlock", 3, kInjected);
    const auto [code, err] = tool_stderr({"record", "-O", path("run.bin"), "--block", "1000", "-d", "60s"});
    EXPECT_EQ(code, 1);
    EXPECT_EQ(err.rfind("talvex: input transfer at word 2000 failed: bridge API status 0x2AB; the recording stopped "
                        "after 2000 words (2 blocks) from board 1, DMA channel 0, in ",
                        0),
              0u)
        << err;
    EXPECT_NE(err.find("; kept 2000 words (2 blocks) in " + path("run.bin") + " (bin)\n"), std::string::npos) << err;
    const std::vector<std::uint32_t> words = little_endian_words(content(path("run.bin")));
    ASSERT_EQ(words.size(), 2000u);
    for (std::uint32_t i = 0; i < words.size(); ++i) ASSERT_EQ(words[i], i);
    EXPECT_EQ(files(), std::vector<std::string>{"run.bin"});

    // Before its first block the recording has begun nothing: an old file stays as it was.
    put(path("old.bin"), "old content");
    PlxSim_ClearFaults();
    PlxSim_FailCall("PlxPci_DeviceOpen", 1, kInjected);
    EXPECT_EQ(tool_stderr({"record", "-O", path("old.bin"), "-n", "10"}).first, 1);
    EXPECT_EQ(content(path("old.bin")), "old content");
    EXPECT_EQ(files().size(), 2u);
}

// ---- monitor ------------------------------------------------------------------

// The board's interrupt state as the bridge and InterruptControl hold it.
struct InterruptState {
    std::uint8_t enables;
    std::uint32_t control;
    bool operator==(const InterruptState &) const = default;
};
InterruptState interrupt_state() { return {PlxSim_InterruptEnables(0), PlxSim_ReadRegister(0, 0x04)}; }

constexpr std::uint8_t kGeneral = 0x01, kLocal = 0x04, kDma0 = 0x40, kDma1 = 0x80;

// Waits (event by event, up to 10 s) until the simulated board has `n`
// notifications registered.
bool registrations(std::uint32_t n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (PlxSim_Notifications(0) != n) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class Monitor : public Tool {
protected:
    // The board as an application left it: fields 0 and 2 selected (and a
    // bit above them set), the local input enabled.
    void arm_board() {
        discover();
        std::int32_t status = TALVEX_STATUS_SUCCESS;
        ASSERT_EQ(TALVEX_Get_Handle(&status, 1), 1);
        PlxSim_WriteRegister(0, 0x04, 0x00A00000);
        TALVEX_EnableInterrupt(1, TALVEX_LOCAL_FIELD(0, 2) | TALVEX_LOCAL_FIELD(2, 5), TALVEX_INTERRUPT_LOCAL, &status);
        TALVEX_Close_Handle(1, &status);
        ASSERT_EQ(status, TALVEX_STATUS_SUCCESS);
        ASSERT_EQ(interrupt_state(), (InterruptState{kGeneral | kLocal, 0x00A00502}));
    }
};

TEST_F(Monitor, PrintsALinePerNotificationAndEndsAtItsCount) {
    arm_board();
    const InterruptState before = interrupt_state();
    testing::internal::CaptureStdout();
    int code = -1;
    std::thread monitor([&] { code = tool({"monitor", "dma0", "field2=3", "--count", "2"}); });
    ASSERT_TRUE(registrations(2));
    // While it watches: field 2 holds 3, the other bits as they were, and DMA channel 0's interrupt is on.
    EXPECT_EQ(interrupt_state(), (InterruptState{kGeneral | kLocal | kDma0, 0x00A00302}));
    PlxSim_RaiseInterrupt(0, kDma1);  // not watched: no line
    PlxSim_RaiseInterrupt(0, kDma0);
    PlxSim_RaiseInterrupt(0, kLocal);
    monitor.join();
    const std::string lines = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 0);
    const std::regex line(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z board 1 (dma0|local) 1)");
    std::vector<std::string> sources;
    std::istringstream in(lines);
    for (std::string text; std::getline(in, text);) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(text, match, line)) << text;
        sources.push_back(match[1]);
    }
    std::sort(sources.begin(), sources.end());
    EXPECT_EQ(sources, (std::vector<std::string>{"dma0", "local"}));
    EXPECT_EQ(PlxSim_Notifications(0), 0u);
    EXPECT_EQ(interrupt_state(), before);
}

TEST_F(Monitor, JsonLinesCarryTheTimeTheBoardTheSourceAndItsCount) {
    testing::internal::CaptureStdout();
    int code = -1;
    std::thread monitor([&] { code = tool({"monitor", "--json", "-n", "1", "dma1"}); });
    ASSERT_TRUE(registrations(1));
    PlxSim_RaiseInterrupt(0, kDma1);
    monitor.join();
    const std::string lines = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(std::regex_match(lines, std::regex(R"(\{"time": "[-0-9T:.]+Z", "elapsed_s": [0-9]+\.[0-9]{6}, )"
                                                   R"("board": 1, "source": "dma1", "count": 1\}\n)")))
        << lines;
#if defined(TALVEX_TEST_SCHEMAS)
    // The line has every field that its schema requires, and none it does not list.
    const nlohmann::json schema =
        nlohmann::json::parse(std::ifstream(std::string(TALVEX_TEST_SCHEMAS) + "/monitor-line.schema.json"));
    const nlohmann::json line = nlohmann::json::parse(lines);
    std::set<std::string> keys, listed, required;
    for (const auto &item : line.items()) keys.insert(item.key());
    for (const auto &item : schema["properties"].items()) listed.insert(item.key());
    for (const auto &name : schema["required"]) required.insert(name.get<std::string>());
    EXPECT_EQ(keys, listed);
    EXPECT_EQ(keys, required);
    EXPECT_TRUE(std::regex_match(line["time"].get<std::string>(),
                                 std::regex(schema["properties"]["time"]["pattern"].get<std::string>())));
#endif
    // A fresh board: the source's enable is off again; the general enable,
    // which the library switches on with every enable, stays on.
    EXPECT_EQ(interrupt_state(), (InterruptState{kGeneral, 0}));
}

#if defined(TALVEX_TEST_RAISED_SIGNALS)
TEST_F(Monitor, CtrlCCancelsAndLeavesTheBoardAsItFoundIt) {
    arm_board();
    const InterruptState before = interrupt_state();
    int code = -1;
    std::string err;
    std::thread monitor([&] {
        testing::internal::CaptureStderr();
        code = tool({"monitor", "dma0", "dma1", "field0=7", "field1=1", "local"});
        err = testing::internal::GetCapturedStderr();
    });
    ASSERT_TRUE(registrations(3));
    EXPECT_EQ(interrupt_state(), (InterruptState{kGeneral | kLocal | kDma0 | kDma1, 0x00A00517}));
    std::raise(SIGINT);  // caught by the tool's watch, as Ctrl-C is
    monitor.join();
    EXPECT_EQ(code, 130);
    EXPECT_EQ(err, "talvex: monitor stopped by SIGINT after 0 notifications; the board's interrupts are as they were\n");
    EXPECT_EQ(PlxSim_Notifications(0), 0u);
    EXPECT_EQ(interrupt_state(), before);
    EXPECT_EQ(TalvexEvents_Open(), 0u);  // every event closed
}
#endif

TEST_F(Monitor, ATimeoutEndsItAndABadSourceIsRefused) {
    EXPECT_EQ(tool({"monitor", "local", "--timeout", "20ms"}), 0);
    EXPECT_EQ(interrupt_state(), (InterruptState{0, 0}));  // nothing was enabled
    for (const char *bad : {"dma2", "field3=1", "field0=0", "field0=8", "field1=x", "DMA0"}) {
        const auto [code, err] = tool_stderr({"monitor", bad});
        EXPECT_EQ(code, 2) << bad;
        EXPECT_NE(err.find("talvex monitor: SOURCE"), std::string::npos) << err;
    }
    EXPECT_EQ(PlxSim_CallCount("PlxPci_DeviceOpen"), 1u);  // a bad source touches no board
}

// ---- regs -----------------------------------------------------------------------

#if defined(TALVEX_TEST_SCHEMAS)
// Every register and field of the library's map, decoded from values that
// set fields apart; the data port read only when asked.
TEST_F(Tool, RegsJsonDecodesEveryFieldOfTheMap) {
    namespace regs = talvex::regs;
    PlxSim_WriteRegister(0, regs::kBoardControl, 0x00004103);      // InputMode 3, OutputMode 1, AutocalResult 1
    PlxSim_WriteRegister(0, regs::kInterruptControl, 0x00A00572);  // fields 2, 7, 5 and bits above them
    for (const bool ports : {false, true}) {
        testing::internal::CaptureStdout();
        std::vector<std::string> args = {"regs", "--json"};
        if (ports) args.push_back("--read-ports");
        ASSERT_EQ(tool(args), 0);
        const nlohmann::json document = nlohmann::json::parse(testing::internal::GetCapturedStdout());
        EXPECT_EQ(document["status"], 512);
        EXPECT_TRUE(document["failure"].is_null());
        const auto &registers = document["registers"];
        ASSERT_EQ(registers.size(), std::size(regs::kRegisters));
        for (std::size_t i = 0; i < registers.size(); ++i) {
            const regs::Register &r = regs::kRegisters[i];
            const auto &got = registers[i];
            SCOPED_TRACE(r.name);
            EXPECT_EQ(got["offset"], r.offset);
            EXPECT_EQ(got["name"], r.name);
            EXPECT_EQ(got["meaning"], r.meaning);
            const bool read = regs::readable(r.access) && (!r.data_port() || ports);
            EXPECT_EQ(got["read"], read);
            if (read && !r.data_port()) EXPECT_EQ(got["value"], PlxSim_ReadRegister(0, r.offset));
            ASSERT_EQ(got["fields"].size(), r.fields.size());
            for (std::size_t j = 0; j < r.fields.size(); ++j) {
                const regs::Field &f = r.fields[j];
                const auto &field = got["fields"][j];
                EXPECT_EQ(field["name"], f.name);
                EXPECT_EQ(field["low"], f.low);
                EXPECT_EQ(field["width"], f.width);
                EXPECT_EQ(field["mask"], f.mask());
                EXPECT_EQ(field["meaning"], f.meaning);
                EXPECT_EQ(field["value"], f.value_in(PlxSim_ReadRegister(0, r.offset))) << f.name;
            }
        }
        EXPECT_EQ(registers[0]["fields"][0]["value"], 3);  // InputMode
        EXPECT_EQ(registers[0]["fields"][3]["value"], 1);  // AutocalResult
        EXPECT_EQ(registers[1]["fields"][1]["value"], 7);  // Field 1
    }
    // The register reads that reached the bridge: one each, and InputData's only with --read-ports.
    std::size_t readable = 0, ports = 0;
    for (const regs::Register &r : regs::kRegisters) {
        if (!regs::readable(r.access)) continue;
        ++readable;
        if (r.data_port()) ++ports;
    }
    EXPECT_EQ(PlxSim_CallCount("PlxPci_PciBarSpaceRead"), 2 * (readable - ports) + ports);
}
#endif

}  // namespace