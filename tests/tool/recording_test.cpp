// The recording writer on its own: the formats and what they are told by,
// the places it refuses, the file that each format leaves (whole blocks,
// the temporary file renamed only by close()), a write that fails, and the
// HDF5 file read back through libhdf5 with every attribute.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "errors.h"
#include "recording.h"

#if defined(TALVEX_TEST_HDF5)
#include <hdf5.h>
#endif

namespace {

namespace fs = std::filesystem;
using talvex_tool::Failure;
using talvex_tool::Recording;
using talvex_tool::RecordFormat;
using talvex_tool::RecordingInfo;
using talvex_tool::UsageError;

// Takes Recording through its life (construct, describe, append, close) and checks the counters
// and the kept() text that it reports against the bytes on disk. The fixture gives each of its
// tests a fresh directory, so files() can show that just the expected names are there. The blocks
// come from sequence() and run on from one another, so a lost, repeated or reordered word shows in
// the content. The format table needs no files and runs without the fixture, while the HDF5 tests
// read the result back through Hdf5File, which goes to libhdf5 directly and not through the
// recording code.
class RecordingTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        // The random number keeps test processes that run at the same time out of each other's
        // directory.
        dir_ = fs::temp_directory_path() / ("talvex_recording_test_" + std::to_string(random()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const char *name) const { return (dir_ / name).string(); }
    // Sorted because directory_iterator promises no order and the tests compare with literal
    // lists.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Binary mode keeps line ends untranslated, so sizes compare byte for byte. A file that cannot
    // be opened also reads as an empty string.
    static std::string content(const std::string &file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static std::vector<std::uint32_t> sequence(std::uint32_t from, std::uint32_t count) {
        std::vector<std::uint32_t> words(count);
        for (std::uint32_t i = 0; i < count; ++i) words[i] = from + i;
        return words;
    }
    // The HDF5 metadata test compares several of these values with literals of its own, so change
    // both together.
    static RecordingInfo info() {
        RecordingInfo info;
        info.board = 2;
        info.model = "TALVEX-DIO32";
        info.bus = 1;
        info.slot = 4;
        info.channel = 1;
        info.input_mode = 5;
        info.output_mode = 1;
        info.autocal = "passed";
        info.autocal_bit = 1;
        info.start_time = talvex_tool::utc_now();
        info.library_version = "0.1.0";
        info.library = "/lib/libtalvex_64.so";
        info.bridge_library = "/lib/libPlxApi_5.22_64.so (the simulator)";
        return info;
    }

    fs::path dir_;
};

TEST(RecordFormats, ByOptionOrExtensionAndRefusedWhereNeitherTells) {
    struct Case {
        const char *option, *file;
        RecordFormat format;
        const char *refusal;  // a part of the UsageError, or null
    };
    // Asked at run time, so one table serves builds with and without HDF5: the same rows expect
    // either the format or the refusal.
    const bool hdf5 = talvex_tool::hdf5_built();
    // The rows fix three rules: an extension's case does not matter, an option wins over the
    // extension (csv with x.bin gives csv), and "-" has no extension and so needs an option. The
    // last row must name standard output even in a build without HDF5. In refused rows the format
    // is not compared.
    const Case cases[] = {
        {"", "x.bin", RecordFormat::bin, nullptr},
        {"", "x.CSV", RecordFormat::csv, nullptr},
        {"", "x.h5", RecordFormat::hdf5, hdf5 ? nullptr : "built without HDF5"},
        {"", "x.hdf5", RecordFormat::hdf5, hdf5 ? nullptr : "built without HDF5"},
        {"", "x.HE5", RecordFormat::hdf5, hdf5 ? nullptr : "built without HDF5"},
        {"csv", "x.bin", RecordFormat::csv, nullptr},
        {"hdf5", "x.dat", RecordFormat::hdf5, hdf5 ? nullptr : "built without HDF5"},
        {"bin", "-", RecordFormat::bin, nullptr},
        {"", "x.txt", RecordFormat::bin, "name it .bin, .csv or .h5, or give --format bin|csv|hdf5"},
        {"", "x", RecordFormat::bin, "cannot tell the format of x from its extension"},
        {"", "-", RecordFormat::bin, "cannot tell the format of '-'"},
        {"hdf5", "-", RecordFormat::hdf5, "cannot go to standard output"},
    };
    for (const Case &c : cases) {
        if (c.refusal == nullptr) {
            EXPECT_EQ(talvex_tool::resolve_record_format(c.option, c.file), c.format) << c.option << " " << c.file;
            continue;
        }
        // A try block instead of EXPECT_THROW, because the message is checked too. An exception of
        // another type escapes and fails the test.
        try {
            talvex_tool::resolve_record_format(c.option, c.file);
            ADD_FAILURE() << c.option << " " << c.file << " was taken";
        } catch (const UsageError &e) {
            EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
        }
    }
}

TEST_F(RecordingTest, BinAndCsvHoldTheBlocksAndTheTargetAppearsOnlyAtClose) {
    for (const RecordFormat format : {RecordFormat::bin, RecordFormat::csv}) {
        const std::string file = path(format == RecordFormat::bin ? "r.bin" : "r.csv");
        Recording recording(file, format, 4);
        recording.describe(info());
        recording.append(sequence(0, 4));
        recording.append(sequence(4, 3));  // a short transfer's block
        // An overrun raises its own counter only; the words and blocks checked below stay at 7 and
        // 2.
        recording.count_overrun();
        EXPECT_FALSE(fs::exists(file));  // still under its temporary name
        EXPECT_EQ(recording.kept(), "no " + file + " was made");
        recording.close("duration");
        EXPECT_EQ(recording.words(), 7u);
        EXPECT_EQ(recording.blocks(), 2u);
        EXPECT_EQ(recording.overruns(), 1u);
        EXPECT_EQ(recording.kept(), "kept 7 words (2 blocks) in " + file);
        if (format == RecordFormat::bin) {
            // The length is given because the literal holds NUL bytes, at the first of which the
            // string would otherwise end. 7 words of 4 bytes, lowest byte first, make 28.
            EXPECT_EQ(content(file), std::string("\0\0\0\0\1\0\0\0\2\0\0\0\3\0\0\0\4\0\0\0\5\0\0\0\6\0\0\0", 28));
            EXPECT_EQ(recording.bytes(), 28u);
        } else {
            EXPECT_EQ(content(file), "0\n1\n2\n3\n4\n5\n6\n");
            // Seven one-digit numbers, each with its newline, make 14 bytes.
            EXPECT_EQ(recording.bytes(), 14u);
        }
    }
    EXPECT_EQ(files(), (std::vector<std::string>{"r.bin", "r.csv"}));
}

TEST_F(RecordingTest, AnOldFileIsReplacedAtCloseAndStaysAsItWasWithoutIt) {
    const std::string file = path("old.bin");
    // The unnamed stream is destroyed at the end of the statement, so the old content is on disk
    // before the recording starts.
    std::ofstream(file, std::ios::binary) << "old content";
    {
        Recording recording(file, RecordFormat::bin, 2);
        recording.append(sequence(7, 2));
        EXPECT_EQ(recording.kept(), file + " is as it was");
    }  // never closed: a failure before the recording began
    EXPECT_EQ(content(file), "old content");
    // Destroying the unclosed recording must also remove its temporary file.
    EXPECT_EQ(files(), std::vector<std::string>{"old.bin"});

    Recording recording(file, RecordFormat::bin, 2);
    recording.close("SIGINT");  // stopped before its first block: an empty recording
    EXPECT_EQ(content(file), "");
    EXPECT_EQ(recording.kept(), "kept 0 words (0 blocks) in " + file);
}

TEST_F(RecordingTest, ThePlacesThatCaptureRefusesAreRefused) {
    // An existing directory as the target is a usage error, while a missing parent folder is a
    // Failure; the tests keep the two exception types apart.
    EXPECT_THROW(Recording(dir_.string(), RecordFormat::bin, 2), UsageError);
    EXPECT_THROW(Recording(path("no/such/folder.bin"), RecordFormat::bin, 2), Failure);
    if (talvex_tool::hdf5_built()) {
        if (fs::exists("/dev/null")) EXPECT_THROW(Recording("/dev/null", RecordFormat::hdf5, 2), UsageError);
        EXPECT_THROW(Recording(path("no/such/folder.h5"), RecordFormat::hdf5, 2), Failure);
    }
    // A constructor that throws must leave nothing behind, not even a temporary file.
    EXPECT_EQ(files(), std::vector<std::string>{});
}

TEST_F(RecordingTest, AWriteThatFailsIsAFailureAndTheBlocksBeforeItStay) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    Recording full("/dev/full", RecordFormat::bin, 2);
    // Every write to /dev/full fails for lack of space. The throw is expected from append()
    // itself, so these 8 bytes must reach the device there and not wait in a buffer until close().
    EXPECT_THROW(full.append(sequence(0, 2)), Failure);
    // The counters may advance only after a block is written, or kept() would claim words that are
    // not in the file.
    EXPECT_EQ(full.words(), 0u);
    EXPECT_EQ(full.blocks(), 0u);

    Recording null("/dev/null", RecordFormat::csv, 2);
    null.append(sequence(0, 2));
    null.close("words");
    EXPECT_EQ(null.kept(), "2 words (1 block) went to /dev/null");
}

#if defined(TALVEX_TEST_HDF5)

// The dataset "words" of an HDF5 file, and its attributes.
struct Hdf5File {
    explicit Hdf5File(const std::string &file) {
        // Turns off libhdf5's automatic error printing; a failed open shows as a negative id
        // instead.
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
        id = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
        if (id >= 0) words = H5Dopen2(id, "words", H5P_DEFAULT);
    }
    // The dataset is closed before its file. An object must not be copied, since both copies would
    // close the same ids.
    ~Hdf5File() {
        if (words >= 0) H5Dclose(words);
        if (id >= 0) H5Fclose(id);
    }
    std::vector<std::uint32_t> data() const {
        const hid_t space = H5Dget_space(words);
        hsize_t size = 0;
        // The call writes one size per dimension and there is room for one, so the dataset must be
        // one-dimensional.
        H5Sget_simple_extent_dims(space, &size, nullptr);
        H5Sclose(space);
        std::vector<std::uint32_t> out(size);
        if (size > 0) H5Dread(words, H5T_NATIVE_UINT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, out.data());
        return out;
    }
    std::uint64_t number(const char *name) const {
        // Preset to all ones, so that a read that fails is not taken for a real 0.
        std::uint64_t value = ~std::uint64_t{0};
        const hid_t attribute = H5Aopen(words, name, H5P_DEFAULT);
        H5Aread(attribute, H5T_NATIVE_UINT64, &value);
        H5Aclose(attribute);
        return value;
    }
    std::string text(const char *name) const {
        const hid_t attribute = H5Aopen(words, name, H5P_DEFAULT);
        const hid_t type = H5Aget_type(attribute);
        char *value = nullptr;
        // Reads a variable-length string: the library allocates the text and stores its pointer in
        // value, so H5free_memory must release it. A fixed-length attribute would not fit this
        // call.
        H5Aread(attribute, type, &value);
        std::string out = value != nullptr ? value : "(none)";
        H5free_memory(value);
        H5Tclose(type);
        H5Aclose(attribute);
        return out;
    }
    // H5Aexists returns a negative number on error, which must not count as present.
    bool has(const char *name) const { return H5Aexists(words, name) > 0; }
    hid_t id = -1, words = -1;
};

TEST_F(RecordingTest, AnHdf5FileIsValidAtEveryBlockAndHoldsItsMetadata) {
    const std::string file = path("r.h5");
    Recording recording(file, RecordFormat::hdf5, 3);
    recording.describe(info());
    recording.append(sequence(0, 3));
    recording.append(sequence(3, 3));
    {
        // Before close(), the temporary file is a valid file of the blocks so far.
        std::vector<fs::path> parts;
        // The temporary file's name is not assumed; it is found as the directory's only entry.
        for (const auto &entry : fs::directory_iterator(dir_)) parts.push_back(entry.path());
        ASSERT_EQ(parts.size(), 1u);
        const Hdf5File partial(parts[0].string());
        ASSERT_GE(partial.words, 0);
        EXPECT_EQ(partial.data(), sequence(0, 6));
        // The blocks attribute must be brought up to date by each append, not just at close. The
        // reader then goes out of scope before the recording writes again.
        EXPECT_EQ(partial.number("blocks"), 2u);
    }
    recording.append(sequence(6, 2));
    recording.count_overrun();
    recording.close("SIGTERM");
    EXPECT_EQ(files(), std::vector<std::string>{"r.h5"});

    const Hdf5File h5(file);
    ASSERT_GE(h5.words, 0);
    EXPECT_EQ(h5.data(), sequence(0, 8));
    for (const char *name : talvex_tool::kRecordingAttributes) EXPECT_TRUE(h5.has(name)) << name;
    EXPECT_EQ(h5.number("words"), 8u);
    EXPECT_EQ(h5.number("blocks"), 3u);
    EXPECT_EQ(h5.number("overruns"), 1u);
    // Still the size given to the constructor, although the last block held 2 words.
    EXPECT_EQ(h5.number("block_words"), 3u);
    EXPECT_EQ(h5.number("board"), 2u);
    EXPECT_EQ(h5.number("input_mode"), 5u);
    EXPECT_EQ(h5.text("model"), "TALVEX-DIO32");
    EXPECT_EQ(h5.text("autocal"), "passed");
    EXPECT_EQ(h5.text("stopped_by"), "SIGTERM");
    EXPECT_EQ(h5.text("bridge_library"), "/lib/libPlxApi_5.22_64.so (the simulator)");
    // The time differs from run to run, so only its length is compared, 24 characters in this
    // form.
    EXPECT_EQ(h5.text("start_time").size(), std::string("2026-01-31T12:34:56.789Z").size());
}

TEST_F(RecordingTest, AnHdf5FileNeverOpensWhatIsThereAndReplacesAnOldFileAtClose) {
    const std::string file = path("old.h5");
    std::ofstream(file, std::ios::binary) << "old content";
    // The link's target is relative, so it resolves within the link's own directory.
    fs::create_symlink("old.h5", dir_ / "link.h5");
    {
        Recording recording(path("link.h5"), RecordFormat::hdf5, 4);  // the link is followed, and stays
        recording.append(sequence(0, 4));
    }
    EXPECT_EQ(content(file), "old content");
    Recording recording(path("link.h5"), RecordFormat::hdf5, 4);
    recording.append(sequence(0, 4));
    recording.close("words");
    // The rename at close must go to the file that the link points to; renaming onto the link's
    // own path would replace the link with a plain file.
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.h5"));
    EXPECT_EQ(Hdf5File(file).data(), sequence(0, 4));
    EXPECT_EQ(files(), (std::vector<std::string>{"link.h5", "old.h5"}));
}

#endif

}  // namespace
