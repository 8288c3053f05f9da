/*
 * Streams input blocks from a board on a thread of its own, one stream per slot. start() settles
 * the former stream, takes the channel and launches produce(), which transfers block after block,
 * compares them with a counting sequence on the simulator, and hands out frames on request.
 * Request threads reach the producer through atomic flags and read its results under the slot's
 * two mutexes. finish() sets the stop flag, joins the thread, then closes the channel. No lock
 * spans a whole start(), stop() or finish(), so callers must not overlap them for one board.
 */
#include "streams.h"

#include <algorithm>
#include <cstring>

#include "errors.h"
#include "wording.h"

namespace talvex_tool::panel {

namespace {

constexpr std::int32_t kSuccess = TALVEX_STATUS_SUCCESS;

}  // namespace

struct Streams::Stream {
    std::uint32_t channel = 0;
    std::uint32_t words = 0;
    bool opened_channel = false;  // the stream opened it, and closes it
    bool cleared = false;         // the input buffer was cleared first
    bool checked = false;         // compared with the simulator's sample sequence
    Clock::time_point started;
    std::uint64_t log_id = 0;

    std::atomic<bool> stop{false};
    std::atomic<bool> running{true};
    std::atomic<std::uint32_t> points{1024};
    // Starts true, so the first good block gives a frame without being asked.
    std::atomic<bool> frame_wanted{true};
    std::atomic<bool> snapshot_wanted{false};
    std::atomic<std::uint64_t> blocks{0};
    // Words moved so far, which is also the sample number of the next block's first word.
    std::atomic<std::uint64_t> moved{0};
    std::atomic<std::uint64_t> mismatches{0};
    std::atomic<std::int64_t> ended_ns{0};  // 0 while it runs

    // Set once, under the slot's mutex.
    std::optional<std::uint64_t> first_mismatch_at;
    std::uint32_t first_mismatch_value = 0;
    std::uint32_t first_mismatch_expected = 0;
    std::optional<std::uint64_t> sequence_start;
    std::string failure;

    // The producer's own: the sample number that the next word should carry.
    std::uint64_t expected = 0;
    bool expected_known = false;

    // Joinable from start() until finish() joins it, even after produce() has returned; finish()
    // goes by this to see whether there is anything left to end.
    std::thread producer;
};

// One board's stream, and what it hands the page.
struct Streams::Slot {
    // Where both mutexes are held, frame_mutex is taken first, as in last_block(); taking them the
    // other way round could deadlock.
    mutable std::mutex m;  // stream, and the stream's fields set once
    std::unique_ptr<Stream> stream;

