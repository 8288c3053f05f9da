/*
 * Maps a named segment of device records and port words, and turns its contents into memory ranges
 * that can be used. A process that makes the segment fills in the header, adds its devices and
 * then calls setup_done(); one that finds it waits for the magic number and checks the header and
 * every record before it gets an object. Later, look() and device_count() repeat the checks on
 * values copied once into locals, and a failure goes to refuse(), whose flag turns the record
 * calls into empty results. Port storage comes from an arena that only grows until clear_devices()
 * rewinds it. The functions here that read or change records take no lock themselves, so their
 * callers must hold them.
 */
#include "shared_boards.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <thread>
#include <utility>
#include <vector>

namespace plxsim {

namespace {

std::string hex(std::uint64_t value) {
    // The longest result is "0x", 16 digits and the terminating null, 19 bytes, so nothing is cut
    // off.
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// What is wrong with the arena's use, or empty.
std::string arena_use_error(std::uint64_t used) {
    // Zero passes, as an empty arena; 0x3000 is three pages and passes, 0x3004 does not.
    if (used <= SharedBoards::kArenaBytes && used % SharedBoards::kPage == 0) return {};
    return "its arena use " + hex(used) + " is not a whole number of pages within its " +
           hex(SharedBoards::kArenaBytes) + " bytes";
}

// A ring of a port, as a record holds it: its head inside the depth (0 for
// a port of no room) and no more words than the depth.
bool ring_fits(std::uint64_t head, std::uint64_t count, std::uint64_t depth) {
    // The head must be an index and the count may equal the depth: with depth 8, head 7 and count
    // 8 is a full ring that wraps, while head 8 is out of range. Depth 0 gets its own case because
    // no head is below it.
    return depth == 0 ? head == 0 && count == 0 : head < depth && count <= depth;
}

}  // namespace

bool valid_shared_name(const std::string &name) {
    if (name.empty() || name.size() > 64) return false;
    for (const char c : name) {
        // The ranges are spelled out so that the answer does not depend on the locale, as isalnum
        // would. The name also becomes part of the lock names, such as NAME-device-3.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// The maker returns early with the magic number still 0, so it must add its devices and call
// setup_done(), or other processes wait in vain. Every other opener runs the full check under the
// registry lock and gets null with `error` set if anything is off.
std::unique_ptr<SharedBoards> SharedBoards::open(const std::string &name, bool &created, std::string &error) {
    talvex_platform::Segment segment = talvex_platform::open_segment(name, kSegmentBytes);
    if (segment.data == nullptr) {
        error = segment.error;
        return nullptr;
    }
    std::unique_ptr<SharedBoards> boards(new SharedBoards);
    boards->name_ = name;
    boards->header_ = static_cast<SharedHeader *>(segment.data);
    SharedHeader &header = *boards->header_;
    // The field is a plain integer in shared memory; the atomic view gives the wait below its
    // acquire load, which pairs with the release store in setup_done().
    std::atomic_ref<std::uint64_t> magic(header.magic);
    created = segment.created;
    if (created) {
        header.layout_bytes = sizeof(SharedHeader);
        header.device_capacity = PLXSIM_MAX_DEVICES;
        header.arena_bytes = kArenaBytes;
        header.arena_used = 0;
        header.device_count = 0;
        header.next_generation = 1;
    } else {
        // The maker lays it out first (its magic number 0 until then).
        for (int i = 0; i < 5000 && magic.load(std::memory_order_acquire) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    if (!boards->registry_lock_.attach(header.lock, name + "-registry")) {
        error = "no registry lock";
        return nullptr;
    }
    if (created) return boards;
    // Set before check_header() runs, since that asks for the magic number only when this is true.
    boards->laid_out_ = true;
    // Every field that bounds an access, as the segment holds them now (no
    // other process changes them while the registry lock is held, unless it
    // ignores the lock: then a later use finds what it wrote).
    // The boards' storage must not overlap either, which only a look at
    // all of them tells.
    std::string why;
    // No return lies between here and the unlock: errors are gathered in `why` and acted on after
    // it, so the lock is given back on every such path.
    boards->registry_lock_.lock();
    Extent extent;
    why = boards->check_header(extent);
    std::vector<std::pair<std::uint32_t *, std::uint32_t *>> storage;  // each present board's port words
    // Goes through the whole capacity, not just the device count, so that a record marked present
    // beyond the count is found too.
    for (std::uint32_t number = 0; why.empty() && number < PLXSIM_MAX_DEVICES; ++number) {
        const std::uint8_t present = read_once(boards->record(number).present);
        BoardMemory memory;
        if (present > 1) {
            why = "device " + std::to_string(number) + "'s present flag is " + std::to_string(present) +
                  ", neither 0 nor 1";
        } else if (present == 1 && number >= extent.device_count) {
            why = "device " + std::to_string(number) + " is present beyond its device count of " +
                  std::to_string(extent.device_count);
        } else if (present == 1) {
            why = boards->check_board(number, extent, memory);
            storage.emplace_back(memory.output, memory.input + memory.input_depth);
        }
    }
    // Once the ranges are sorted by start, comparing neighbours is enough: if a range reaches into
    // any later one, it also reaches into the next, which starts no later. Ranges that merely
    // touch are allowed.
    std::sort(storage.begin(), storage.end());
    for (std::size_t i = 1; why.empty() && i < storage.size(); ++i) {
        if (storage[i].first < storage[i - 1].second) why = "the port words of two of its boards overlap";
    }
    boards->registry_lock_.unlock();
    if (!why.empty()) {
        error = "the shared memory of that name is not laid out as this simulator lays it out: " + why;
        return nullptr;
    }
    return boards;
}

void SharedBoards::setup_done() {
    // The release store comes after the header and the devices are written, so a process that
    // reads this value with acquire also sees all of them.
    std::atomic_ref<std::uint64_t>(header_->magic).store(kMagic, std::memory_order_release);
    laid_out_ = true;
    talvex_platform::setup_done(name_);
}

void SharedBoards::refuse(const std::string &why) {
    // The exchange lets one caller through even when several threads find faults at once, so the
    // message is printed once and the first reason stands.
    if (refused_.exchange(true, std::memory_order_acq_rel)) return;
    const std::string line = "plxsim: PLXSIM_SHARED=" + name_ + ": the segment holds what this simulator's layout " +
                             "does not allow: " + why + "; it is refused, and its boards are gone from this process\n";
    std::fputs(line.c_str(), stderr);
}

// Each call makes a separate lock object attached to the same record's lock, owned by the caller;
// null when attaching fails.
std::unique_ptr<talvex_platform::ProcessLock> SharedBoards::device_lock(std::uint32_t number) const {
    auto lock = std::make_unique<talvex_platform::ProcessLock>();
    if (!lock->attach(header_->devices[number].lock, name_ + "-device-" + std::to_string(number))) return nullptr;
    return lock;
}

std::string SharedBoards::check_header(Extent &extent) const {
    const SharedHeader &h = header();
    // The maker lays the initial devices out before it marks the segment.
    if (const std::uint64_t magic = read_once(h.magic); laid_out_ && magic != kMagic) {
        return "its magic number " + hex(magic) + " is not " + hex(kMagic);
    }
    if (const std::uint32_t bytes = read_once(h.layout_bytes); bytes != sizeof(SharedHeader)) {
        return "its layout size " + std::to_string(bytes) + " is not " + std::to_string(sizeof(SharedHeader));
    }
    if (const std::uint32_t capacity = read_once(h.device_capacity); capacity != PLXSIM_MAX_DEVICES) {
        return "its device capacity " + std::to_string(capacity) + " is not " + std::to_string(PLXSIM_MAX_DEVICES);
    }
    if (const std::uint64_t arena = read_once(h.arena_bytes); arena != kArenaBytes) {
        return "its arena size " + hex(arena) + " is not " + hex(kArenaBytes);
    }
    extent.arena_used = read_once(h.arena_used);
    if (std::string why = arena_use_error(extent.arena_used); !why.empty()) return why;
    extent.device_count = read_once(h.device_count);
    if (extent.device_count > PLXSIM_MAX_DEVICES) {
        return "its device count " + std::to_string(extent.device_count) + " exceeds its capacity of " +
               std::to_string(PLXSIM_MAX_DEVICES);
    }
    return {};
}

// `memory` is filled in only when every check has passed; on an error it stays as the caller gave
// it.
std::string SharedBoards::check_board(std::uint32_t number, const Extent &extent, BoardMemory &memory) const {
    SharedDevice &r = record(number);
    BoardState &b = r.board;
    const std::string device = "device " + std::to_string(number) + "'s ";
    const std::uint64_t offset = read_once(r.storage_offset);
    const std::uint32_t output_depth = read_once(b.output_depth);
    const std::uint32_t input_depth = read_once(b.input_depth);
    if (output_depth > PLXSIM_MAX_OUTPUT_DEPTH) {
        return device + "output depth " + hex(output_depth) + " exceeds the largest, " + hex(PLXSIM_MAX_OUTPUT_DEPTH);
    }
    if (input_depth != PLXSIM_INPUT_DEPTH) {
        return device + "input depth " + hex(input_depth) + " is not " + hex(PLXSIM_INPUT_DEPTH);
    }
    // Widened to 64 bits before the addition, so that neither the sum of the depths nor the byte
    // count can wrap.
    const std::uint64_t bytes = (std::uint64_t{output_depth} + input_depth) * sizeof(std::uint32_t);
    // Inside the part of the arena in use (itself checked against the
    // arena's size, this process's own).
    if (offset < PortStorage::kSkew || (offset - PortStorage::kSkew) % kPage != 0 || offset > extent.arena_used ||
        bytes > extent.arena_used - offset) {
        return device + "port words at offset " + hex(offset) + " (" + hex(bytes) +
               " bytes) do not lie where the arena's pages hold them, within its " + hex(extent.arena_used) +
               " bytes in use";
    }
    const std::uint64_t output_head = read_once(b.output_head), output_count = read_once(b.output_count);
    if (!ring_fits(output_head, output_count, output_depth)) {
        return device + "output port holds " + hex(output_count) + " words from " + hex(output_head) +
               ", which do not fit its depth of " + hex(output_depth);
    }
    const std::uint64_t input_head = read_once(b.input_head), input_count = read_once(b.input_count);
    if (!ring_fits(input_head, input_count, input_depth)) {
        return device + "input port holds " + hex(input_count) + " words from " + hex(input_head) +
               ", which do not fit its depth of " + hex(input_depth);
    }
    // Only bits 0 and 1 may be set: 3 passes, 4 does not.
    if (const std::uint32_t channels = read_once(b.channels_open); (channels & ~0x3u) != 0) {
        return device + "open DMA channels " + hex(channels) + " name a channel the board does not have";
    }
    const std::uint32_t holder = read_once(r.holder), opens = read_once(r.holder_opens);
    // Holder and open count must be both zero or both nonzero, and the holder must fit a positive
    // int.
    if (holder > static_cast<std::uint32_t>(INT_MAX) || (holder == 0) != (opens == 0)) {
        return device + "holder " + std::to_string(holder) + " with " + std::to_string(opens) +
               " opens is no process holding it open";
    }
    std::uint32_t *words = words_at(offset);
    // The input words follow directly after the output words. The depths passed on are the locals
    // checked above, so a later write to the record does not widen them.
    memory = {&b, words, words + output_depth, output_depth, input_depth};
    return {};
}

std::uint32_t SharedBoards::device_count() {
    if (refused()) return 0;
    Extent extent;
    if (std::string why = check_header(extent); !why.empty()) {
        refuse(why);
        return 0;
    }
    return extent.device_count;
}

DeviceIdentity SharedBoards::identity(std::uint32_t number) const {
    if (refused()) return {};
    const SharedDevice &r = record(number);
    return {read_once(r.vendor_id), read_once(r.sub_device_id), read_once(r.bus), read_once(r.slot)};
}

std::optional<std::uint64_t> SharedBoards::allocate(std::uint64_t words, std::string &error) {
    // Pages of their own, the words a little into the first, as a board's
    // own storage has them (PortStorage).
    const std::uint64_t bytes = (PortStorage::kSkew + words * sizeof(std::uint32_t) + kPage - 1) / kPage * kPage;
    SharedHeader &h = header();
    const std::uint64_t used = read_once(h.arena_used);
    if (error = arena_use_error(used); !error.empty()) return std::nullopt;
    // `used` was just found to be within the arena, so the subtraction cannot wrap. A full arena
    // leaves `error` empty, which is how callers tell it from a bad layout that must be refused.
    if (bytes > kArenaBytes - used) return std::nullopt;
    // Stored from the checked local rather than added to the field, which would read the segment
    // again.
    h.arena_used = used + bytes;
    return used + PortStorage::kSkew;
}

bool SharedBoards::add_device(std::uint32_t number, const DeviceIdentity &identity) {
    if (refused()) return false;
    std::string error;
    const auto storage = allocate(std::uint64_t{PLXSIM_DEFAULT_OUTPUT_DEPTH} + PLXSIM_INPUT_DEPTH, error);
    if (!storage) {
        if (!error.empty()) refuse(error);
        return false;
    }
    SharedHeader &h = header();
    SharedDevice &r = record(number);
    r.vendor_id = identity.vendor_id;
    r.sub_device_id = identity.sub_device_id;
    r.bus = identity.bus;
    r.slot = identity.slot;
    r.present = 1;
    r.holder = 0;
    r.holder_opens = 0;
    // Each filling or clearing of a record takes a fresh number, so a changed generation shows
    // that the record is no longer the same device.
    r.generation = h.next_generation++;
    r.storage_offset = *storage;
    r.board.output_depth = PLXSIM_DEFAULT_OUTPUT_DEPTH;
    r.board.input_depth = PLXSIM_INPUT_DEPTH;
    Board::clear_state(r.board);
    h.device_count = number + 1;
    return true;
}

std::uint64_t SharedBoards::clear_device(std::uint32_t number) {
    if (refused()) return 0;
    SharedHeader &h = header();
    SharedDevice &r = record(number);
    // A record that is neither present nor within the count is left alone and keeps its
    // generation. The arena pages of a cleared device are not given back here.
    if (read_once(r.present) != 0 || number < read_once(h.device_count)) {
        r.present = 0;
        r.holder = 0;
        r.holder_opens = 0;
        r.generation = h.next_generation++;
    }
    return read_once(r.generation);
}

void SharedBoards::clear_devices() {
    if (refused()) return;
    header().device_count = 0;
    // The next allocate() hands out the same offsets again, so the records must have been cleared
    // before: one still present would fail the checks, its words lying beyond the arena in use.
    header().arena_used = 0;
}

// The new pages are taken in addition to the old ones, even for a smaller depth, so repeated
// changes use up the arena until clear_devices(). On failure the record is unchanged.
std::optional<BoardMemory> SharedBoards::set_output_depth(std::uint32_t number, std::uint32_t depth) {
    if (refused()) return std::nullopt;
    std::string error;
    const auto storage = allocate(std::uint64_t{depth} + PLXSIM_INPUT_DEPTH, error);
    if (!storage) {
        if (!error.empty()) refuse(error);
        return std::nullopt;
    }
    SharedDevice &r = record(number);
    r.storage_offset = *storage;
    r.board.output_depth = depth;
    // Old positions may not fit the new depth: a head of 900 kept with a depth of 512 would fail
    // ring_fits() at the next look and have the whole segment refused.
    r.board.output_head = r.board.output_count = 0;
    r.board.input_head = r.board.input_count = 0;
    std::uint32_t *words = words_at(*storage);
    return BoardMemory{&r.board, words, words + depth, depth, PLXSIM_INPUT_DEPTH};
}

std::optional<SharedBoards::Seen> SharedBoards::look(std::uint32_t number) {
    if (refused()) return std::nullopt;
    Extent extent;
    std::string why = check_header(extent);
    const SharedDevice &r = record(number);
    Seen seen;
    const std::uint8_t present = read_once(r.present);
    if (why.empty() && present > 1) {
        why = "device " + std::to_string(number) + "'s present flag is " + std::to_string(present) +
              ", neither 0 nor 1";
    }
    // Only a present device has its board checked; for an absent one `seen.memory` stays as it was
    // made, and the caller must go by `present`.
    if (why.empty() && present == 1) why = check_board(number, extent, seen.memory);
    if (!why.empty()) {
        refuse(why);
        return std::nullopt;
    }
    seen.present = present == 1;
    seen.generation = read_once(r.generation);
    seen.identity = identity(number);
    return seen;
}

}  // namespace plxsim
