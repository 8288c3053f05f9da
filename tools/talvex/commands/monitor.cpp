// monitor: the board's interrupt notifications as they arrive, one line
// each, until a count, a time-out or Ctrl-C; the board is left with the
// interrupt enables and fields that it had.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "boards.h"
#include "bridge_library.h"
#include "errors.h"
#include "json.h"
#include "numbers.h"
#include "options.h"
#include "output.h"
#include "register_map.h"
#include "platform.h"
#include "recording.h"
#include "subcommand.h"
#include "talvex_events.h"

namespace talvex_tool {

namespace {

using Clock = std::chrono::steady_clock;
namespace regs = talvex::regs;

// Watches a board's interrupts and prints a line for each notification. Monitor::run() checks the
// source names, opens the board and calls monitor(), which saves InterruptControl, enables the
// sources, registers an event for each and then waits for a count, a time-out or a signal. Each
// registration has a thread that waits on its event; the threads share the total, the stop flag
// and the output under one mutex. On the way out the threads are joined first, then the
// registrations cancelled, the DMA interrupts disabled and the changed fields restored, also after
// a failed step.
constexpr int kFields = 3;
// The 3-bit source value of InterruptControl's field `field`, and all its 4 bits.
constexpr std::uint32_t value_bits(int field) { return regs::kSourceMask[field]; }
constexpr std::uint32_t field_bits(int field) { return regs::kFieldMask[field]; }

// What the command line names: "dma0", "dma1", "local", "field0=V".
struct Sources {
    bool dma[2] = {false, false};
    bool local = false;               // the local interrupt's notification
    std::uint32_t fields[kFields] = {0, 0, 0};  // source values to set, 0: left as it is
    bool field_named[kFields] = {false, false, false};
};

// Repeated names do no harm: a flag is just set again, and for a field named twice the last value
// counts. Every fieldN=V also asks for the local notification, since the fields are sources of
// that interrupt.
Sources parse_sources(const std::vector<std::string> &names) {
    Sources sources;
    for (const std::string &name : names) {
        if (name == "dma0" || name == "dma1") {
            // The fourth character is the channel: '1' - '0' gives 1 for dma1.
            sources.dma[name[3] - '0'] = true;
        } else if (name == "local") {
            sources.local = true;
        } else if (name.size() >= 8 && name.compare(0, 5, "field") == 0 && name[5] >= '0' && name[5] <= '2' &&
                   name[6] == '=') {
            // For "field1=5" the field is 1 and the value is the text from position 7 on, "5". The
            // length test above ensures at least one character there; "field1=" ends in the
            // general message below.
            const int field = name[5] - '0';
            const std::string problem = check_number(name.substr(7), 1, 7);
            if (!problem.empty()) throw UsageError("SOURCE " + name + ": " + problem + " (the field's source value)");
            // check_number() has accepted the text, so the parsed number is there to be
            // dereferenced.
            sources.fields[field] = static_cast<std::uint32_t>(*parse_number(name.substr(7)));
            sources.field_named[field] = true;
            sources.local = true;
        } else {
            throw UsageError("SOURCE: '" + name +
                             "' is not a source; give dma0, dma1, local, or field0=V, field1=V, field2=V with a "
                             "source value V from 1 to 7");
        }
    }
    return sources;
}

// One notification registration and the thread that waits on its event.
struct Watched {
    std::string source;
    std::int32_t channel_selector = 0;
    std::int32_t source_type = TALVEX_NOTIFY_LOCAL;
    void *event = nullptr;
    NotifyObject record{};
    bool registered = false;
    std::uint64_t count = 0;
    std::thread waiter;
};

class Monitor final : public Subcommand {
public:
    explicit Monitor(CLI::App &command) : Subcommand(command) {
        command
            .add_option("SOURCE", names_,
                        "What to watch: dma0, dma1 (a DMA channel's interrupt), local (the local interrupt, its "
                        "fields as they are), field0=V, field1=V, field2=V (set that InterruptControl field to "
                        "source value V, 1 to 7, and watch the local interrupt)")
            ->required()
            ->type_name("SOURCE");
        command.add_option("-n,--count", count_, "End after this many notifications, 1 to 2^64-1")
            ->type_name("N")
            ->check(number(1, UINT64_MAX));
        // The text is transformed before it is stored; the result is used as milliseconds, so 10s
        // stands for 10000.
        command.add_option("-t,--timeout", timeout_ms_, "End after this long: seconds, or 500ms, 10s, 1.5m, 2h")
            ->type_name("TIME")
            ->transform(duration());
        add_json(command, json_, "Print one JSON object a line for each notification");
        add_board(command, board_);
    }

