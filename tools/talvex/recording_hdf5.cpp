// A recording's HDF5 file, through libhdf5: one dataset "words" of
// unsigned 32-bit little-endian words, chunked by the block and extendable
// without limit, with the recording's metadata as its attributes. The file
// is flushed at each block's end, so that what is on disk is a valid file
// holding every block so far, whatever stops the recording.
#include <hdf5.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "errors.h"
#include "recording_writer.h"

namespace talvex_tool {

namespace {

// libhdf5 prints its error stack unless told not to; the tool says what
// failed itself, with the innermost reason of the stack.
herr_t innermost(unsigned, const H5E_error2_t *error, void *data) {
    auto *text = static_cast<std::string *>(data);
    if (error->desc != nullptr && error->desc[0] != '\0') {
        *text = error->desc;
    } else if (error->func_name != nullptr) {
        *text = error->func_name;
    }
    return 0;
}

// Builds the reason for a message from errno and the library's error stack, then clears the stack
// so that an old error cannot turn up in a later message. The system's reason comes first with the
// library's text in brackets; with neither, it is "HDF5 error". errno comes in by value, so the
// library calls here cannot change it.
std::string hdf5_reason(int saved_errno) {
    std::string text;
    H5Ewalk2(H5E_DEFAULT, H5E_WALK_UPWARD, innermost, &text);
    H5Eclear2(H5E_DEFAULT);
    if (saved_errno != 0) return std::strerror(saved_errno) + (text.empty() ? std::string() : " (" + text + ")");
    return text.empty() ? std::string("HDF5 error") : text;
}

void quiet() { H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr); }

// An identifier of libhdf5, closed by its own function when it goes.
class Id {
public:
    Id() = default;
    Id(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
    ~Id() { reset(); }
    Id(const Id &) = delete;
    Id &operator=(const Id &) = delete;
    // Takes over the identifier and leaves the other one invalid, so that only one of the two
    // closes it. This is what lets a member or local start empty and be filled later.
    Id &operator=(Id &&other) noexcept {
        if (this != &other) {
            reset();
            id_ = other.id_;
            close_ = other.close_;
            other.id_ = H5I_INVALID_HID;
        }
        return *this;
    }
    hid_t get() const { return id_; }
    bool valid() const { return id_ >= 0; }
    // Closes it now: false when that failed.
    bool reset() {
        // The member is made invalid before the close function runs, so an identifier is never
        // closed twice, even when closing fails. An empty Id counts as success.
        const hid_t id = id_;
        id_ = H5I_INVALID_HID;
        return id < 0 || close_(id) >= 0;
    }

private:
    hid_t id_ = H5I_INVALID_HID;
    herr_t (*close_)(hid_t) = nullptr;
};

// Keeps the file open from the constructor to close(), with the dataset "words" growing by one
// block at each write(). The attributes sit on the dataset, not on the file's root. Work goes to
// the temporary file, which takes the target's name only in close().
class Hdf5Writer final : public Recording::Writer {
public:
    Hdf5Writer(const std::string &target, std::uint32_t block_words) : place_(target) {
        // Comes before the first library call that can fail, so that the reason appears only in
        // the tool's own message.
        quiet();
        place_.make_temporary([&](const std::filesystem::path &path) {
            errno = 0;
            // H5F_ACC_EXCL: a name that exists (a file, a link) is never opened.
            const hid_t file = H5Fcreate(path.string().c_str(), H5F_ACC_EXCL, H5P_DEFAULT, H5P_DEFAULT);
            if (file < 0) {
                // The callback reports failure as an error number and success as 0, so a failure
                // that left errno at 0 must still return something else.
                const int error = errno != 0 ? errno : EIO;
                H5Eclear2(H5E_DEFAULT);
                return error;
            }
            // Set only on success, so a failed attempt leaves nothing to close.
            file_ = Id(file, H5Fclose);
            return 0;
        });
        // The dataset starts with no words and no upper limit; HDF5 allows such a dataset only
        // with a chunked layout.
        const hsize_t none[1] = {0};
        const hsize_t unlimited[1] = {H5S_UNLIMITED};
        // A chunk of 0 words is not allowed, so a block size of 0 becomes 1.
        const hsize_t chunk[1] = {block_words == 0 ? 1 : block_words};
        const Id space(H5Screate_simple(1, none, unlimited), H5Sclose);
        const Id properties(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
        if (!space.valid() || !properties.valid() || H5Pset_chunk(properties.get(), 1, chunk) < 0) {
            fail("cannot describe the dataset of");
        }
        words_ = Id(H5Dcreate2(file_.get(), "words", H5T_STD_U32LE, space.get(), H5P_DEFAULT, properties.get(),
                               H5P_DEFAULT),
                    H5Dclose);
        if (!words_.valid()) fail("cannot make the dataset of");
        set("block_words", block_words);
        set("words", 0);
        set("blocks", 0);
        set("overruns", 0);
        set("format_version", 1);
        set("stopped_by", std::string());
        // From here on the file holds an empty dataset with its counts at zero, even if no block
        // follows.
        flush();
    }

    // Can be called again, since set() rewrites an attribute that exists. The flush puts the
    // description on disk before the next block.
    void describe(const RecordingInfo &info) override {
        set("board", info.board);
        set("model", info.model);
        set("bus", info.bus);
        set("slot", info.slot);
        set("channel", info.channel);
        set("input_mode", info.input_mode);
        set("output_mode", info.output_mode);
        set("autocal", info.autocal);
        set("autocal_bit", info.autocal_bit);
        set("start_time", info.start_time);
        set("library_version", info.library_version);
        set("library", info.library);
        set("bridge_library", info.bridge_library);
        flush();
    }

    std::uint64_t write(std::span<const std::uint32_t> block, const RecordingCounts &after) override {
        // Nothing to write. The Recording still counts the block, and that count reaches the
        // attributes with the next block that has words, or at close().
        if (block.empty()) return 0;
        // `after` already includes this block, so its first word goes at the old end: 65536 words
        // after a block of 32768 gives a start of 32768.
        const hsize_t start[1] = {after.words - block.size()};
        const hsize_t count[1] = {block.size()};
        const hsize_t extent[1] = {after.words};
        errno = 0;
        // The dataset must grow before the block's range can be selected in it.
        bool written = H5Dset_extent(words_.get(), extent) >= 0;
        if (written) {
            // Fetched after the extension, because a dataspace is a copy of the extent at the time
            // of the call.
            const Id file_space(H5Dget_space(words_.get()), H5Sclose);
            const Id memory_space(H5Screate_simple(1, count, nullptr), H5Sclose);
            written = file_space.valid() && memory_space.valid() &&
                      H5Sselect_hyperslab(file_space.get(), H5S_SELECT_SET, start, nullptr, count, nullptr) >= 0 &&
                      H5Dwrite(words_.get(), H5T_NATIVE_UINT32, memory_space.get(), file_space.get(), H5P_DEFAULT,
                               block.data()) >= 0;
        }
        if (written) {
            // The counts follow the data, and one flush takes both to disk, so that the attributes
            // match the words there.
            written = update(after) && H5Fflush(file_.get(), H5F_SCOPE_LOCAL) >= 0;
        }
        if (!written) {
            // Taken before the steps back, whose own library calls would replace both errno and
            // the error stack.
            const std::string reason = hdf5_reason(errno);
            // Back to the blocks before this one.
            const hsize_t before[1] = {start[0]};
            // Shrinks the dataset to its old length and then sets the two counts back. "overruns"
            // needs no step back, since it does not depend on this block.
            H5Dset_extent(words_.get(), before);
            update("words", start[0]);
            update("blocks", after.blocks - 1);
            H5Fflush(file_.get(), H5F_SCOPE_LOCAL);
            H5Eclear2(H5E_DEFAULT);
            throw Failure("cannot write " + place_.written_name() + ": " + reason);
        }
        // The data alone, 4 bytes a word, without HDF5's own structures.
        return block.size() * 4;
    }

    void close(const std::string &stopped_by, const RecordingCounts &counts) override {
        errno = 0;
        const bool described = update(counts) && set_string("stopped_by", stopped_by);
        // The dataset goes first, because libhdf5 keeps a file open while objects in it are open.
        // Both results are checked here, as the destructor could not report a failed close.
        const bool closed = words_.reset() && file_.reset();
        if (!described || !closed) throw Failure("cannot complete " + place_.written_name() + ": " + hdf5_reason(errno));
        // Only after libhdf5 has let go of the file, so that the target's name never points to a
        // half-finished one.
        place_.commit();
    }

    const FilePlace &place() const override { return place_; }

private:
    [[noreturn]] void fail(const std::string &what) {
        throw Failure(what + " " + place_.written_name() + ": " + hdf5_reason(errno));
    }

    void flush() {
        if (H5Fflush(file_.get(), H5F_SCOPE_LOCAL) < 0) fail("cannot write");
    }

    // A scalar attribute of the dataset, made or rewritten; false when that failed.
    bool write_attribute(const char *name, hid_t file_type, hid_t memory_type, const void *value) {
        Id attribute;
        // The file type matters only when the attribute is made; a rewrite keeps the type it has,
        // so each name must stay with one kind of value.
        if (H5Aexists(words_.get(), name) > 0) {
            attribute = Id(H5Aopen(words_.get(), name, H5P_DEFAULT), H5Aclose);
        } else {
            const Id scalar(H5Screate(H5S_SCALAR), H5Sclose);
            attribute = Id(H5Acreate2(words_.get(), name, file_type, scalar.get(), H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
        }
        // Closed here and not left to the destructor, which would lose a failure.
        return attribute.valid() && H5Awrite(attribute.get(), memory_type, value) >= 0 && attribute.reset();
    }
    // Numbers are stored as 64-bit, also those that are 32-bit in RecordingInfo.
    bool update(const char *name, std::uint64_t value) {
        return write_attribute(name, H5T_STD_U64LE, H5T_NATIVE_UINT64, &value);
    }
    // The recording's counts so far, as the attributes say them.
    bool update(const RecordingCounts &counts) {
        return update("words", counts.words) && update("blocks", counts.blocks) &&
               update("overruns", counts.overruns);
    }
    bool set_string(const char *name, const std::string &value) {
        const Id type(H5Tcopy(H5T_C_S1), H5Tclose);
        // Variable length lets a later value be longer than the first: "stopped_by" is made empty
        // and gets its reason in close().
        if (!type.valid() || H5Tset_size(type.get(), H5T_VARIABLE) < 0 ||
            H5Tset_cset(type.get(), H5T_CSET_UTF8) < 0) {
            return false;
        }
        // For a variable-length string HDF5 wants the address of a pointer to the text, not the
        // text itself.
        const char *text = value.c_str();
        return write_attribute(name, type.get(), type.get(), &text);
    }
    void set(const char *name, std::uint64_t value) {
        if (!update(name, value)) fail(std::string("cannot write the attribute ") + name + " of");
    }
    void set(const char *name, const std::string &value) {
        if (!set_string(name, value)) fail(std::string("cannot write the attribute ") + name + " of");
    }

    // Members go in reverse order: the dataset, then the file, then the place. Without close(),
    // libhdf5 has thus closed the temporary file before its FilePlace goes.
    FilePlace place_;
    Id file_;
    Id words_;
};

}  // namespace

bool hdf5_built() { return true; }

// Asks the linked library itself, not the version macros of the header.
std::string hdf5_version() {
    unsigned major = 0, minor = 0, release = 0;
    H5get_libversion(&major, &minor, &release);
    return "HDF5 " + std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(release);
}

// The only way in from recording.cpp, which therefore needs no libhdf5 header.
std::unique_ptr<Recording::Writer> make_hdf5_writer(const std::string &target, std::uint32_t block_words) {
    return std::make_unique<Hdf5Writer>(target, block_words);
}

}  // namespace talvex_tool