    mutable std::mutex frame_mutex;  // the fields below
    Frame frame;
    // Goes up across streams and is not reset by start(), so the number a viewer has seen stays
    // comparable.
    std::uint64_t frame_number = 0;
    std::vector<std::uint32_t> last_block;
    std::uint64_t last_block_first = 0;
    std::uint64_t last_block_number = 0;
    std::condition_variable block_taken;
};

Streams::Streams(const BridgeModule &bridge, BoardAccess &access, CallLog &log, Changes &changes)
    : bridge_(bridge), access_(access), log_(log), changes_(changes) {
    // Slots are made once and live as long as this object, so a producer can keep a reference to
    // its slot.
    for (auto &slot : slots_) slot = std::make_unique<Slot>();
}

// Destroying a joinable std::thread ends the process, so finish() must have run for each started
// stream before this.
Streams::~Streams() = default;

// ---- The check against the sample sequence ---------------------------------------------------
//
// A block is compared in chunks of 256 words (1 KiB), branch-free over whole
// vectors within a chunk: each word's difference from its sample number is
// gathered into one vector, and only a chunk that holds a difference is
// looked at word by word. The block has just been copied in, so the check
// runs at the rate of loads from the cache; with a clone for AVX2 where the
// processor has it, as the simulator's fill does.

namespace {

constexpr std::size_t kChunk = 256;  // words

// How many of the `chunks` whole chunks from `words` hold `first`, `first`
// + 1, ... before the first chunk with a word off the sequence.
#if defined(__GNUC__)

using Lanes = std::uint32_t __attribute__((vector_size(32)));
using Quads = std::uint64_t __attribute__((vector_size(32)));
constexpr std::size_t kLanes = sizeof(Lanes) / sizeof(std::uint32_t);
// The loop below takes 4 * 8 = 32 words a round, 8 rounds a chunk; a chunk that is no multiple of
// 32 would make it read past the chunk's end.
static_assert(kChunk % (4 * kLanes) == 0);

// Inlined by force so that each caller compiles the loop for its own target: AVX2 in the clone,
// the build's baseline in the portable one.
inline __attribute__((always_inline)) std::size_t chunks_in_sequence_loop(const std::uint32_t *words,
                                                                           std::size_t chunks, std::uint32_t first) {
    const Lanes step = {8, 8, 8, 8, 8, 8, 8, 8};
    const Lanes step4 = step * 4;
    // The sample numbers of the next four vectors' words.
    Lanes v0 = Lanes{0, 1, 2, 3, 4, 5, 6, 7} + first;
    // With `first` = 10, v0 holds 10 to 17, v1 18 to 25 and v3 34 to 41; each round adds 32 to all
    // four. They run on from chunk to chunk and wrap at 32 bits, as the sequence does.
    Lanes v1 = v0 + step, v2 = v1 + step, v3 = v2 + step;
    for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
        const std::uint32_t *w = words + chunk * kChunk;
        Lanes off0 = {}, off1 = {};
        for (std::size_t i = 0; i < kChunk; i += 4 * kLanes) {
            Lanes w0, w1, w2, w3;
            // memcpy because `words` need not have the 32-byte alignment of a vector.
            std::memcpy(&w0, w + i, sizeof w0);
            std::memcpy(&w1, w + i + kLanes, sizeof w1);
            std::memcpy(&w2, w + i + 2 * kLanes, sizeof w2);
            std::memcpy(&w3, w + i + 3 * kLanes, sizeof w3);
            off0 |= (w0 ^ v0) | (w1 ^ v1);
            off1 |= (w2 ^ v2) | (w3 ^ v3);
            v0 += step4;
            v1 += step4;
            v2 += step4;
            v3 += step4;
        }
        // XOR leaves zero only for equal words, and OR keeps any set bit, so one wrong word in the
        // chunk makes one of these four 64-bit lanes nonzero.
        const Quads off = reinterpret_cast<Quads>(off0 | off1);
        if ((off[0] | off[1] | off[2] | off[3]) != 0) return chunk;
    }
    return chunks;
}

std::size_t chunks_in_sequence_portable(const std::uint32_t *words, std::size_t chunks, std::uint32_t first) {
    return chunks_in_sequence_loop(words, chunks, first);
}

#if defined(__x86_64__) || defined(__i386__)
// To be called only when have_avx2() is true: on another processor its instructions would fault.
__attribute__((target("avx2"))) std::size_t chunks_in_sequence_avx2(const std::uint32_t *words, std::size_t chunks,
                                                                     std::uint32_t first) {
    return chunks_in_sequence_loop(words, chunks, first);
}

bool have_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}
#endif

#else

std::size_t chunks_in_sequence_portable(const std::uint32_t *words, std::size_t chunks, std::uint32_t first) {
    for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
        std::uint32_t off = 0;
        for (std::size_t i = chunk * kChunk; i < (chunk + 1) * kChunk; ++i) {
            // Here i counts from `words`, not from the chunk's start, so it is the offset in the
            // sequence too: chunk 2 begins at 512.
            off |= words[i] ^ (first + static_cast<std::uint32_t>(i));
        }
        if (off != 0) return chunk;
    }
    return chunks;
}

#endif

using ChunksCheck = std::size_t (*)(const std::uint32_t *, std::size_t, std::uint32_t);

ChunksCheck chunks_check() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    if (have_avx2()) return chunks_in_sequence_avx2;
#endif
    return chunks_in_sequence_portable;
}

}  // namespace