    const char *notes() const override {
        return "Each notification prints one line as it arrives: its time (UTC), the board, the source and how "
               "many that source has had, for example '2026-01-31T12:34:56.789Z board 1 dma0 3'; with --json one "
               "object a line: {\"time\", \"elapsed_s\", \"board\", \"source\", \"count\"}. The sources named are "
               "enabled and their notifications registered first. At the end (--count, --timeout, or SIGINT "
               "(Ctrl-C), SIGTERM or SIGHUP) the notifications are cancelled, the DMA interrupts that it enabled "
               "disabled and the InterruptControl fields that it set given back the values they had. The bridge's "
               "general interrupt enable, which every enable of the library switches on, stays on. A source that "
               "fires again before its line is printed gives one notification.";
    }

    const char *exit_status() const override {
        return "Exit status: 0 at --count or --timeout; 130, 143 or 129 for SIGINT, SIGTERM or SIGHUP, once the "
               "board is as it was; 1 when a step failed; 2 for bad usage; 3 when no bridge API library could be "
               "loaded.";
    }

    // It loads the libraries itself, once its sources are checked.
    bool needs_boards() const override { return false; }

    int run() override {
        // Stands before the board is touched, so a signal during the set-up is noticed by the wait
        // loop and still leads through the restoring steps.
        platform::InterruptWatch watch;
        const Sources sources = parse_sources(names_);
        require_libraries();  // after the usage is known good
        talvex::Board board = open_found_board(board_);
        std::string failure;
        const int code = monitor(board, sources, failure);
        if (!failure.empty()) throw Failure(failure);
        close_board(board);
        // Codes above 128 mean a signal, 128 plus its number: 130 is SIGINT, signal 2. total_ can
        // be read without the mutex here, because monitor() has joined the waiters.
        if (code > 128) {
            std::fprintf(stderr, "talvex: monitor stopped by %s after %llu notification%s; the board's interrupts "
                                 "are as they were\n",
                         platform::signal_name(code - 128), static_cast<unsigned long long>(total_),
                         total_ == 1 ? "" : "s");
        }
        return code;
    }

private:
    int monitor(const talvex::Board &board, const Sources &sources, std::string &failure) {
        // Read before anything is enabled, because restore_fields() takes this value as the state
        // to return to.
        const std::uint32_t before = attempt("read InterruptControl", [&] {
            return board.read_register(regs::kInterruptControl);
        });
        std::vector<std::unique_ptr<Watched>> watched;
        // Set before the sources are enabled, so the time-out and the elapsed times include the
        // set-up.
        start_ = Clock::now();
        std::uint32_t changed_fields = 0;  // the fields' value bits that it set
        bool dma_enabled[2] = {false, false};
        int code = kExitOk;
        try {
            std::int32_t selection = 0;
            for (int field = 0; field < kFields; ++field) {
                if (!sources.field_named[field]) continue;
                // The named fields are gathered into one selection and enabled by a single call.
                // Their values are 1 to 7; plain "local" adds nothing, so the fields stay as they
                // are.
                selection |= TALVEX_LOCAL_FIELD(field, sources.fields[field]);
                // Noted before the call that changes the fields, so that they are restored even
                // when that call fails.
                changed_fields |= value_bits(field);
            }
            if (selection != 0) {
                attempt("enable the local interrupt's fields", [&] { board.enable_local_interrupt(selection); });
            }
            for (std::uint32_t channel = 0; channel < 2; ++channel) {
                if (!sources.dma[channel]) continue;
                // Set before the attempt for the same reason: an enable that failed halfway is
                // still followed by a disable.
                dma_enabled[channel] = true;
                attempt("enable DMA channel " + std::to_string(channel) + "'s interrupt",
                        [&] { board.enable_dma_interrupt(channel); });
            }
            // One registration serves the local interrupt, however many fields were named; its
            // lines do not tell the fields apart.
            if (sources.local) watched.push_back(make_watched("local", 0, TALVEX_NOTIFY_LOCAL));
            for (std::int32_t channel = 0; channel < 2; ++channel) {
                if (sources.dma[channel]) {
                    watched.push_back(make_watched("dma" + std::to_string(channel), channel, TALVEX_NOTIFY_DMA));
                }
            }
            // Each waiter starts at once, so lines may appear, and the count may even be reached,
            // while later sources are still being registered.
            for (auto &w : watched) register_one(board, *w);
            code = watch_until_done(watched);
        } catch (const Failure &e) {
            // Kept as text and not thrown on, so that everything below still runs; run() throws it
            // afterwards.
            failure = e.what();
        }
        // The waiters have to be gone before their events are closed below.
        stop_all(watched);
        // As the board was found: the registrations cancelled, the DMA
        // interrupts disabled, the fields given their values back.
        for (auto &w : watched) {
            // A source whose registration failed or was never reached has nothing to cancel, and
            // register_one() has already closed the event of a failed one.
            if (!w->registered) continue;
            std::int32_t status = TALVEX_STATUS_SUCCESS;
            TALVEX_Cancel_Interrupt_Notify(board.number(), &w->record, &status);
            if (status != TALVEX_STATUS_SUCCESS && failure.empty()) {
                failure = step_failed("cancel the notification of " + w->source, status);
            }
            if (status == TALVEX_STATUS_SUCCESS) CloseHandle(w->event);  // else the bridge may still signal it
        }
        for (std::uint32_t channel = 0; channel < 2; ++channel) {
            if (!dma_enabled[channel]) continue;
            restore("disable DMA channel " + std::to_string(channel) + "'s interrupt", failure,
                    [&] { board.disable_dma_interrupt(channel); });
        }
        if (changed_fields != 0) restore_fields(board, before, changed_fields, failure);
        return code;
    }

