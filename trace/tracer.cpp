// The tracing bridge API: a library of the bridge API's name that exports
// every bridge operation, writes one line for each call and passes the call
// on, as it came, to the real bridge library (the vendor's, or the
// simulator), which it loads by its path. The simulator's control
// functions are passed on too, so that programs that use them load.
//
// Set by the environment, read once, at the first call:
//   TALVEX_TRACE_BRIDGE  the path of the real bridge library (required);
//   TALVEX_TRACE_FILE    the trace file, "%p" standing for the process id;
//                        unset: the standard error;
//   TALVEX_TRACE_FORMAT  "text" (the default) or "json";
//   TALVEX_TRACE_START   the monotonic clock's nanoseconds at which the
//                        trace began (talvex trace sets it, so that the
//                        processes of one trace share their times); unset:
//                        the time of the first call.
//
// Without the real library, or without one of its operations, the program
// cannot go on: as when a library is missing at load time, the tracer says
// why on the standard error and ends the process with status 127. A trace
// file that cannot be written only ends the trace; the calls go on.
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <string>

#include "bridge_api.h"
#include "devices.h"
#include "line_format.h"
#include "modules.h"
#include "output.h"
#include "plxsim.h"
#include "relay.h"
#include "talvex_status.h"
#include "this_process.h"

namespace talvex_trace {

namespace {

// The names and, further down, the OperationIndex values are expanded from the same operation
// list, so position n in one is position n in the other. An operation added to the list gets both
// at once.
#define TRACE_OPERATION_NAME(name) #name,
// Indexed by OperationIndex through name_of(); the strings are the exported function names
// themselves, which PlxSim_LastRecord also compares against.
constexpr const char *kOperationNames[] = {TALVEX_BRIDGE_OPERATIONS(TRACE_OPERATION_NAME)};
#undef TRACE_OPERATION_NAME

// The real library's operations, each as its declaration in bridge_api.h.
struct Operations {
// The type is taken from the declaration, calling convention included, so a changed signature in
// bridge_api.h changes the pointer with it. The leading :: is needed because the member has the
// same name as the function it points to.
#define TRACE_POINTER(name) decltype(&::name) name = nullptr;
    // Expands to one pointer for each operation, null until load_bridge() fills it; a State that
    // was constructed has none left null.
    TALVEX_BRIDGE_OPERATIONS(TRACE_POINTER)
#undef TRACE_POINTER
};

// The simulator's control functions that are passed on; each may be
// missing from the real library.
#define TRACE_CONTROL_FUNCTIONS(X)                                                                                  \
    X(PlxSim_IsSimulator)                                                                                           \
    X(PlxSim_Reset)                                                                                                 \
    X(PlxSim_AddDevice)                                                                                             \
    X(PlxSim_FailCall)                                                                                              \
    X(PlxSim_ClearFaults)                                                                                           \
    X(PlxSim_CallCount)                                                                                             \
    X(PlxSim_BuffersHeld)                                                                                           \
    X(PlxSim_DevicesOpen)                                                                                           \
    X(PlxSim_MappingsKept)                                                                                          \
    X(PlxSim_ReleaseKeptMappings)                                                                                   \
    X(PlxSim_LastRecord)                                                                                            \
    X(PlxSim_LastArguments)                                                                                         \
    X(PlxSim_RemoveShared)                                                                                          \
    X(PlxSim_ReadRegister)                                                                                          \
    X(PlxSim_WriteRegister)                                                                                         \
    X(PlxSim_PushInput)                                                                                             \
    X(PlxSim_PopOutput)                                                                                             \
    X(PlxSim_SetOutputDepth)                                                                                        \
    X(PlxSim_OutputWritten)                                                                                         \
    X(PlxSim_OutputDropped)                                                                                         \
    X(PlxSim_SetBusRate)                                                                                            \
    X(PlxSim_SetAutocal)                                                                                            \
    X(PlxSim_InterruptEnables)                                                                                      \
    X(PlxSim_Notifications)                                                                                         \
    X(PlxSim_RaiseInterrupt)                                                                                        \
    X(PlxSim_SetMapShortfall)                                                                                       \
    X(PlxSim_HoldDeliveries)                                                                                        \
    X(PlxSim_ClosedEventCancels)

// Built like Operations, but here a null pointer is a normal state after loading: it means that
// the real library does not export the function, and each wrapper that calls through one tests it
// first.
struct ControlFunctions {
#define TRACE_POINTER(name) decltype(&::name) name = nullptr;
    TRACE_CONTROL_FUNCTIONS(TRACE_POINTER)
#undef TRACE_POINTER
};

// Ends the process at once with _Exit, so no destructors or atexit handlers run, g_finisher's
// among them. The message must therefore be written before it. Callers rely on it not returning:
// load_bridge() uses the library and the pointers straight after its checks.
[[noreturn]] void cannot_go_on(const std::string &why) {
    talvex_platform::write_error("talvex trace: " + why + "\n");
    std::_Exit(127);
}

// For troubles that leave the program able to run: unlike cannot_go_on() it returns, and the
// caller goes on with a default or without a trace.
void note(const std::string &what) { talvex_platform::write_error("talvex trace: " + what + "\n"); }

// Set in the child of a fork and cleared by State::after_fork(). While it is set, output_ still
// points to the parent's output, so both output() and finish() look at the flag before they touch
// that pointer.
std::atomic<bool> g_forked{false};
// This thread's id, asked for once and then kept; 0 means that it has not been asked for yet.
thread_local std::uint64_t t_thread = 0;

// Runs inside fork(), where the child of a threaded program may do very little: another thread may
// have held a lock, such as the allocator's, at that moment. So it only sets a flag and leaves the
// opening of a new trace file to the child's next bridge call.
void forked_child() {
    g_forked.store(true, std::memory_order_relaxed);
    // The thread that called fork is the one that lives on in the child, and the id it cached
    // belongs to the parent's thread; 0 makes this_thread() ask again.
    t_thread = 0;
}

// Asks the platform on the thread's first traced line, and again on the first one after a fork,
// since forked_child() resets the cached value.
std::uint64_t this_thread() {
    if (t_thread == 0) t_thread = talvex_platform::thread_id();
    return t_thread;
}

// Declared ahead because State hands it to its Relays member, while its body needs the complete
// State.
void notified(const DeviceObject *device, std::uint8_t sources, std::uint64_t event);

// What the tracer knows of this process: the real library's functions, the settings from the
// environment, the open devices, the relays and the output. It is made by the first call of any
// exported function, a control function included, and is not destroyed, so that calls made late in
// the exit of the process still find it.
class State {
public:
    // The language makes the initialisation of a local static run once, with other threads waiting
    // for it, so a caller gets a State that is fully loaded. Since make() either succeeds or ends
    // the process, the pointer is not null here.
    static State &get() {
        static State *const state = make();
        return *state;
    }
    // Null until a first call has made the State. It exists for code that must not start the
    // tracer: get() at the exit of a program that never called the bridge would load the real
    // library just then.
    static State *started() { return started_.load(std::memory_order_acquire); }