// Counts the words off the sequence; `first_wrong` is written only when that count is not 0. For
// 600 words with word 300 wrong, the first pass skips chunk 0 and checks 256 to 511 singly,
// setting `first_wrong` to 300; the second has no whole chunk left and checks 512 to 599.
std::uint64_t sequence_mismatches(std::span<const std::uint32_t> block, std::uint32_t first,
                                  std::size_t &first_wrong) {
    static const ChunksCheck chunks_in_sequence = chunks_check();
    std::uint64_t wrong = 0;
    const std::uint32_t *words = block.data();
    const std::size_t n = block.size();
    std::size_t i = 0;
    while (i < n) {
        // Whole chunks in sequence are passed over; the first one that is
        // not, or the words after the last whole chunk, word by word.
        const std::size_t chunks = (n - i) / kChunk;
        i += kChunk * chunks_in_sequence(words + i, chunks, first + static_cast<std::uint32_t>(i));
        const std::size_t end = n - i >= kChunk ? i + kChunk : n;
        for (; i < end; ++i) {
            if (words[i] != first + static_cast<std::uint32_t>(i)) {
                if (wrong++ == 0) first_wrong = i;
            }
        }
    }
    return wrong;
}

void Streams::check(Slot &slot, Stream &s, std::span<const std::uint32_t> block, std::uint64_t first_sample) {
    // Without a clear the sequence may start anywhere, so the first word sets it and cannot itself
    // be a mismatch. The block must not be empty.
    if (!s.expected_known) {
        s.expected = block[0];
        s.expected_known = true;
        std::lock_guard state(slot.m);
        s.sequence_start = s.expected;
    }
    std::size_t at = 0;
    const std::uint64_t wrong = sequence_mismatches(block, static_cast<std::uint32_t>(s.expected), at);
    // The details are stored before the counter is raised below, so figures() cannot show a count
    // without them. `at` is the index in the block; adding `first_sample` makes it the position in
    // the stream.
    if (wrong != 0 && s.mismatches.load() == 0) {
        std::lock_guard state(slot.m);
        s.first_mismatch_at = first_sample + at;
        s.first_mismatch_value = block[at];
        s.first_mismatch_expected = static_cast<std::uint32_t>(s.expected + at);
    }
    // Advances by the block's size whatever was found, with no realignment: after one lost word,
    // the words that follow count as wrong too.
    s.expected += block.size();
    if (wrong != 0) s.mismatches.fetch_add(wrong);
}

// ---- The stream's thread ---------------------------------------------------------------------

void Streams::fail(Board &b, Slot &slot, Stream &s, std::int32_t status, std::uint32_t moved) {
    {
        std::lock_guard state(slot.m);
        s.failure = status != kSuccess ? "input transfer failed: " + status_text(status)
                                       : "input transfer moved " + std::to_string(moved) + " of " + words_text(s.words);
    }
    // A short transfer that reports success leaves a failure text but no status to note.
    if (status != kSuccess) access_.note_status(b, status);
}

// A frame of the block when the page asked for one, and the whole block
// when it asked for that.
void Streams::deliver(Slot &slot, Stream &s, const std::vector<std::uint32_t> &block, std::uint64_t first_sample) {
    // exchange() takes the request and clears it in one step, so one that comes in while this
    // frame is made is kept for the next block. The frame is made outside the lock, and readers
    // wait only for the move.
    if (s.frame_wanted.exchange(false)) {
        Frame frame = decimate(block, first_sample, s.points.load());
        {
            std::lock_guard frames(slot.frame_mutex);
            slot.frame = std::move(frame);
            ++slot.frame_number;
        }
        changes_.frame_made();
    }
    if (s.snapshot_wanted.exchange(false)) {
        std::lock_guard frames(slot.frame_mutex);
        // A copy, since the producer goes on to refill its own buffer.
        slot.last_block = block;
        slot.last_block_first = first_sample;
        ++slot.last_block_number;
        slot.block_taken.notify_all();
    }
}