    std::unique_ptr<Watched> make_watched(const std::string &source, std::int32_t selector, std::int32_t type) {
        auto w = std::make_unique<Watched>();
        w->source = source;
        w->channel_selector = selector;
        w->source_type = type;
        return w;
    }

    void register_one(const talvex::Board &board, Watched &w) {
        // Auto-reset means that one wait takes the signal away again; several signals before that
        // wait count as one notification.
        w.event = CreateEventA(nullptr, 0, 0, nullptr);  // auto-reset, not signalled
        if (w.event == nullptr) throw Failure("no event could be created for the notification of " + w.source);
        // Widened with its sign, as a 32-bit process stores its handle.
        w.record.Event = static_cast<std::uint64_t>(static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(w.event)));
        std::int32_t status = TALVEX_STATUS_SUCCESS;
        TALVEX_Register_Interrupt_Notify(board.number(), &w.record, w.channel_selector, w.source_type, &status);
        if (status != TALVEX_STATUS_SUCCESS) {
            CloseHandle(w.event);
            w.event = nullptr;
            throw Failure(step_failed("register the notification of " + w.source, status));
        }
        // Set only after the library accepted the record, since the clean-up cancels exactly the
        // entries marked here.
        w.registered = true;
        w.waiter = std::thread([this, &w] { wait_on(w); });
    }

    // A thread per registration: each signal of its event is a line.
    void wait_on(Watched &w) {
        while (!stop_.load()) {
            // The wait ends every 50 ms even without a signal, so that a waiter sees the stop flag
            // soon and can be joined.
            if (WaitForSingleObject(w.event, 50) != WAIT_OBJECT_0) continue;
            std::lock_guard guard(mutex_);
            // Asked again under the mutex: another waiter may have reached --count in the
            // meantime, and no line may follow the last one counted.
            if (stop_.load()) return;
            ++w.count;
            ++total_;
            print(w);
            // The total over all sources is compared, not this source's own count; 0 means no
            // limit. Setting the flag and waking watch_until_done() ends the run.
            if (count_ > 0 && total_ >= count_) {
                stop_.store(true);
                done_.notify_all();
            }
        }
    }

