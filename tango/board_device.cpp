/*
 * Runs one PCI I/O board as a Tango device: client reads, writes and commands become driver calls,
 * and results, failures and interrupts come back as state and events. init_device reads the
 * properties, builds the link and then the stream, and opens the board; delete_device takes them
 * down in reverse. Requests pass the host check and the state check before they touch the
 * hardware. Driver calls go through the link, and a failure there sets FAULT and reaches the
 * client as an exception. State, status text and status word share state_mutex_, while events are
 * queued on EventPump with a generation number that marks which initialisation they belong to.
 */
#include "board_device.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace talvex_tango {

namespace {

namespace regs = talvex::regs;

constexpr const char *kOrigin = "TalvexBoard";

// The largest modes that BoardControl's fields hold.
constexpr std::uint32_t kInputModeMax = regs::field::kInputMode.max_value();
// The refusals that test these limits spell them out as "give 0 to 15" and "give 0 or 1", so a
// field of another width needs new texts as well.
constexpr std::uint32_t kOutputModeMax = regs::field::kOutputMode.max_value();

// Used for offsets, selections and status codes in messages. The longest result, "0xFFFFFFFF",
// takes 11 bytes with its terminator, so the 16-byte buffer does not truncate.
std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

// Throws without touching the device's state: a bad argument leaves the board in ON or RUNNING,
// unlike a driver failure, which goes through throw_failure and sets FAULT. Being noreturn, it
// lets callers carry on below the check as if the value were valid.
[[noreturn]] void refuse_argument(const std::string &what) {
    Tango::Except::throw_exception("TALVEX_InvalidArgument", what, kOrigin);
}

// The IPv4 address of a client as Tango names it ("giop:tcp:192.0.2.7:40123";
// a client of this machine's own Unix socket is 127.0.0.1); empty when it
// names none.
std::string client_host(const std::string &peer) {
    if (peer.rfind("giop:unix:", 0) == 0) return "127.0.0.1";
    const std::string tcp = "giop:tcp:";
    if (peer.rfind(tcp, 0) != 0) return {};
    // The last colon is the one before the port, since an IPv6 host has colons of its own. With no
    // port, the last colon is the one that ends the prefix, at index 8; 8 - 9 wraps to npos and
    // substr takes the whole rest.
    std::string host = peer.substr(tcp.size(), peer.rfind(':') - tcp.size());
    // A bracketed IPv6 host loses its brackets first, so that an IPv4 address mapped into IPv6
    // then starts with ::ffff: and is cut down to its plain dotted form. Any other IPv6 address is
    // returned as it is.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.rfind("::ffff:", 0) == 0) host = host.substr(7);
    return host;
}

// A WriteHosts pattern: four dot-separated parts, each 0 to 255 or *.
bool valid_host_pattern(const std::string &pattern) {
    std::size_t parts = 0, start = 0;
    for (;;) {
        const std::size_t end = pattern.find('.', start);
        const std::string part = pattern.substr(start, end == std::string::npos ? std::string::npos : end - start);
        ++parts;
        if (part != "*") {
            // The limit of three digits comes before std::stoi, so the conversion cannot overflow;
            // 256 passes the digit test and fails on the value. An empty part, as two dots in a
            // row or a trailing dot give, is refused.
            if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos ||
                std::stoi(part) > 255) {
                return false;
            }
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // Parts are counted to the end of the text and compared here, so both three and five valid
    // parts are refused.
    return parts == 4;
}

// Walks host and pattern side by side, one dotted part per turn, and compares the parts as text,
// not as numbers. Counts on a pattern of four parts, as valid_host_pattern checks.
bool host_matches(const std::string &host, const std::string &pattern) {
    std::size_t h = 0, p = 0;
    for (int part = 0; part < 4; ++part) {
        const std::size_t host_end = std::min(host.find('.', h), host.size());
        const std::size_t pattern_end = std::min(pattern.find('.', p), pattern.size());
        const std::string wanted = pattern.substr(p, pattern_end - p);
        if (wanted != "*" && wanted != host.substr(h, host_end - h)) return false;
        // The host must end exactly at its fourth part. A host without dots, such as an IPv6
        // address, ends at part 0 and is refused even by a pattern made of four stars.
        if ((host_end == host.size()) != (part == 3)) return false;
        h = host_end + 1;
        p = pattern_end + 1;
    }
    return true;
}

// A number as a client writes it in a text: decimal, or hexadecimal after 0x.
std::optional<std::uint32_t> parse_number(std::string_view text) {
    int base = 10;
    // A bare "0x" is too short to count as a prefix; it is then read as decimal, stops at the x
    // and is refused.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The whole text must be used up and fit 32 bits: "0x10" gives 16, while "12a", "-1", " 5" and
    // "4294967296" give nothing. Callers can therefore tell a bad number from a real 0.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

// The base class starts in UNKNOWN; init_device replaces that with the real outcome. A board that
// is missing or fails to open does not make the constructor throw: it leaves a device in DISABLE
// or FAULT that a later Init can bring up.
TalvexBoard::TalvexBoard(Tango::DeviceClass *owner, const char *name_of_device)
    : TANGO_BASE_CLASS(owner, name_of_device, "TALVEX PCI I/O board", Tango::UNKNOWN, "Not initialised") {
    init_device();
}

// The pump is told to forget the device last, because stopping the stream in delete_device can
// still post events that carry this pointer.
TalvexBoard::~TalvexBoard() {
    delete_device();
    EventPump::instance().forget(this);
}

// ---- Life cycle ------------------------------------------------------------------

void TalvexBoard::read_properties() {
    // Starts again from the defaults, so a property deleted from the database since the last Init
    // does not keep its old value.
    properties_ = BoardProperties{};
    // Without a BoardNumber property, the device's member names the board
    // when it is a number from 1 to 10 (lab/talvex/2 serves board 2), so
    // that -nodb -dlist lab/talvex/1,lab/talvex/2 serves two boards.
    const std::string &full_name = get_name();
    const std::string member = full_name.substr(full_name.rfind('/') + 1);
    if (const std::optional<std::uint32_t> number = parse_number(member);
        number && *number >= 1 && *number <= TALVEX_MAX_BOARDS && member.find_first_not_of("0123456789") == std::string::npos &&
        member[0] != '0') {
        properties_.board_number = *number;
    }
    // Without a database the defaults and the number taken from the device name stand. With one, a
    // BoardNumber property overrides the name.
    if (!Tango::Util::instance()->_UseDb) return;
    Tango::DbData data;
    // The order of these entries fixes the indices 0 to 4 used below; a new property belongs at
    // the end, or the indices must move with it.
    data.push_back(Tango::DbDatum("BoardNumber"));
    data.push_back(Tango::DbDatum("BlockSize"));
    data.push_back(Tango::DbDatum("DataReadyEvery"));
    data.push_back(Tango::DbDatum("MaxBlockRate"));
    data.push_back(Tango::DbDatum("WriteHosts"));
    get_db_device()->get_property(data);
    // A property that is set but not a number is refused, not left at its default.
    auto number = [&](std::size_t index, std::uint32_t &into) {
        if (data[index].is_empty()) return;
        std::string text;
        data[index] >> text;
        const std::optional<std::uint32_t> value = parse_number(text);
        if (!value) {
            throw std::invalid_argument("property " + data[index].name + ": '" + text.substr(0, 40) +
                                        "' is not a number");
        }
        into = *value;
    };
    number(0, properties_.board_number);
    number(1, properties_.block_size);
    number(2, properties_.event_every);
    number(3, properties_.max_block_rate);
    if (!data[4].is_empty()) data[4] >> properties_.write_hosts;
}

// Brings the device from its properties to an open board, and reports a problem as a state with a
// status text instead of throwing. A bad property returns early with link_ still empty, so require
// refuses later requests and quotes that text. On a repeated Init, Tango calls delete_device
// first, which is why nothing is released here.
void TalvexBoard::init_device() {
    ++generation_;  // what was posted for the device as it was before goes unpushed
    for (auto &count : interrupt_counts_) count = 0;
    local_selection_ = 0;
    // -1 stands for "no calibration run since Init"; read_autocal_text shows negative values as
    // "not run".
    autocal_result_ = -1;
    autocal_seconds_ = 0.0;
    {
        std::lock_guard lock(state_mutex_);
        status_word_ = TALVEX_STATUS_SUCCESS;
    }
    // Declares that the device pushes these events itself (true) and that Tango should not compare
    // the value with a change threshold first (false). Done before the first set_state below,
    // which already posts a State event.
    set_change_event("State", true, false);
    set_change_event("StatusWord", true, false);
    set_change_event("InterruptCount", true, false);

    try {
        read_properties();
    } catch (const Tango::DevFailed &failed) {
        set_state(Tango::FAULT, std::string("the device's properties could not be read: ") +
                                    failed.errors[0].desc.in());
        return;
    } catch (const std::invalid_argument &refused) {
        set_state(Tango::FAULT, refused.what());
        return;
    }
    // The same range as write_block_size enforces, so block_size_ stays within 1 to
    // TALVEX_MAX_WORDS whichever way it is set.
    if (properties_.block_size < 1 || properties_.block_size > TALVEX_MAX_WORDS) {
        set_state(Tango::FAULT, "property BlockSize is " + std::to_string(properties_.block_size) +
                                    ": give 1 to " + std::to_string(TALVEX_MAX_WORDS));
        return;
    }
    // start_stream's block callback takes the block number modulo this value, so 0 would divide by
    // zero.
    if (properties_.event_every < 1) {
        set_state(Tango::FAULT, "property DataReadyEvery is 0: give 1 or more");
        return;
    }
    for (const std::string &pattern : properties_.write_hosts) {
        if (!valid_host_pattern(pattern)) {
            set_state(Tango::FAULT, "property WriteHosts: '" + pattern.substr(0, 40) +
                                        "' is not an IPv4 address with * for any part (for example 192.0.2.*)");
            return;
        }
    }
    // Init puts the block size back to the property; a value written through the BlockSize
    // attribute lasts until then.
    block_size_ = properties_.block_size;
    try {
        link_ = std::make_unique<BoardLink>(properties_.board_number);
    } catch (const std::exception &refused) {
        set_state(Tango::FAULT, std::string("property BoardNumber: ") + refused.what());
        return;
    }
    // Built after the link because it works on *link_; delete_device destroys the two in the
    // opposite order.
    stream_ = std::make_unique<InputStream>(*link_);

    const talvex::Discovery found = discover_boards();
    board_line_.clear();
    for (const talvex::BoardInfo &info : found.boards) {
        if (info.number == properties_.board_number) {
            char line[128];
            // snprintf cuts the line at 127 characters, so an overlong model name shortens the
            // text and does not overrun the buffer.
            std::snprintf(line, sizeof line, "bus %X, slot %X, SSID %04X, %s", info.bus, info.slot,
                          info.sub_device_id, info.model.c_str());
            board_line_ = line;
        }
    }
    // An empty line means that discovery did not list this number. The link exists by now but is
    // not open, so require goes on refusing requests that need the board until an Init finds it.
    if (board_line_.empty()) {
        set_state(Tango::DISABLE,
                  "board " + std::to_string(properties_.board_number) + " not found (" +
                      std::to_string(found.boards.size()) +
                      (found.boards.size() == 1 ? " board found); run Init once it is there"
                                                : " boards found); run Init once it is there"));
        return;
    }
    try {
        link_->open();
    } catch (const talvex::Error &error) {
        // The link is still closed at this point, which makes record_failure add the advice to run
        // Init.
        record_failure(error);
        return;
    }
    set_state(Tango::ON, describe_board() + ": open");
}

// The order matters: the stream is stopped first, while the link and this object are still whole,
// then the interrupt watches go, and the link they were built on goes last. The tests and resets
// cope with an init_device that returned early and left the pointers empty. Raising the generation
// at the end also outdates the events posted during the shutdown itself.
void TalvexBoard::delete_device() {
    if (stream_) stream_->stop();
    for (auto &watch : watches_) watch.reset();
    stream_.reset();
    link_.reset();
    ++generation_;
}

// ---- State ---------------------------------------------------------------------------

std::string TalvexBoard::describe_board() const {
    return "board " + std::to_string(properties_.board_number) + " (" + board_line_ + ")";
}

// Takes state_mutex_, which is not recursive, so it must not be called with that lock held.
Tango::DevState TalvexBoard::current_state() {
    std::lock_guard lock(state_mutex_);
    return state_;
}

// Tango calls this for a State read. The base class keeps its own copy of the state, which is
// brought into line here with the one that set_state guards.
Tango::DevState TalvexBoard::dev_state() {
    const Tango::DevState state = current_state();
    Tango::DeviceImpl::set_state(state);
    return state;
}

// Tango gets a bare pointer, so the text is copied under the lock into a member that outlives the
// call. Returning status_text_.c_str() would leave the pointer dangling once another thread set a
// new status.
Tango::ConstDevString TalvexBoard::dev_status() {
    {
        std::lock_guard lock(state_mutex_);
        status_returned_ = status_text_;
    }
    return status_returned_.c_str();
}

// ---- Attribute configuration -------------------------------------------------------

namespace {

void require_database() {
    if (Tango::Util::_UseDb) return;
    Tango::Except::throw_exception(
        "TALVEX_NoDatabase",
        "attribute configuration is kept in the Tango database, and this server runs without one (-nodb): "
        "register the server in the database to change it",
        kOrigin);
}

}  // namespace

// Tango has a separate entry point for each version of its device interface, and a client's
// library picks one. The four overrides therefore repeat the same two checks; leaving one out
// would open a way round WriteHosts.
void TalvexBoard::set_attribute_config(const Tango::AttributeConfigList &config) {
    require_writer("set_attribute_config");
    require_database();
    TANGO_BASE_CLASS::set_attribute_config(config);
}

void TalvexBoard::set_attribute_config_3(const Tango::AttributeConfigList_3 &config) {
    require_writer("set_attribute_config");
    require_database();
    TANGO_BASE_CLASS::set_attribute_config_3(config);
}

void TalvexBoard::set_attribute_config_4(const Tango::AttributeConfigList_3 &config, const Tango::ClntIdent &client) {
    require_writer("set_attribute_config");
    require_database();
    TANGO_BASE_CLASS::set_attribute_config_4(config, client);
}

void TalvexBoard::set_attribute_config_5(const Tango::AttributeConfigList_5 &config, const Tango::ClntIdent &client) {
    require_writer("set_attribute_config");
    require_database();
    TANGO_BASE_CLASS::set_attribute_config_5(config, client);
}

// Changes state, text and, if given, status word in one locked step, so readers do not see a new
// state with an old text. The event gets its copy of the values under the same lock and is posted
// after it is released. Without a word, StatusWord keeps its last value and no StatusWord event is
// sent: starting a stream, for instance, does not wipe the code of an earlier failure.
void TalvexBoard::set_state(Tango::DevState state, const std::string &status, std::optional<Tango::DevLong> word) {
    PendingEvent event{PendingEvent::Kind::state};
    {
        std::lock_guard lock(state_mutex_);
        state_ = state;
        status_text_ = status;
        if (word) status_word_ = *word;
        event.state = state_;
        event.status_word = status_word_;
    }
    event.generation = generation_.load();
    event.status_word_changed = word.has_value();
    EventPump::instance().post(this, event);
}

// Turns one queued event into Tango pushes. State and status word come from the event, so quick
// changes such as ON, RUNNING, ON reach clients one by one; interrupt counts are read at the time
// of the push.
void TalvexBoard::push_pending(const PendingEvent &event) {
    try {
        switch (event.kind) {
        case PendingEvent::Kind::state: {
            // The state as it was when the event was posted.
            Tango::DeviceImpl::set_state(event.state);
            // Pushed without a value, this sends the state held by the base class, which is why
            // that was set to the event's state just before and is set back to the current one
            // afterwards.
            push_change_event("State");
            if (event.status_word_changed) {
                Tango::DevLong word = event.status_word;
                push_change_event("StatusWord", &word);
            }
            Tango::DeviceImpl::set_state(current_state());
            break;
        }
        case PendingEvent::Kind::data_ready:
            // A data-ready event carries a counter and no data; the client reads LastBlock to get
            // the words, which may by then belong to a later block.
            push_data_ready_event("LastBlock", event.counter);
            break;
        case PendingEvent::Kind::interrupt_count: {
            std::array<Tango::DevULong64, 3> counts{};
            // Several queued interrupts may push the same, latest totals. The counts still add up,
            // since they are raised when the interrupt comes in and not here.
            for (std::size_t i = 0; i < counts.size(); ++i) counts[i] = interrupt_counts_[i].load();
            push_change_event("InterruptCount", counts.data(), static_cast<long>(counts.size()));
            break;
        }
        }
    } catch (const Tango::DevFailed &) {
        // An event system not started yet (the server's start-up): nothing to push.
    }
}

// Adds the way out to the message. When the board is missing or not open, the stored status text
// gives the cause; with an open board in FAULT, InitializeBoard is enough; in RUNNING, the stream
// has to end first.
std::string TalvexBoard::refusal(const std::string &what, Tango::DevState state) const {
    std::string text = what + " is not allowed while the device is " + Tango::DevStateName[state];
    if (state == Tango::DISABLE || (state == Tango::FAULT && (!link_ || !link_->is_open()))) {
        std::lock_guard lock(const_cast<std::mutex &>(state_mutex_));
        text += " (" + status_text_ + ")";
    } else if (state == Tango::FAULT) {
        text += "; InitializeBoard or Init clears the fault";
    } else if (state == Tango::RUNNING) {
        text += "; StopStream ends the stream";
    }
    return text;
}

// Refuses unless the state is in the list and the board is open. The second test is needed because
// FAULT stands for two cases: a failed call on an open board, where a retry is allowed, and a
// board that did not open, where link_ may even be empty. The state is read once, so the message
// names the state that was tested.
void TalvexBoard::require(std::initializer_list<Tango::DevState> allowed, const std::string &what, bool attribute) {
    const Tango::DevState state = current_state();
    bool ok = false;
    for (Tango::DevState each : allowed) ok = ok || each == state;
    if (ok && (!link_ || !link_->is_open())) ok = false;
    if (!ok) {
        Tango::Except::throw_exception(attribute ? "API_AttrNotAllowed" : "API_CommandNotAllowed",
                                       refusal(what, state), kOrigin);
    }
}

// An empty WriteHosts lets every client write. Methods call this before require, so a host that is
// not listed hears about that first, whatever state the board is in.
void TalvexBoard::require_writer(const std::string &what) {
    if (properties_.write_hosts.empty()) return;
    const Tango::client_addr *client = get_client_ident();
    if (client == nullptr) return;  // a call of the server's own (polling, start-up)
    const std::string host = client_host(client->client_ip);
    for (const std::string &pattern : properties_.write_hosts) {
        // A client whose address could not be read has an empty host and matches nothing, not even
        // four stars.
        if (!host.empty() && host_matches(host, pattern)) return;
    }
    Tango::Except::throw_exception(
        "TALVEX_ReadOnlyHost",
        what + " is refused: client host " + (host.empty() ? std::string("(unknown)") : host) +
            " is not one of the device's WriteHosts; it may read attributes and receive events",
        kOrigin);
}

// Sets FAULT and keeps the driver's status as StatusWord, but throws nothing, so it also serves
// where no client is waiting, as in on_stream_end and init_device.
void TalvexBoard::record_failure(const talvex::Error &error) {
    const std::string text = talvex::bridge_status_text(error.status());
    const std::string status =
        std::string(error.function()) + " failed on board " + std::to_string(properties_.board_number) + ": " + text +
        (link_ && link_->is_open() ? "" : "; the board is not open, run Init");
    set_state(Tango::FAULT, status, error.status());
}

// Records the failure first, so the device is already in FAULT when the client gets the exception.
void TalvexBoard::throw_failure(const talvex::Error &error) {
    record_failure(error);
    const std::string text = talvex::bridge_status_text(error.status());
    std::string description = std::string(error.function()) + " failed on board " +
                              std::to_string(properties_.board_number) + ": " + text;
    const std::string detail = error.what();
    const std::string prefix = std::string(error.function()) + ": ";
    // The error's own message is added in brackets when it begins with "<function>: " and does not
    // already contain the status text; otherwise the description would say the same thing twice.
    if (detail.rfind(prefix, 0) == 0 && detail.find(text) == std::string::npos) {
        description += " (" + detail.substr(prefix.size()) + ")";
    }
    // The cast shows a negative status as its 32-bit pattern: -1 becomes TALVEX_STATUS_0xFFFFFFFF.
    // The origin is the driver function that failed, not kOrigin.
    Tango::Except::throw_exception("TALVEX_STATUS_" + hex(static_cast<std::uint32_t>(error.status())),
                                   description, error.function());
}

// Runs a driver call through the link and turns its error into FAULT plus a Tango exception. It
// uses link_ without a test, so require must have passed before.
template <class Call>
auto TalvexBoard::board_call(const char *function, Call &&call) {
    try {
        return link_->call(function, std::forward<Call>(call));
    } catch (const talvex::Error &error) {
        throw_failure(error);
    }
}

// An offset of 6 leaves a remainder of 2 and is refused, 8 passes. Whether a register exists at
// the offset is not checked here.
std::uint32_t TalvexBoard::checked_offset(Tango::DevULong offset) const {
    if (offset % regs::kRegisterBytes != 0) {
        refuse_argument("register offset " + hex(offset) +
                        " is not a multiple of 4: the board's registers are 32 bits wide, on a 4-byte grid");
    }
    return offset;
}

// ---- Register attributes ---------------------------------------------------------------

void TalvexBoard::read_register(Tango::Attribute &attr, const talvex::regs::Register &entry) {
    if (entry.port == regs::Port::input) {
        require_writer(std::string("reading ") + entry.name + " (it takes a word from the input)");
        require({Tango::ON, Tango::FAULT}, std::string("reading ") + entry.name + " (it takes a word from the input)",
                true);
    } else {
        require({Tango::ON, Tango::FAULT, Tango::RUNNING}, std::string("reading ") + entry.name, true);
    }
    // The entry's place in the table picks its value slot, so entry must be a reference into
    // regs::kRegisters and not a copy. Tango sends the value after this method has returned,
    // through the pointer given to set_value; a local variable would be gone by then. The other
    // read methods keep members for the same reason.
    const std::size_t index = static_cast<std::size_t>(&entry - regs::kRegisters);
    register_values_[index] = board_call("TALVEX_Read_Local32", [&](std::int32_t *s) {
        return TALVEX_Read_Local32(link_->number(), s, entry.offset);
    });
    attr.set_value(&register_values_[index]);
}

// The common start of the attribute writes: host check, state check, then the value. RUNNING is
// not in the list, so neither registers, modes nor block size can be written under a running
// stream.
Tango::DevULong TalvexBoard::value_to_write(Tango::WAttribute &attr, const std::string &name) {
    require_writer("writing " + name);
    require({Tango::ON, Tango::FAULT}, "writing " + name, true);
    Tango::DevULong value = 0;
    attr.get_write_value(value);
    return value;
}

// Both mode attributes are fields of this one register, and the callers cut out their own. Allowed
// in RUNNING, since this read takes no data from the board's input.
std::uint32_t TalvexBoard::read_board_control(const std::string &name) {
    require({Tango::ON, Tango::FAULT, Tango::RUNNING}, "reading " + name, true);
    return board_call("TALVEX_Read_Local32", [&](std::int32_t *s) {
        return TALVEX_Read_Local32(link_->number(), s, regs::kBoardControl);
    });
}

void TalvexBoard::write_register(Tango::WAttribute &attr, const talvex::regs::Register &entry) {
    const Tango::DevULong value = value_to_write(attr, entry.name);
    board_call("TALVEX_Write_Local32", [&](std::int32_t *s) {
        return TALVEX_Write_Local32(link_->number(), s, entry.offset, value);
    });
}

void TalvexBoard::read_input_mode(Tango::Attribute &attr) {
    input_mode_value_ = regs::field::kInputMode.value_in(read_board_control("InputMode"));
    attr.set_value(&input_mode_value_);
}

void TalvexBoard::write_input_mode(Tango::WAttribute &attr) {
    const Tango::DevULong mode = value_to_write(attr, "InputMode");
    if (mode > kInputModeMax) refuse_argument("InputMode " + std::to_string(mode) + " is out of range: give 0 to 15");
    board_call("TALVEX_Set_Input_Mode",
               [&](std::int32_t *s) { return TALVEX_Set_Input_Mode(link_->number(), s, mode); });
}

void TalvexBoard::read_output_mode(Tango::Attribute &attr) {
    output_mode_value_ = regs::field::kOutputMode.value_in(read_board_control("OutputMode"));
    attr.set_value(&output_mode_value_);
}

void TalvexBoard::write_output_mode(Tango::WAttribute &attr) {
    const Tango::DevULong mode = value_to_write(attr, "OutputMode");
    if (mode > kOutputModeMax) refuse_argument("OutputMode " + std::to_string(mode) + " is out of range: give 0 or 1");
    board_call("TALVEX_Set_Output_Mode",
               [&](std::int32_t *s) { return TALVEX_Set_Output_Mode(link_->number(), s, mode); });
}

// ---- Status and figures --------------------------------------------------------------------

void TalvexBoard::read_status_word(Tango::Attribute &attr) {
    std::lock_guard lock(state_mutex_);
    status_word_value_ = status_word_;
    attr.set_value(&status_word_value_);
}

// Tango's string attributes take a pointer to a char pointer, so both the text and the pointer to
// it are members that outlast the call.
void TalvexBoard::read_status_name(Tango::Attribute &attr) {
    {
        std::lock_guard lock(state_mutex_);
        status_name_value_ = talvex::bridge_status_name(status_word_);
    }
    status_name_pointer_ = const_cast<char *>(status_name_value_.c_str());
    attr.set_value(&status_name_pointer_);
}

void TalvexBoard::read_autocal_result(Tango::Attribute &attr) {
    autocal_result_value_ = autocal_result_;
    attr.set_value(&autocal_result_value_);
}

void TalvexBoard::read_autocal_text(Tango::Attribute &attr) {
    autocal_text_value_ = autocal_result_ < 0 ? "not run" : talvex::calibration_name(autocal_result_);
    autocal_text_pointer_ = const_cast<char *>(autocal_text_value_.c_str());
    attr.set_value(&autocal_text_pointer_);
}

void TalvexBoard::read_autocal_elapsed(Tango::Attribute &attr) {
    autocal_elapsed_value_ = autocal_seconds_;
    attr.set_value(&autocal_elapsed_value_);
}

void TalvexBoard::read_block_size(Tango::Attribute &attr) {
    block_size_value_ = block_size_;
    attr.set_value(&block_size_value_);
}

// Takes effect at the next StartStream, which passes block_size_ to the stream.
void TalvexBoard::write_block_size(Tango::WAttribute &attr) {
    const Tango::DevULong words = value_to_write(attr, "BlockSize");
    if (words < 1 || words > TALVEX_MAX_WORDS) {
        refuse_argument("BlockSize " + std::to_string(words) + " is out of range: give 1 to " +
                        std::to_string(TALVEX_MAX_WORDS) + " words");
    }
    block_size_ = words;
}

// Without a stream, as after an Init that stopped at a bad property, the figures read 0 instead of
// failing.
void TalvexBoard::read_words_moved(Tango::Attribute &attr) {
    words_moved_value_ = stream_ ? stream_->words() : 0;
    attr.set_value(&words_moved_value_);
}

void TalvexBoard::read_blocks_moved(Tango::Attribute &attr) {
    blocks_moved_value_ = stream_ ? stream_->blocks() : 0;
    attr.set_value(&blocks_moved_value_);
}

void TalvexBoard::read_throughput(Tango::Attribute &attr) {
    throughput_value_ = stream_ ? stream_->megabytes_per_second() : 0.0;
    attr.set_value(&throughput_value_);
}

void TalvexBoard::read_interrupt_count(Tango::Attribute &attr) {
    for (std::size_t i = 0; i < interrupt_count_values_.size(); ++i) {
        interrupt_count_values_[i] = interrupt_counts_[i].load();
    }
    attr.set_value(interrupt_count_values_.data(), static_cast<long>(interrupt_count_values_.size()));
}

// Works on a copy, so a stream that goes on filling blocks does not change the data while Tango
// sends it. With no stream the attribute is empty.
void TalvexBoard::read_last_block(Tango::Attribute &attr) {
    if (stream_) {
        stream_->copy_last_block(last_block_value_);
    } else {
        last_block_value_.clear();
    }
    static_assert(sizeof(Tango::DevULong) == sizeof(std::uint32_t));
    attr.set_value(reinterpret_cast<Tango::DevULong *>(last_block_value_.data()),
                   static_cast<long>(last_block_value_.size()));
}

// ---- Commands ---------------------------------------------------------------------------------

void TalvexBoard::initialize_board() {
    require_writer("InitializeBoard");
    require({Tango::ON, Tango::FAULT}, "InitializeBoard");
    board_call("TALVEX_Initialize", [&](std::int32_t *s) { return TALVEX_Initialize(link_->number(), s); });
    // The reset cleared InterruptControl: the local sources are off now.
    local_selection_ = 0;
    set_state(Tango::ON, describe_board() + ": open, initialized", TALVEX_STATUS_SUCCESS);
}

Tango::DevLong TalvexBoard::autocalibrate() {
    require_writer("Autocalibrate");
    require({Tango::ON, Tango::FAULT}, "Autocalibrate");
    const auto started = std::chrono::steady_clock::now();
    // The calibration's own result is returned as a value; a failed driver call throws instead and
    // leaves the previous result and time in place.
    const Tango::DevLong result =
        board_call("TALVEX_Autocal", [&](std::int32_t *s) { return TALVEX_Autocal(link_->number(), s); });
    // Taken before the interrupts are enabled again, so the time covers the calibration call
    // alone. steady_clock keeps it right when the system time is changed meanwhile.
    autocal_seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    autocal_result_ = result;
    // The calibration leaves field 0 of InterruptControl at 0: the local
    // sources that a client enabled are enabled again.
    if (local_selection_ != 0) {
        board_call("TALVEX_EnableInterrupt", [&](std::int32_t *s) {
            return TALVEX_EnableInterrupt(link_->number(), local_selection_, 0, s);
        });
    }
    return result;
}

void TalvexBoard::clear_input_buffer() {
    require_writer("ClearInputBuffer");
    // Not allowed in RUNNING, unlike ClearOutputBuffer, because the stream is taking its words
    // from the input.
    require({Tango::ON, Tango::FAULT}, "ClearInputBuffer");
    board_call("TALVEX_Clear_Input_Buffer",
               [&](std::int32_t *s) { return TALVEX_Clear_Input_Buffer(link_->number(), s); });
}

void TalvexBoard::clear_output_buffer() {
    require_writer("ClearOutputBuffer");
    require({Tango::ON, Tango::FAULT, Tango::RUNNING}, "ClearOutputBuffer");
    board_call("TALVEX_Clear_Output_Buffer",
               [&](std::int32_t *s) { return TALVEX_Clear_Output_Buffer(link_->number(), s); });
}

void TalvexBoard::set_modes(const Tango::DevVarULongArray &modes) {
    require_writer("SetModes");
    require({Tango::ON, Tango::FAULT}, "SetModes");
    if (modes.length() != 2) {
        refuse_argument("SetModes takes two numbers, [input mode, output mode]; " + std::to_string(modes.length()) +
                        " given");
    }
    // Both values are checked before the first driver call, so a bad output mode does not leave
    // the input mode already changed.
    if (modes[0] > kInputModeMax) refuse_argument("input mode " + std::to_string(modes[0]) + " is out of range: give 0 to 15");
    if (modes[1] > kOutputModeMax) refuse_argument("output mode " + std::to_string(modes[1]) + " is out of range: give 0 or 1");
    board_call("TALVEX_Set_Input_Mode",
               [&](std::int32_t *s) { return TALVEX_Set_Input_Mode(link_->number(), s, modes[0]); });
    board_call("TALVEX_Set_Output_Mode",
               [&](std::int32_t *s) { return TALVEX_Set_Output_Mode(link_->number(), s, modes[1]); });
}

// Stricter than the register attributes: any read by offset needs a writer's host. The table
// lookup finds out whether the offset is the input port, which additionally rules out RUNNING.
Tango::DevULong TalvexBoard::read_register_command(Tango::DevULong offset) {
    const regs::Register *entry = regs::register_at(offset);
    if (entry != nullptr && entry->port == regs::Port::input) {
        require_writer("ReadRegister of InputData (it takes a word from the input)");
        require({Tango::ON, Tango::FAULT}, "ReadRegister of InputData (it takes a word from the input)");
    } else {
        require_writer("ReadRegister");
        require({Tango::ON, Tango::FAULT, Tango::RUNNING}, "ReadRegister");
    }
    const std::uint32_t checked = checked_offset(offset);
    return board_call("TALVEX_Read_Local32",
                      [&](std::int32_t *s) { return TALVEX_Read_Local32(link_->number(), s, checked); });
}

void TalvexBoard::write_register_command(const Tango::DevVarULongArray &offset_value) {
    require_writer("WriteRegister");
    require({Tango::ON, Tango::FAULT}, "WriteRegister");
    if (offset_value.length() != 2) {
        refuse_argument("WriteRegister takes two numbers, [offset, value]; " + std::to_string(offset_value.length()) +
                        " given");
    }
    const std::uint32_t offset = checked_offset(offset_value[0]);
    const std::uint32_t value = offset_value[1];
    board_call("TALVEX_Write_Local32",
               [&](std::int32_t *s) { return TALVEX_Write_Local32(link_->number(), s, offset, value); });
}

// Turns the client's text into a source and the number the driver takes with it: the channel for
// DMA, the InterruptControl bits for local. Plain "local" means bit 0 when enabling but all fields
// when disabling, so "DisableInterrupt local" also ends what "local:0x100" had enabled.
TalvexBoard::Selection TalvexBoard::parse_source(const std::string &text, bool enabling) const {
    const std::string usage = "give local, local:SELECTION (the InterruptControl fields in place, for example "
                              "local:0x001), dma0 or dma1";
    if (text == "dma0") return {InterruptWatch::Source::dma0, 0};
    if (text == "dma1") return {InterruptWatch::Source::dma1, 1};
    if (text == "local") {
        return {InterruptWatch::Source::local, enabling ? 0x001 : static_cast<std::int32_t>(regs::kAllFields)};
    }
    if (text.rfind("local:", 0) == 0) {
        const std::optional<std::uint32_t> value = parse_number(std::string_view(text).substr(6));
        const std::uint32_t allowed = enabling ? regs::kAllSources : regs::kAllFields;
        if (!value) refuse_argument("'" + text.substr(6, 40) + "' is not a number: " + usage);
        // Enabling takes the three low bits of each 4-bit field, disabling all four: 0x008 is
        // refused by the first and accepted by the second. Zero is refused in both cases, as it
        // would select nothing.
        if (*value == 0 || (*value & ~allowed) != 0) {
            refuse_argument("selection " + hex(*value) + " is out of range: " +
                            (enabling ? "a 3-bit value in bits 0-2, 4-6 or 8-10 (mask 0x777), not 0"
                                      : "fields in bits 0-11 (mask 0xFFF), not 0"));
        }
        return {InterruptWatch::Source::local, static_cast<std::int32_t>(*value)};
    }
    const std::string shown = text.size() > 40 ? text.substr(0, 40) + "..." : text;
    refuse_argument("'" + shown + "' is not an interrupt source: " + usage);
}

// Does nothing when the source is already watched, so enabling twice does not count an interrupt
// twice. The source's number indexes watches_ and interrupt_counts_ alike, so both must keep the
// enum's order.
void TalvexBoard::arm_watch(InterruptWatch::Source source) {
    std::unique_ptr<InterruptWatch> &watch = watches_[static_cast<std::size_t>(source)];
    if (watch) return;
    const std::size_t index = static_cast<std::size_t>(source);
    try {
        watch = std::make_unique<InterruptWatch>(*link_, source, [this, index] {
            // Counted before the event is posted, since push_pending reads the total at the time
            // of the push.
            interrupt_counts_[index].fetch_add(1);
            PendingEvent event{PendingEvent::Kind::interrupt_count};
            event.generation = generation_.load();
            EventPump::instance().post(this, event);
        });
    } catch (const talvex::Error &error) {
        throw_failure(error);
    }
}

void TalvexBoard::enable_interrupt(const std::string &text) {
    require_writer("EnableInterrupt");
    require({Tango::ON, Tango::FAULT, Tango::RUNNING}, "EnableInterrupt");
    const Selection chosen = parse_source(text, true);
    // Registered before the source is switched on, so that no interrupt goes uncounted.
    arm_watch(chosen.source);
    const std::int32_t source_flag = chosen.source == InterruptWatch::Source::local ? 0 : 1;
    board_call("TALVEX_EnableInterrupt", [&](std::int32_t *s) {
        return TALVEX_EnableInterrupt(link_->number(), chosen.selection, source_flag, s);
    });
    if (chosen.source == InterruptWatch::Source::local) {
        for (unsigned field = 0; field < 3; ++field) {
            // Keeps local_selection_ in step with the board, field by field: a field named in the
            // selection is replaced, the others stay. With 0x012 stored, enabling 0x003 gives
            // 0x013, and enabling 0x100 after that gives 0x113. autocalibrate relies on this value
            // to switch the sources on again.
            const std::int32_t mask = 0x7 << (4 * field);
            if (chosen.selection & mask) local_selection_ = (local_selection_ & ~(0xF << (4 * field))) | (chosen.selection & mask);
        }
    }
}

void TalvexBoard::disable_interrupt(const std::string &text) {
    require_writer("DisableInterrupt");
    require({Tango::ON, Tango::FAULT, Tango::RUNNING}, "DisableInterrupt");
    const Selection chosen = parse_source(text, false);
    const std::int32_t source_flag = chosen.source == InterruptWatch::Source::local ? 0 : 1;
    board_call("TALVEX_DisableInterrupt", [&](std::int32_t *s) {
        TALVEX_DisableInterrupt(link_->number(), chosen.selection, source_flag, s);
    });
    bool still_on = false;
    if (chosen.source == InterruptWatch::Source::local) {
        for (unsigned field = 0; field < 3; ++field) {
            // Any bit named in a field clears the whole field: with 0x012 stored, disabling 0x010
            // leaves 0x002.
            if (chosen.selection & (0xF << (4 * field))) local_selection_ &= ~(0xF << (4 * field));
        }
        still_on = local_selection_ != 0;
    }
    // The local fields share one watch, which stays while any of them is still enabled. A DMA
    // source has a watch of its own, which goes at once.
    if (!still_on) watches_[static_cast<std::size_t>(chosen.source)].reset();
}

// Checks the request, sets up the callbacks and hands over to the stream. It does not wait for
// blocks: progress comes back through on_block and the end through on_stream_end, and this method
// sets RUNNING through on_started.
void TalvexBoard::start_stream(const Tango::DevVarULongArray &channel_blocks) {
    require_writer("StartStream");
    require({Tango::ON}, "StartStream");
    if (channel_blocks.length() < 1 || channel_blocks.length() > 2) {
        refuse_argument("StartStream takes [channel] or [channel, blocks] (blocks 0: until StopStream); " +
                        std::to_string(channel_blocks.length()) + " numbers given");
    }
    const std::uint32_t channel = channel_blocks[0];
    if (channel > 1) refuse_argument("DMA channel " + std::to_string(channel) + " does not exist: give 0 or 1");
    // A missing second number and a 0 mean the same: no limit, run until StopStream.
    const std::uint64_t limit = channel_blocks.length() == 2 ? channel_blocks[1] : 0;
    const std::uint64_t every = properties_.event_every;
    const std::uint64_t generation = generation_.load();
    InputStream::Callbacks callbacks;
    // Captures by value, because it is still called after start_stream has returned. The
    // generation is the one at the start, so events left over from this stream do not pass for
    // events of a later Init.
    callbacks.on_block = [this, every, generation](std::uint64_t block) {
        // With DataReadyEvery at 10, block 20 posts an event and block 21 does not.
        if (block % every != 0) return;
        PendingEvent event{PendingEvent::Kind::data_ready};
        event.generation = generation;
        event.counter = static_cast<Tango::DevLong>(block);
        EventPump::instance().post_paced(this, event, stream_->stopping());
    };
    // Wakes the pump so that a post_paced call still waiting there can notice that the stream is
    // stopping.
    callbacks.on_stopping = [] { EventPump::instance().wake(); };
    callbacks.on_end = [this](const std::optional<talvex::Error> &failure) { on_stream_end(failure); };
    // RUNNING, and its event, before the first block's event.
    callbacks.on_started = [&] {
        set_state(Tango::RUNNING,
                  describe_board() + ": streaming on DMA channel " + std::to_string(channel) + ", blocks of " +
                      std::to_string(block_size_) + " words" +
                      (limit != 0 ? ", " + std::to_string(limit) + " blocks" : std::string()));
    };
    try {
        stream_->start(channel, block_size_, limit, properties_.max_block_rate, std::move(callbacks));
    } catch (const talvex::Error &error) {
        throw_failure(error);
    }
}

// Handles a stream that ends by itself, at its block limit or on a failure. There is no client to
// throw to, so the failure is recorded as FAULT and not thrown.
void TalvexBoard::on_stream_end(const std::optional<talvex::Error> &failure) {
    if (failure) {
        record_failure(*failure);
        return;
    }
    set_state(Tango::ON,
              describe_board() + ": open; the stream ended after " + std::to_string(stream_->blocks()) + " blocks");
}

void TalvexBoard::stop_stream() {
    require_writer("StopStream");
    require({Tango::RUNNING}, "StopStream");
    const std::optional<talvex::Error> failure = stream_->stop();
    if (failure) throw_failure(*failure);
    // The stream's end callback may already have set ON or FAULT with its own text; the state is
    // replaced here only if it still says RUNNING.
    if (current_state() == Tango::RUNNING) {
        set_state(Tango::ON, describe_board() + ": open; the stream was stopped after " +
                                 std::to_string(stream_->blocks()) + " blocks");
    }
}

// Moves the words out in one DMA transfer and returns how many the driver reports as moved. FAULT
// is not in the list, so after a failed call the fault has to be cleared before Send works again.
Tango::DevULong TalvexBoard::send(const Tango::DevVarULongArray &words) {
    require_writer("Send");
    require({Tango::ON, Tango::RUNNING}, "Send");
    if (words.length() < 1 || words.length() > TALVEX_MAX_WORDS) {
        refuse_argument("Send takes 1 to " + std::to_string(TALVEX_MAX_WORDS) + " words; " +
                        std::to_string(words.length()) + " given");
    }
    // Output goes on DMA channel 1: the stream's own channel when it streams there.
    constexpr std::uint32_t channel = 1;
    // With no stream, or one on channel 0, the channel is opened here and closed again below. With
    // a stream on channel 1 it is already open and must stay so, since closing it would cut the
    // stream off.
    const bool opened_here = stream_->channel() != std::optional<std::uint32_t>(channel);
    if (opened_here) {
        board_call("TALVEX_Open_DMA_Channel",
                   [&](std::int32_t *s) { return TALVEX_Open_DMA_Channel(link_->number(), channel, s); });
    }
    const auto count = static_cast<std::uint32_t>(words.length());
    std::uint32_t moved = 0;
    try {
        // Calls the link directly and not through board_call, which would throw before the channel
        // opened above could be closed again.
        moved = link_->call("TALVEX_DMA_TO_Buffer", [&](std::int32_t *s) {
            return TALVEX_DMA_TO_Buffer(link_->number(), channel, count, words.get_buffer(), s);
        });
    } catch (const talvex::Error &error) {
        if (opened_here) {
            try {
                link_->call("TALVEX_Close_DMA_Channel",
                            [&](std::int32_t *s) { return TALVEX_Close_DMA_Channel(link_->number(), channel, s); });
            } catch (const talvex::Error &) {
                // The transfer's failure is the one reported.
            }
        }
        // Comes after the clean-up, so that the channel is closed by the time FAULT is announced
        // and the client gets the error.
        throw_failure(error);
    }
    if (opened_here) {
        board_call("TALVEX_Close_DMA_Channel",
                   [&](std::int32_t *s) { return TALVEX_Close_DMA_Channel(link_->number(), channel, s); });
    }
    return moved;
}

}  // namespace talvex_tango