    // Written only while the State is constructed and read-only afterwards, which is why the
    // wrappers use it from many threads without a lock. The same holds for the control functions,
    // the format and the simulator flag.
    Operations real;
    ControlFunctions control;
    Format format = Format::text;
    bool simulator = false;  // the real library is the simulator: its statuses have names
    // The zero of the times in the trace, in nanoseconds of the monotonic clock. It stays the same
    // in the child of a fork, so the child's times continue the parent's scale.
    std::uint64_t start_ns = 0;
    // Shown on each line and put in place of "%p"; after_fork() replaces it in a child.
    std::uint64_t process = 0;
    // Where each open device object sits, entered by PlxPci_DeviceOpen and removed by
    // PlxPci_DeviceClose. Later calls carry only the object's address, and this table turns it
    // back into a bus and slot.
    DeviceTable devices;
    // Stands between the real library and the program's notification events, and calls notified()
    // so that a delivery gets a line of its own.
    Relays relays{notified};

    // The output of this process, null when it writes no trace.
    TraceOutput *output() {
        // The first bridge call in a forked child comes through here and swaps the parent's output
        // for one of the child's own before the pointer is loaded. In a process that has not
        // forked this costs one relaxed load.
        if (g_forked.load(std::memory_order_relaxed)) after_fork();
        return output_.load(std::memory_order_acquire);
    }

    // Ends this process's trace. A child of a fork that made no bridge call
    // holds its parent's output, which is the parent's to end.
    void finish() {
        if (g_forked.load(std::memory_order_relaxed)) return;
        if (TraceOutput *out = output_.load(std::memory_order_acquire)) out->finish();
    }

private:
    // Any exception of the constructor must end here: passed on, it would leave through an extern
    // "C" function into a program that may not be C++.
    static State *make() {
        State *state = nullptr;
        try {
            state = new State;
        } catch (...) {
            cannot_go_on("cannot start: out of memory");
        }
        // The release store goes with the acquire load in started(), so that a thread that sees
        // the pointer also sees the constructed State.
        started_.store(state, std::memory_order_release);
        return state;
    }

    // The order matters. The process id must be known before the file name is made from it, and
    // the library is loaded before the output is opened, so that a process that ends for want of a
    // library has not touched the trace file. The clock is read first, so that the time spent on
    // loading counts as part of the trace.
    State() {
        process = talvex_platform::process_id();
        start_ns = talvex_platform::clock_ns();
        if (const auto start = talvex_platform::environment("TALVEX_TRACE_START")) {
            std::uint64_t value = 0;
            const auto r = std::from_chars(start->data(), start->data() + start->size(), value);
            // The whole value must be a number and not later than now; otherwise the time just
            // read stays. With the clock at 5000, "1000" is taken and the present moment shows as
            // 4000, while "1000x" and "9000" are ignored. A start in the future would put the
            // first calls before the beginning.
            if (r.ec == std::errc() && r.ptr == start->data() + start->size() && value <= start_ns) start_ns = value;
        }
        if (const auto format_name = talvex_platform::environment("TALVEX_TRACE_FORMAT")) {
            if (*format_name == "json") {
                // The comparison is exact, so "JSON" is not json: it gets the note and a text
                // trace. Unset and empty both mean text without a note.
                format = Format::json;
            } else if (!format_name->empty() && *format_name != "text") {
                note("TALVEX_TRACE_FORMAT is \"" + *format_name + "\", neither text nor json: the trace is text");
            }
        }
        load_bridge();
        file_pattern_ = talvex_platform::environment("TALVEX_TRACE_FILE").value_or("");
        open_output();
        talvex_platform::at_fork_in_child(forked_child);
    }