    // Called with mutex_ held, which keeps the lines of different waiters whole and in the order
    // of their counts. The flush lets a reader at the other end of a pipe see each line as it
    // comes.
    void print(const Watched &w) {
        const std::string time = utc_now();
        const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.6f", elapsed);
        if (json_) {
            out("{\"time\": \"" + time + "\", \"elapsed_s\": " + seconds + ", \"board\": " + std::to_string(board_) +
                ", \"source\": " + json_string(w.source) + ", \"count\": " + std::to_string(w.count) + "}\n");
        } else {
            out(time + " board " + std::to_string(board_) + " " + w.source + " " + std::to_string(w.count) + "\n");
        }
        flush_out();
    }

    // Until --count (from a waiter), --timeout or a signal; the exit code.
    int watch_until_done(std::vector<std::unique_ptr<Watched>> &) {
        std::unique_lock lock(mutex_);
        for (;;) {
            // The count is looked at first, then a signal, then the time-out, so a run that
            // reached its count ends with 0 even when a signal came too.
            if (stop_.load()) return kExitOk;
            if (const int signal = platform::InterruptWatch::signal()) return 128 + signal;
            if (timeout_ms_ > 0 && Clock::now() - start_ >= std::chrono::milliseconds(timeout_ms_)) return kExitOk;
            // The wait releases the mutex, without which no waiter could count or print. It is
            // short because a signal does not wake the condition variable and is only noticed on
            // the next round.
            done_.wait_for(lock, std::chrono::milliseconds(20));
        }
    }

    // Must be called without holding mutex_, since a waiter may need it to finish. An entry that
    // never got its thread is not joinable and is passed over.
    void stop_all(std::vector<std::unique_ptr<Watched>> &watched) {
        stop_.store(true);
        for (auto &w : watched) {
            if (w->waiter.joinable()) w->waiter.join();
        }
    }

    // A failure is noted, not thrown, so that the restoring steps after it still run. An earlier
    // failure keeps its place, as it is the one the user needs to see first.
    template <class Step>
    void restore(const std::string &step, std::string &failure, Step &&work) {
        try {
            attempt(step, std::forward<Step>(work));
        } catch (const Failure &e) {
            if (failure.empty()) failure = e.what();
        }
    }

    // The fields that it set back to what they were: cleared (the local
    // input disabled when nothing is left), enabled again with the values
    // they had, and the register written as it was where a bit outside the
    // values differs.
    void restore_fields(const talvex::Board &board, std::uint32_t before, std::uint32_t changed, std::string &failure) {
        std::int32_t whole_fields = 0;
        for (int field = 0; field < kFields; ++field) {
            // Takes in all four bits of each changed field, where changed holds only the three
            // value bits.
            if ((changed & value_bits(field)) != 0) whole_fields |= static_cast<std::int32_t>(field_bits(field));
        }
        restore("disable the local interrupt's fields", failure, [&] { board.disable_local_interrupt(whole_fields); });
        // Only fields that had a value are enabled again. If field 0 held 2 and field 1 held 0
        // before both were set, had carries just the 2; if both held 0, the call is skipped.
        const auto had = static_cast<std::int32_t>(before & changed);
        if (had != 0) {
            restore("enable the local interrupt's fields again", failure, [&] { board.enable_local_interrupt(had); });
        }
        restore("restore InterruptControl", failure, [&] {
            // Comes last, as the calls above may change the register too; it is written only when
            // it still differs from the saved value.
            if (board.read_register(regs::kInterruptControl) != before) {
                board.write_register(regs::kInterruptControl, before);
            }
        });
    }

    std::uint32_t board_ = 1;
    std::vector<std::string> names_;
    // 0 stands for no limit here and in timeout_ms_; the option itself accepts no count below 1.
    std::uint64_t count_ = 0;
    std::uint64_t timeout_ms_ = 0;
    bool json_ = false;

    // Guards total_, the counts in Watched and the output while the waiters run.
    std::mutex mutex_;
    std::condition_variable done_;
    // Atomic because the waiters test it in their loops before they take the mutex.
    std::atomic<bool> stop_{false};
    std::uint64_t total_ = 0;
    Clock::time_point start_ = Clock::now();
};

}  // namespace

std::unique_ptr<Subcommand> make_monitor_subcommand(CLI::App &tool) {
    return define<Monitor>(tool, "monitor",
                           "Watch the board's interrupts: enable the sources named and print a line per notification "
                           "as it arrives, until --count, --timeout or Ctrl-C");
}

}  // namespace talvex_tool