void Streams::produce(Board &b, Slot &slot, Stream &s) {
    // Two buffers in turn, so that a failed transfer cannot spoil the last good block: if
    // blocks[0] was good and the next transfer fails in blocks[1], blocks[0] is still whole.
    std::array<std::vector<std::uint32_t>, 2> blocks{std::vector<std::uint32_t>(s.words),
                                                     std::vector<std::uint32_t>(s.words)};
    std::size_t current = 0;
    std::size_t last_good = 2;  // none yet
    std::uint64_t last_good_first = 0;
    s.expected_known = s.cleared;  // after a clear the sequence starts at 0
    auto last_update = Clock::now();
    std::int32_t status = kSuccess;
    std::uint32_t moved = 0;
    auto update_log = [&] {
        log_.update(s.log_id, s.blocks.load(), std::to_string(moved), status);
        last_update = Clock::now();
    };
    while (!s.stop.load()) {
        status = kSuccess;
        std::vector<std::uint32_t> &block = blocks[current];
        moved = access_.call(b, [&] { return TALVEX_DMA_FROM_Buffer(b.number, s.channel, s.words, block.data(), &status); });
        // Taken before this block is added: with 1024 words a block, the third one starts at
        // sample 2048.
        const std::uint64_t first_sample = s.moved.load();
        s.blocks.fetch_add(1);
        s.moved.fetch_add(moved);
        if (status != kSuccess || moved != s.words) {
            fail(b, slot, s, status, moved);
            break;
        }
        if (s.checked) check(slot, s, std::span<const std::uint32_t>(block.data(), moved), first_sample);
        last_good = current;
        last_good_first = first_sample;
        deliver(slot, s, block, first_sample);
        // One log entry stands for all the transfers; it is refreshed at most about four times a
        // second, and once more after the loop.
        if (Clock::now() - last_update > std::chrono::milliseconds(250)) update_log();
        current ^= 1;
    }
    {
        // The last good block is handed over at the end without a request, so last_block() can
        // still give it later. The number goes up even when no block was good, to wake a caller
        // that is already waiting.
        std::lock_guard frames(slot.frame_mutex);
        if (last_good < 2) {
            slot.last_block = blocks[last_good];
            slot.last_block_first = last_good_first;
        }
        ++slot.last_block_number;
        slot.block_taken.notify_all();
    }
    update_log();
    // At least 1, because 0 means that the stream still runs.
    s.ended_ns.store(std::max<std::int64_t>(
        1, std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - s.started).count()));
    // Comes after the final block is in the slot: once this is false, last_block() returns what is
    // there without waiting.
    s.running.store(false);
    changes_.bump();
}

// ---- Start and stop ----------------------------------------------------------------------------

Outcome Streams::start(Board &b, std::uint32_t channel, std::uint32_t words, std::uint32_t points, bool clear) {
    Slot &slot = slot_of(b.number);
    {
        bool ended = false;
        {
            std::lock_guard state(slot.m);
            if (slot.stream && slot.stream->running.load()) throw Conflict("a stream runs already: stop it first");
            ended = slot.stream != nullptr;
        }
        // Called with the mutex released, as finish() locks it again. The old thread has to be
        // joined before its Stream is replaced below.
        if (ended) finish(b);  // the one before ended by itself
    }
    auto stream = std::make_unique<Stream>();
    stream->channel = channel;
    stream->words = words;
    stream->points.store(points);
    stream->checked = bridge_.simulator();
    const std::optional<bool> opened = access_.take_channel(b, channel);
    if (!opened) return access_.channel_refused(b, channel);
    stream->opened_channel = *opened;
    // If the clear fails, `cleared` stays false and check() takes the sequence's start from the
    // first word instead of 0.
    if (clear) stream->cleared = access_.clear_buffer(b, Direction::input) == kSuccess;
    stream->log_id = access_.log(b, call_entry("TALVEX_DMA_FROM_Buffer",
                                               std::to_string(b.number) + ", " + std::to_string(channel) + ", " +
                                                   std::to_string(words) + ", words, &status",
                                               "0", kSuccess, "the stream's transfers", 0));
    stream->started = Clock::now();
    Stream &running = *stream;
    {
        std::lock_guard frames(slot.frame_mutex);
        slot.frame = Frame{};
    }
    {
        std::lock_guard state(slot.m);
        slot.stream = std::move(stream);
    }
    // Started once the stream is in its slot. The Stream is on the heap, so the reference outlives
    // the move of its pointer; the board must outlive the thread.
    running.producer = std::thread([this, &b, &slot, &running] { produce(b, slot, running); });
    changes_.bump();
    return {true, "streaming " + words_text(words) + " a block on DMA channel " + std::to_string(channel)};
}