    // Fills real and control from the library at the given path. The module handle is not kept and
    // nothing here unloads it, because the pointers taken from it are used until the process ends.
    void load_bridge() {
        const auto path = talvex_platform::environment("TALVEX_TRACE_BRIDGE");
        if (!path || path->empty()) {
            cannot_go_on("TALVEX_TRACE_BRIDGE is not set: it names the bridge library whose calls are traced, "
                         "by its path");
        }
        std::string error;
        talvex_platform::Module *library = talvex_platform::load_module(*path, error);
        if (library == nullptr) cannot_go_on("cannot load the bridge library " + *path + ": " + error);
// Each operation is looked up by the name of its own wrapper. The first one that is missing ends
// the process, with its name in the message, so the wrappers can call through real without testing
// for null.
#define TRACE_RESOLVE(name)                                                                                         \
    real.name = reinterpret_cast<decltype(real.name)>(talvex_platform::find_symbol(library, #name));                      \
    if (real.name == nullptr) cannot_go_on("the bridge library " + *path + " has no " #name);
        TALVEX_BRIDGE_OPERATIONS(TRACE_RESOLVE)
#undef TRACE_RESOLVE
        if (real.PlxPci_DeviceFind == &::PlxPci_DeviceFind) {
            cannot_go_on("TALVEX_TRACE_BRIDGE names this tracing library itself (" + *path +
                         "), not the bridge library to trace");
        }
// Unlike the operations above, a function that is not found simply stays null.
#define TRACE_RESOLVE(name) \
    control.name = reinterpret_cast<decltype(control.name)>(talvex_platform::find_symbol(library, #name));
        TRACE_CONTROL_FUNCTIONS(TRACE_RESOLVE)
#undef TRACE_RESOLVE
        simulator = control.PlxSim_IsSimulator != nullptr && control.PlxSim_IsSimulator() != 0;
    }

    // Opens the output for the current value of process. It is called by the constructor and again
    // by after_fork(), so it must depend only on members that are right by then.
    void open_output() {
        std::string path = file_pattern_;
        const std::string pid = std::to_string(process);
        // Replaces every "%p", and goes on searching behind the digits just put in. For process
        // 4711, "a-%p/%p.log" becomes "a-4711/4711.log"; a pattern without "%p" is used as it is.
        for (std::size_t at = path.find("%p"); at != std::string::npos; at = path.find("%p", at + pid.size())) {
            path.replace(at, 2, pid);
        }
        auto *out = new TraceOutput;
        std::string error;
        // On a failure output_ stays null, which is the one sign of an untraced process: Call and
        // notified() then write nothing, and the calls still reach the real library.
        if (!out->open(path, error)) {
            note("cannot write the trace to " + error + ": this process is not traced");
            delete out;
            return;
        }
        // Published only once it is open, so a thread that finds it can write at once. From here
        // on the object is not deleted: a Call holds the bare pointer until its line is written.
        output_.store(out, std::memory_order_release);
    }

    // In the child of a fork: the parent's windows and counters are not
    // this process's; it writes a file of its own (the parent holds the
    // name, unless it has "%p").
    void after_fork() {
        std::lock_guard lock(fork_mutex_);
        // Several threads of the child may get here together. The first clears the flag and does
        // the work under the lock; the others wait, find it cleared and return.
        if (!g_forked.exchange(false)) return;
        // Must come before open_output(), which puts this id in the file name.
        process = talvex_platform::process_id();
        // Also decides what happens when the new output cannot be opened: the pointer stays null
        // and the child goes on untraced, instead of writing among the parent's lines.
        output_.store(nullptr, std::memory_order_release);  // the parent's, left as it is
        try {
            open_output();
        } catch (...) {
            // No trace for this process; its calls go on.
        }
    }

    // Separate from the static in get(), which cannot be looked at without starting the State.
    static inline std::atomic<State *> started_{nullptr};
    std::atomic<TraceOutput *> output_{nullptr};
    // Kept as it was given, with "%p" still in it, because a forked child has to fill in its own
    // id.
    std::string file_pattern_;
    std::mutex fork_mutex_;
};

// Ends the trace when the library goes: at the exit of the process, or
// when it is unloaded.
struct Finisher {
    // Goes through started() so that a program that made no call ends without loading anything.
    // The State itself is left alone; only its output is ended.
    ~Finisher() {
        if (State *state = State::started()) state->finish();
    }
} g_finisher;

// ---- Records, as the lines show them ------------------------------------------

void put_device(Line &line, const char *name, const DeviceObject *object, const std::optional<Location> &where) {
    // Three cases: a null pointer is shown as null, a device that the table knows by its bus and
    // slot, and any other by its address.
    if (object == nullptr) {
        line.null(name);
    } else if (where) {
        // Text gives the short form of two hexadecimal digits each: bus 10 and slot 31 become
        // "0A.1F". JSON gives the same two as decimal numbers in a record, 10 and 31.
        if (line.text()) {
            char text[6] = {"00.00"};
            constexpr char digits[] = "0123456789ABCDEF";
            // The upper and the lower four bits each pick one digit, which stays within the
            // sixteen digits for values up to 0xFF. Position 2 keeps the dot of the initial text.
            text[0] = digits[where->bus >> 4];
            text[1] = digits[where->bus & 0xF];
            text[3] = digits[where->slot >> 4];
            text[4] = digits[where->slot & 0xF];
            line.word(name, std::string_view(text, 5));
        } else {
            line.begin_record(name);
            line.decimal("bus", where->bus);
            line.decimal("slot", where->slot);
            line.end_record();
        }
    } else {
        // Not opened through this trace: its address is all there is.
        line.begin_record(name);
        line.hex("object", reinterpret_cast<std::uintptr_t>(object));
        line.end_record();
    }
}

void put_key(Line &line, const char *name, const DeviceKey *k) {
    if (k == nullptr) {
        line.null(name);
        return;
    }
    bool any = true;
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(k);
    // Looks at every byte of the record, not just at the four fields printed below. A single byte
    // other than 0xFF makes the key print in full.
    for (std::size_t i = 0; i < sizeof *k; ++i) any = any && bytes[i] == 0xFF;
    // The short form is for text only; JSON keeps the same fields for every key that is not null,
    // so that a reader of the lines finds one shape.
    if (any && line.text()) {
        line.word(name, "{any}");
        return;
    }
    line.begin_record(name);
    line.hex("vendor", k->vendor_id, 4);
    line.hex("sub_device", k->sub_device_id, 4);
    line.hex("bus", k->bus, 2);
    line.hex("slot", k->slot, 2);
    line.end_record();
}

// Used for the record before and after a call, so the two can be compared field by field on one
// line.
void put_host_buffer(Line &line, const char *name, const HostBuffer *b) {
    if (b == nullptr) {
        line.null(name);
        return;
    }
    line.begin_record(name);
    line.hex("user", b->UserAddress);
    line.hex("bus", b->BusAddress);
    line.hex("size", b->Size);
    line.end_record();
}

// Writes the mask as a number and, in text, the names of its bits behind it. It opens no record
// itself: put_descriptor() places it inside one, notified() directly on the line.
void put_sources(Line &line, std::uint8_t sources) {
    line.hex("sources", sources, 2);
    // With no bit set there is nothing to name, and leaving here keeps the closing bracket below
    // from appearing without an opening one.
    if (!line.text() || sources == 0) return;
    static constexpr struct {
        std::uint8_t bit;
        const char *name;
    } kNames[] = {{plx::kIrqGeneral, "general"},
                  {plx::kIrqLocal, "local"},
                  {plx::kIrqDma0, "DMA channel 0"},
                  {plx::kIrqDma1, "DMA channel 1"}};
    // The first name is led in by the opening bracket and later ones by a comma. A mask with the
    // general bit and one that the table lacks gives " (general, other bits)".
    const char *separator = " (";
    std::uint8_t rest = sources;
    for (const auto &entry : kNames) {
        if ((sources & entry.bit) == 0) continue;
        line.note(separator);
        line.note(entry.name);
        separator = ", ";
        // Takes the named bit out, so that what remains at the end are the bits without a name.
        // They are reported together, once, and not dropped.
        rest = static_cast<std::uint8_t>(rest & ~entry.bit);
    }
    if (rest != 0) {
        line.note(separator);
        line.note("other bits");
        separator = ", ";
    }
    line.note(")");
}

void put_descriptor(Line &line, const char *name, const InterruptDescriptor *d) {
    if (d == nullptr) {
        line.null(name);
        return;
    }
    line.begin_record(name);
    put_sources(line, d->sources);
    line.end_record();
}

// Shows the event that the record holds at this moment, so callers pass a copy taken before the
// relays had the record.
void put_notify(Line &line, const char *name, const NotifyObject *n) {
    if (n == nullptr) {
        line.null(name);
        return;
    }
    line.begin_record(name);
    line.hex("event", n->Event);
    line.end_record();
}

void put_dma_parameters(Line &line, const char *name, const DmaParameters *p) {
    if (p == nullptr) {
        line.null(name);
        return;
    }
    line.begin_record(name);
    line.hex("host", p->host_address);
    line.hex("local", p->local_address);
    line.decimal("bytes", p->byte_count);
    line.hex("flags", p->flags);
    // Bit 1 of the flags gives the direction: flags 0x2 and 0x3 both read as local to host, 0x0
    // and 0x1 as host to local.
    line.note((p->flags & 0x2u) != 0 ? " (local to host)" : " (host to local)");
    line.end_record();
}

// Shown as raw bytes, without a meaning for the single bits.
void put_dma_properties(Line &line, const char *name, const DmaProperties *p) {
    if (p == nullptr) {
        line.null(name);
        return;
    }
    line.bytes(name, p->bits, sizeof p->bits);
}

// A register's bytes as one little-endian value, for the sizes a register
// access has; nothing of any other buffer is shown.
bool register_value(const void *buffer, std::uint32_t byte_count, std::uint64_t &value) {
    // A null buffer and sizes such as 3 or 16 give false, and value is then left untouched.
    // Callers show no value in that case, while the byte count still appears on the line.
    if (buffer == nullptr || (byte_count != 1 && byte_count != 2 && byte_count != 4 && byte_count != 8)) return false;
    value = 0;
    // The eight bytes are zeroed first, so a shorter access leaves the upper ones 0: the bytes 78
    // 56 34 12 read as 0x12345678. Copying also allows a buffer of any alignment.
    std::memcpy(&value, buffer, byte_count);
    return true;
}

// One traced call: its start, then its line once it has returned.
class Call {
public:
    // Takes the output once, so that one call is either traced or not from start to end. The clock
    // is read only when a line will be written. The wrappers copy their records after this, so
    // that small work counts in the duration.
    explicit Call(State &state) : state_(state), output_(state.output()) {
        if (output_ != nullptr) start_ = talvex_platform::clock_ns();
    }
    // Must be asked before line(), which uses the output without a test for null.
    bool traced() const { return output_ != nullptr; }
    // Skips the lookup when no line will be written. Wrappers ask before they pass the call on, so
    // that the line shows the device as it was known then; a close would already have removed it.
    std::optional<Location> where(const DeviceObject *object) const {
        return traced() ? state_.devices.find(object) : std::nullopt;
    }

    // Builds the whole line after the real call has returned: arguments, status, results,
    // duration. Lines therefore stand in the order in which calls return, and a long call appears
    // after shorter ones that started later. The two callables fill in what is particular to an
    // operation.
    template <typename Arguments, typename Results>
    void line(const char *operation, PlxStatus status, Arguments &&arguments, Results &&results) const {
        // Read before any formatting, so the tracer's own writing is not counted as time of the
        // call.
        const std::uint64_t end = talvex_platform::clock_ns();
        Line line(state_.format);
        // The differences are unsigned, so both are held at 0 where a plain subtraction would wrap
        // to a huge number. With the trace begun at 1000, a call from 5000 to 7500 shows a time of
        // 4000 and a duration of 2500.
        line.call(start_ > state_.start_ns ? start_ - state_.start_ns : 0, state_.process, this_thread(), operation);
        arguments(line);
        const char *name = talvex_bridge_status_name(static_cast<std::int32_t>(status), state_.simulator);
        line.status(status, name != nullptr ? name : TALVEX_OTHER_STATUS_NAME);
        // After any other status, what the call left in its records is not shown as a result; the
        // line has the arguments and the status only.
        if (status == plx::kSuccess) results(line);
        line.finish(end > start_ ? end - start_ : 0);
        // The finished line goes out in one write, so the output gets it whole and not in pieces
        // between the parts of another thread's line.
        output_->write(line.view());
    }

private:
    State &state_;
    TraceOutput *output_;
    std::uint64_t start_ = 0;
};

const char *name_of(std::size_t index) { return kOperationNames[index]; }

// Plain positions in kOperationNames, prefixed so that they do not clash with the functions of the
// same names.
enum OperationIndex : std::size_t {
#define TRACE_INDEX(name) k_##name,
    TALVEX_BRIDGE_OPERATIONS(TRACE_INDEX)
#undef TRACE_INDEX
};

// For operations that give back nothing but their status.
void no_results(Line &) {}

// Called by the relays for a delivery, not by the program. It is no call, so the line has a time
// but no status and no duration. The device is looked up at this moment: if it has been closed
// meanwhile, the line shows its address instead of its bus and slot.
void notified(const DeviceObject *object, std::uint8_t sources, std::uint64_t event) {
    State &state = State::get();
    TraceOutput *output = state.output();
    if (output == nullptr) return;
    const std::uint64_t now = talvex_platform::clock_ns();
    Line line(state.format);
    line.notification(now > state.start_ns ? now - state.start_ns : 0, state.process, this_thread());
    put_device(line, "device", object, state.devices.find(object));
    put_sources(line, sources);
    line.hex("event", event);
    line.finish();
    output->write(line.view());
}

// Gives a zeroed record for a null pointer, so the wrappers can copy before the call without a
// test. A copy of zeros cannot be told from a real one, which is why they check the original
// pointer again when they print.
template <typename Record>
Record copy_of(const Record *record) {
    Record copy{};
    if (record != nullptr) std::memcpy(&copy, record, sizeof copy);
    return copy;
}

}  // namespace

}  // namespace talvex_trace

namespace talvex_trace {
namespace {

// The four host-buffer operations: the record as given, and as the call
// left it.
template <typename Real, typename... Extra>
PlxStatus buffer_call(std::size_t index, Real real, DeviceObject *device, HostBuffer *buffer, Extra... extra) {
    // The one body behind allocate, map, unmap and free; index only chooses the name on the line,
    // real is the function that is called.
    State &state = State::get();
    Call call(state);
    const auto where = call.where(device);
    // Taken before the call because the library gets the caller's own record and may write to it;
    // afterwards the original could no longer show what was given.
    const HostBuffer given = copy_of(buffer);
    // Outside the test for tracing: the call is made exactly once, with the caller's own pointers,
    // whether or not a line follows.
    const PlxStatus status = real(device, buffer, extra...);
    if (call.traced()) {
        call.line(
            name_of(index), status,
            [&](Line &line) {
                put_device(line, "device", device, where);
                put_host_buffer(line, "buffer", buffer != nullptr ? &given : nullptr);
                (line.decimal("flag", extra), ...);
            },
            [&](Line &line) { put_host_buffer(line, "buffer", buffer); });
    }
    return status;
}

}  // namespace
}  // namespace talvex_trace


using talvex_trace::Call;
using talvex_trace::Line;
using talvex_trace::State;
namespace tt = talvex_trace;

extern "C" {

// The key goes both ways: the caller gives a pattern, and after a success the line shows the same
// record again as the library left it. Hence one copy from before and the original for the
// results.
PlxStatus PLXAPI_CALL PlxPci_DeviceFind(DeviceKey *key, std::uint16_t device_number) {
    State &state = State::get();
    Call call(state);
    const DeviceKey given = tt::copy_of(key);
    const PlxStatus status = state.real.PlxPci_DeviceFind(key, device_number);
    if (call.traced()) {
        call.line(
            tt::name_of(tt::k_PlxPci_DeviceFind), status,
            [&](Line &line) {
                tt::put_key(line, "key", key != nullptr ? &given : nullptr);
                line.decimal("number", device_number);
            },
            [&](Line &line) { tt::put_key(line, "key", key); });
    }
    return status;
}

PlxStatus PLXAPI_CALL PlxPci_DeviceOpen(DeviceKey *key, DeviceObject *device) {
    State &state = State::get();
    Call call(state);
    const DeviceKey given = tt::copy_of(key);
    // The object's place from an earlier open, if the table still has one; otherwise the argument
    // shows as an address.
    const auto before = call.where(device);
    const PlxStatus status = state.real.PlxPci_DeviceOpen(key, device);
    // Entered before the line is written, as the results look the device up again and would find
    // only an address otherwise. The table is kept up even when this process writes no trace, and
    // a failed open leaves it as it was.
    if (status == plx::kSuccess && key != nullptr && device != nullptr) {
        state.devices.opened(device, {given.bus, given.slot});
    }
    if (call.traced()) {
        call.line(
            tt::name_of(tt::k_PlxPci_DeviceOpen), status,
            [&](Line &line) {
                tt::put_key(line, "key", key != nullptr ? &given : nullptr);
                tt::put_device(line, "device", device, before);
            },
            [&](Line &line) { tt::put_device(line, "device", device, state.devices.find(device)); });
    }
    return status;
}

PlxStatus PLXAPI_CALL PlxPci_DeviceClose(DeviceObject *device) {
    State &state = State::get();
    Call call(state);
    const auto where = call.where(device);
    const PlxStatus status = state.real.PlxPci_DeviceClose(device);
    // Only a successful close removes the device; after a failed one, later lines still show its
    // bus and slot.
    if (status == plx::kSuccess) state.devices.closed(device);
    if (call.traced()) {
        call.line(
            tt::name_of(tt::k_PlxPci_DeviceClose), status,
            [&](Line &line) { tt::put_device(line, "device", device, where); }, tt::no_results);
    }
    return status;
}

PlxStatus PLXAPI_CALL PlxPci_PciBarSpaceRead(DeviceObject *device, std::uint8_t bar, std::uint32_t offset,
                                             void *buffer, std::uint32_t byte_count, std::uint32_t access_type,
                                             std::uint8_t offset_is_local) {
    State &state = State::get();
    Call call(state);
    const auto where = call.where(device);
    const PlxStatus status =
        state.real.PlxPci_PciBarSpaceRead(device, bar, offset, buffer, byte_count, access_type, offset_is_local);
    if (call.traced()) {
        call.line(
            tt::name_of(tt::k_PlxPci_PciBarSpaceRead), status,
            [&](Line &line) {
                tt::put_device(line, "device", device, where);
                line.decimal("bar", bar);
                line.hex("offset", offset);
                line.decimal("bytes", byte_count);
                line.decimal("access", access_type);
                line.decimal("local", offset_is_local);
            },
            [&](Line &line) {
                std::uint64_t value = 0;
                // The buffer holds something to show only now, after a success. The width is two
                // digits a byte, so a read of 2 bytes that gives 5 shows four digits; a block read
                // of 64 bytes shows no value at all.
                if (tt::register_value(buffer, byte_count, value)) line.hex("value", value, 2 * static_cast<int>(byte_count));
            });
    }
    return status;
}

PlxStatus PLXAPI_CALL PlxPci_PciBarSpaceWrite(DeviceObject *device, std::uint8_t bar, std::uint32_t offset,
                                              void *buffer, std::uint32_t byte_count, std::uint32_t access_type,
                                              std::uint8_t offset_is_local) {
    State &state = State::get();
    Call call(state);
    const auto where = call.where(device);
    std::uint64_t value = 0;
    // Taken before the call, so the line shows what was handed over even if the buffer changes
    // meanwhile. When the process is not traced, the buffer is not read here at all.
    const bool has_value = call.traced() && tt::register_value(buffer, byte_count, value);
    const PlxStatus status =
        state.real.PlxPci_PciBarSpaceWrite(device, bar, offset, buffer, byte_count, access_type, offset_is_local);
    if (call.traced()) {
        call.line(
            tt::name_of(tt::k_PlxPci_PciBarSpaceWrite), status,
            [&](Line &line) {
                tt::put_device(line, "device", device, where);
                line.decimal("bar", bar);
                line.hex("offset", offset);
                // Left out for a block write, whose length still appears as the byte count.
                if (has_value) line.hex("value", value, 2 * static_cast<int>(byte_count));
                line.decimal("bytes", byte_count);
                line.decimal("access", access_type);
                line.decimal("local", offset_is_local);
            },
            tt::no_results);
    }
    return status;
}

PlxStatus PLXAPI_CALL PlxPci_InterruptEnable(DeviceObject *device, InterruptDescriptor *sources) {
    State &state = State::get();
    Call call(state);
    const auto where = call.where(device);
    // The mask as the caller gave it; the library gets the original record and not this copy.
    const InterruptDescriptor given = tt::copy_of(sources);
    const PlxStatus status = state.real.PlxPci_InterruptEnable(device, sources);
    if (call.traced()) {
        call.line(
            tt::name_of(tt::k_PlxPci_InterruptEnable), status,
            [&](Line &line) {
                tt::put_device(line, "device", device, where);
                tt::put_descriptor(line, "interrupt", sources != nullptr ? &given : nullptr);
            },
            tt::no_results);
    }
    return status;
}

PlxStatus PLXAPI_CALL PlxPci_InterruptDisable(DeviceObject *device, InterruptDescriptor *sources) {
    State &state = State::get();
    Call call(state);
    const auto where = call.where(device);
    const InterruptDescriptor given = tt::copy_of(sources);
    const PlxStatus status = state.real.PlxPci_InterruptDisable(device, sources);
    if (call.traced()) {
        call.line(
            tt::name_of(tt::k_PlxPci_InterruptDisable), status,
            [&](Line &line) {
                tt::put_device(line, "device", device, where);
                tt::put_descriptor(line, "interrupt", sources != nullptr ? &given : nullptr);
            },
            tt::no_results);
    }
    return status;
}

// Does not call the real function directly: the relays get it as an argument and make the call
// with a NotifyObject of their own, so that deliveries pass through the tracer before they reach
// the program's event.
PlxStatus PLXAPI_CALL ZK_RegisterForNotification(DeviceObject *device, InterruptDescriptor *sources,
                                                 NotifyObject *notify) {
    State &state = State::get();
    Call call(state);
    const auto where = call.where(device);
    const InterruptDescriptor given = tt::copy_of(sources);
    // Copied before the relays get the record, so that the line shows the program's own event.
    const NotifyObject object = tt::copy_of(notify);
    const PlxStatus status =
        state.relays.register_notification(state.real.ZK_RegisterForNotification, device, sources, notify);
    if (call.traced()) {
        call.line(
            tt::name_of(tt::k_ZK_RegisterForNotification), status,
            [&](Line &line) {
                tt::put_device(line, "device", device, where);
                tt::put_descriptor(line, "interrupt", sources != nullptr ? &given : nullptr);
                tt::put_notify(line, "notify", notify != nullptr ? &object : nullptr);
            },
            tt::no_results);
    }
    return status;
}

// Has to go through the relays as well, because the real library knows their NotifyObject and not
// the program's; the record given here would mean nothing to it.
PlxStatus PLXAPI_CALL ZK_CancelNotification(DeviceObject *device, NotifyObject *notify) {
    State &state = State::get();
    Call call(state);
    const auto where = call.where(device);
    const NotifyObject object = tt::copy_of(notify);
    const PlxStatus status = state.relays.cancel_notification(state.real.ZK_CancelNotification, device, notify);
    if (call.traced()) {
        call.line(
            tt::name_of(tt::k_ZK_CancelNotification), status,
            [&](Line &line) {
                tt::put_device(line, "device", device, where);
                tt::put_notify(line, "notify", notify != nullptr ? &object : nullptr);
            },
            tt::no_results);
    }
    return status;
}

// The only one of the four buffer operations with an extra argument, which buffer_call() passes on
// and shows as "flag". The State is fetched here for the pointer and again inside, which costs no
// second start.
PlxStatus PLXAPI_CALL PlxPci_PhysicalMemoryAllocate(DeviceObject *device, HostBuffer *buffer, std::uint8_t flag) {
    return tt::buffer_call(tt::k_PlxPci_PhysicalMemoryAllocate, State::get().real.PlxPci_PhysicalMemoryAllocate, device,
                       buffer, flag);
}

PlxStatus PLXAPI_CALL PlxPci_PhysicalMemoryMap(DeviceObject *device, HostBuffer *buffer) {
    return tt::buffer_call(tt::k_PlxPci_PhysicalMemoryMap, State::get().real.PlxPci_PhysicalMemoryMap, device, buffer);
}

PlxStatus PLXAPI_CALL PlxPci_PhysicalMemoryUnmap(DeviceObject *device, HostBuffer *buffer) {
    return tt::buffer_call(tt::k_PlxPci_PhysicalMemoryUnmap, State::get().real.PlxPci_PhysicalMemoryUnmap, device, buffer);
}

// As with unmapping, the line shows the record as given and, after a success, as the call left it,
// so any addresses the library clears can still be read from the arguments.
PlxStatus PLXAPI_CALL PlxPci_PhysicalMemoryFree(DeviceObject *device, HostBuffer *buffer) {
    return tt::buffer_call(tt::k_PlxPci_PhysicalMemoryFree, State::get().real.PlxPci_PhysicalMemoryFree, device, buffer);
}

PlxStatus PLXAPI_CALL PlxPci_DmaChannelOpen(DeviceObject *device, std::uint8_t channel, DmaProperties *properties) {
    State &state = State::get();
    Call call(state);
    const auto where = call.where(device);
    // Copied although nothing is shown as a result, since the pointer given to the library is not
    // const and the record may be changed by the call.
    const DmaProperties given = tt::copy_of(properties);
    const PlxStatus status = state.real.PlxPci_DmaChannelOpen(device, channel, properties);
    if (call.traced()) {
        call.line(
            tt::name_of(tt::k_PlxPci_DmaChannelOpen), status,
            [&](Line &line) {
                tt::put_device(line, "device", device, where);
                line.decimal("channel", channel);
                tt::put_dma_properties(line, "properties", properties != nullptr ? &given : nullptr);
            },
            tt::no_results);
    }
    return status;
}

// The duration on this line includes whatever time the real function waits within the timeout, and
// the line appears only once it has returned. A notification that arrives during the wait stands
// before it in the trace.
PlxStatus PLXAPI_CALL PlxPci_DmaTransferBlock(DeviceObject *device, std::uint8_t channel, DmaParameters *parameters,
                                              std::uint64_t timeout_ms) {
    State &state = State::get();
    Call call(state);
    const auto where = call.where(device);
    const DmaParameters given = tt::copy_of(parameters);
    const PlxStatus status = state.real.PlxPci_DmaTransferBlock(device, channel, parameters, timeout_ms);
    if (call.traced()) {
        call.line(
            tt::name_of(tt::k_PlxPci_DmaTransferBlock), status,
            [&](Line &line) {
                tt::put_device(line, "device", device, where);
                line.decimal("channel", channel);
                tt::put_dma_parameters(line, "parameters", parameters != nullptr ? &given : nullptr);
                line.decimal("timeout_ms", timeout_ms);
            },
            tt::no_results);
    }
    return status;
}

PlxStatus PLXAPI_CALL PlxPci_DmaChannelClose(DeviceObject *device, std::uint8_t channel) {
    State &state = State::get();
    Call call(state);
    const auto where = call.where(device);
    const PlxStatus status = state.real.PlxPci_DmaChannelClose(device, channel);
    if (call.traced()) {
        call.line(
            tt::name_of(tt::k_PlxPci_DmaChannelClose), status,
            [&](Line &line) {
                tt::put_device(line, "device", device, where);
                line.decimal("channel", channel);
            },
            tt::no_results);
    }
    return status;
}

// ---- The simulator's control functions, passed on ---------------------------------
// When the real library has none of them (the vendor's), they do nothing and
// give 0 (-1 for a device that could not be added or a shared segment not
// removed).

// What the library behind answers; 0 when it has no such function.
int PLXSIM_CALL PlxSim_IsSimulator(void) { return State::get().simulator ? 1 : 0; }

// These wrappers make no Call, so they leave no line in the trace. They do go through
// State::get(), so one of them may well be the first call, which loads the library and opens the
// output.
void PLXSIM_CALL PlxSim_Reset(void) {
    if (auto f = State::get().control.PlxSim_Reset) f();
}

// Here 0 could be taken for a valid answer, so a missing function is answered with -1.
int PLXSIM_CALL PlxSim_AddDevice(uint16_t vendor_id, uint16_t sub_device_id, uint8_t bus, uint8_t slot) {
    auto f = State::get().control.PlxSim_AddDevice;
    return f != nullptr ? f(vendor_id, sub_device_id, bus, slot) : -1;
}

// The operation's name and the count pass through unchanged; the tracer keeps no record of faults
// and shows their effect only as the status of the later call.
void PLXSIM_CALL PlxSim_FailCall(const char *operation, uint32_t nth, uint32_t status) {
    if (auto f = State::get().control.PlxSim_FailCall) f(operation, nth, status);
}

void PLXSIM_CALL PlxSim_ClearFaults(void) {
    if (auto f = State::get().control.PlxSim_ClearFaults) f();
}

uint32_t PLXSIM_CALL PlxSim_CallCount(const char *operation) {
    auto f = State::get().control.PlxSim_CallCount;
    return f != nullptr ? f(operation) : 0;
}

uint32_t PLXSIM_CALL PlxSim_BuffersHeld(void) {
    auto f = State::get().control.PlxSim_BuffersHeld;
    return f != nullptr ? f() : 0;
}

uint32_t PLXSIM_CALL PlxSim_DevicesOpen(void) {
    auto f = State::get().control.PlxSim_DevicesOpen;
    return f != nullptr ? f() : 0;
}

uint32_t PLXSIM_CALL PlxSim_MappingsKept(void) {
    auto f = State::get().control.PlxSim_MappingsKept;
    return f != nullptr ? f() : 0;
}

void PLXSIM_CALL PlxSim_ReleaseKeptMappings(void) {
    if (auto f = State::get().control.PlxSim_ReleaseKeptMappings) f();
}

// The simulator saw the tracer's NotifyObject where the program gave its
// own: the record shows the program's event again, as it would untraced.
size_t PLXSIM_CALL PlxSim_LastRecord(const char *operation, void *out, size_t size) {
    State &state = State::get();
    auto f = state.control.PlxSim_LastRecord;
    if (f == nullptr) return 0;
    // Must come first: the record is corrected in the caller's buffer, after the library has
    // filled it.
    const size_t copied = f(operation, out, size);
    // Both pointers are used below, the name by strcmp and the buffer by the relays, so a null in
    // either leaves the answer as the library gave it.
    if (operation != nullptr && out != nullptr) {
        // Only the two notification operations carry a NotifyObject that the relays replaced. The
        // flag tells the relays which of the two records it is, and the byte count how much of it
        // was really copied.
        const bool registration = std::strcmp(operation, tt::name_of(tt::k_ZK_RegisterForNotification)) == 0;
        if (registration || std::strcmp(operation, tt::name_of(tt::k_ZK_CancelNotification)) == 0) {
            state.relays.restore_record(registration, static_cast<std::uint8_t *>(out), copied);
        }
    }
    return copied;
}

// Passed on without a correction, unlike PlxSim_LastRecord.
size_t PLXSIM_CALL PlxSim_LastArguments(const char *operation, uint64_t *out, size_t max) {
    auto f = State::get().control.PlxSim_LastArguments;
    return f != nullptr ? f(operation, out, max) : 0;
}

// Shares the -1 of PlxSim_AddDevice for a missing function, so that a caller does not take 0 for
// its answer.
int PLXSIM_CALL PlxSim_RemoveShared(const char *name) {
    auto f = State::get().control.PlxSim_RemoveShared;
    return f != nullptr ? f(name) : -1;
}

uint32_t PLXSIM_CALL PlxSim_ReadRegister(int device, uint32_t offset) {
    auto f = State::get().control.PlxSim_ReadRegister;
    return f != nullptr ? f(device, offset) : 0;
}

void PLXSIM_CALL PlxSim_WriteRegister(int device, uint32_t offset, uint32_t value) {
    if (auto f = State::get().control.PlxSim_WriteRegister) f(device, offset, value);
}

void PLXSIM_CALL PlxSim_PushInput(int device, const uint32_t *words, uint32_t count) {
    if (auto f = State::get().control.PlxSim_PushInput) f(device, words, count);
}

// With no function behind it the answer is 0 words and the caller's array is not written.
uint32_t PLXSIM_CALL PlxSim_PopOutput(int device, uint32_t *words, uint32_t max) {
    auto f = State::get().control.PlxSim_PopOutput;
    return f != nullptr ? f(device, words, max) : 0;
}

void PLXSIM_CALL PlxSim_SetOutputDepth(int device, uint32_t words) {
    if (auto f = State::get().control.PlxSim_SetOutputDepth) f(device, words);
}

uint64_t PLXSIM_CALL PlxSim_OutputWritten(int device) {
    auto f = State::get().control.PlxSim_OutputWritten;
    return f != nullptr ? f(device) : 0;
}

uint64_t PLXSIM_CALL PlxSim_OutputDropped(int device) {
    auto f = State::get().control.PlxSim_OutputDropped;
    return f != nullptr ? f(device) : 0;
}

void PLXSIM_CALL PlxSim_SetBusRate(int device, uint32_t megabytes_per_second) {
    if (auto f = State::get().control.PlxSim_SetBusRate) f(device, megabytes_per_second);
}

void PLXSIM_CALL PlxSim_SetAutocal(int device, uint32_t delay_ms, int result_bit, int raises_interrupt) {
    if (auto f = State::get().control.PlxSim_SetAutocal) f(device, delay_ms, result_bit, raises_interrupt);
}

// A 0 may mean that no source is enabled or that the library has no such function;
// PlxSim_IsSimulator tells the two apart for a caller that needs to know.
uint8_t PLXSIM_CALL PlxSim_InterruptEnables(int device) {
    auto f = State::get().control.PlxSim_InterruptEnables;
    return f != nullptr ? f(device) : 0;
}

uint32_t PLXSIM_CALL PlxSim_Notifications(int device) {
    auto f = State::get().control.PlxSim_Notifications;
    return f != nullptr ? f(device) : 0;
}

void PLXSIM_CALL PlxSim_RaiseInterrupt(int device, uint8_t source) {
    if (auto f = State::get().control.PlxSim_RaiseInterrupt) f(device, source);
}

void PLXSIM_CALL PlxSim_SetMapShortfall(int device, uint32_t nth, uint32_t bytes) {
    if (auto f = State::get().control.PlxSim_SetMapShortfall) f(device, nth, bytes);
}

void PLXSIM_CALL PlxSim_HoldDeliveries(int hold) {
    if (auto f = State::get().control.PlxSim_HoldDeliveries) f(hold);
}

// What the simulator saw: behind the tracer, its cancels carry the relays'
// own events, which stay open until the cancel has returned.
uint32_t PLXSIM_CALL PlxSim_ClosedEventCancels(int device) {
    // The count comes from the library unchanged.
    auto f = State::get().control.PlxSim_ClosedEventCancels;
    return f != nullptr ? f(device) : 0;
}

}  // extern "C"