bool Streams::finish(Board &b) {
    Slot &slot = slot_of(b.number);
    Stream *stream = nullptr;
    {
        std::lock_guard state(slot.m);
        stream = slot.stream.get();
    }
    // False when there is no stream or its thread was joined before, so a second call does
    // nothing.
    if (stream == nullptr || !stream->producer.joinable()) return false;
    stream->stop.store(true);
    // Waits out the transfer under way. The mutex must not be held here, since the producer locks
    // it in check() and fail(), and the channel is closed only when no transfer can use it.
    stream->producer.join();
    if (stream->opened_channel) access_.close_channel(b, stream->channel);
    // The stream's figures stay on show until the next one starts; only its
    // thread and its channel are gone.
    stream->opened_channel = false;
    changes_.bump();
    return true;
}

Outcome Streams::stop(Board &b) {
    Slot &slot = slot_of(b.number);
    {
        std::lock_guard state(slot.m);
        if (!slot.stream) throw Conflict("no stream runs");
    }
    // Also settles a stream that ended by itself; the slot keeps the Stream, so its failure can be
    // reported below.
    finish(b);
    std::lock_guard state(slot.m);
    const Stream &s = *slot.stream;
    return {s.failure.empty(),
            s.failure.empty() ? "stream stopped after " + words_text(s.moved.load()) : "stream ended: " + s.failure};
}

// ---- What the page asks of a stream -------------------------------------------------------------

void Streams::set_points(std::uint32_t board, std::uint32_t points) {
    Slot &slot = slot_of(board);
    std::lock_guard state(slot.m);
    if (slot.stream) slot.stream->points.store(points);
}

void Streams::want_frames() {
    for (const auto &slot : slots_) {
        std::lock_guard state(slot->m);
        // Only a flag: several requests between two blocks still give one frame.
        if (slot->stream && slot->stream->running.load()) slot->stream->frame_wanted.store(true);
    }
}

std::vector<std::uint32_t> Streams::last_block(std::uint32_t board) {
    Slot &slot = slot_of(board);
    std::unique_lock frames(slot.frame_mutex);
    // frame_mutex stays held from here until the wait releases it, so a block delivered for this
    // request cannot slip by unnoticed.
    const std::uint64_t before = slot.last_block_number;
    bool running = false;
    {
        std::lock_guard state(slot.m);
        if (slot.stream && slot.stream->running.load()) {
            slot.stream->snapshot_wanted.store(true);
            running = true;
        }
    }
    if (running) {
        // After five seconds without a delivery the block from before is returned, which may be
        // empty.
        slot.block_taken.wait_for(frames, std::chrono::seconds(5), [&] { return slot.last_block_number != before; });
    }
    return slot.last_block;
}

std::optional<StreamFigures> Streams::figures(std::uint32_t board) const {
    const Slot &slot = slot_of(board);
    std::lock_guard state(slot.m);
    const Stream *s = slot.stream.get();
    if (s == nullptr) return std::nullopt;
    StreamFigures f;
    const std::int64_t ended = s->ended_ns.load();
    // An ended stream keeps its final time, so 2,500,000,000 ns stays 2.5 s; a running one is
    // measured up to now.
    f.seconds = ended != 0 ? static_cast<double>(ended) / 1e9
                           : std::chrono::duration<double>(Clock::now() - s->started).count();
    f.running = s->running.load();
    f.channel = s->channel;
    f.block = s->words;
    f.blocks = s->blocks.load();
    f.moved = s->moved.load();
    f.cleared = s->cleared;
    f.checked = s->checked;
    f.mismatches = s->mismatches.load();
    f.first_mismatch_at = s->first_mismatch_at;
    f.first_mismatch_value = s->first_mismatch_value;
    f.first_mismatch_expected = s->first_mismatch_expected;
    f.sequence_start = s->sequence_start;
    f.failure = s->failure;
    return f;
}

bool Streams::with_new_frame(std::uint32_t board, std::uint64_t &seen,
                             const std::function<void(const Frame &, std::uint64_t)> &use) const {
    const Slot &slot = slot_of(board);
    std::lock_guard frames(slot.frame_mutex);
    // Number 0 means that no frame was ever made. A viewer that fell behind gets the latest frame
    // only, not those between.
    if (slot.frame_number == 0 || seen == slot.frame_number) return false;
    seen = slot.frame_number;
    // Runs with frame_mutex held: it holds up the producer's next frame, and must not call back
    // into last_block() or this method for the same board.
    use(slot.frame, slot.frame_number);
    return true;
}

}  // namespace talvex_tool::panel
