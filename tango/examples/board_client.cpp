// A Tango client of one TALVEX board, in C++ on libtango: its state, a
// register written and read back, and a stream of blocks watched through
// its data-ready events.
//
//   talvex_tango_client lab/rack1/1                       (TANGO_HOST set)
//   talvex_tango_client 'tango://127.0.0.1:45000/lab/bench/1#dbase=no'
#include <tango.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Counts the data-ready events, and notices the state's return from RUNNING.
class Watch : public Tango::CallBack {
public:
    void push_event(Tango::EventData *event) override {
        if (event->err) return;
        Tango::DevState state;
        *event->attr_value >> state;
        std::lock_guard lock(mutex_);
        if (state == Tango::RUNNING) running_ = true;
        if (state != Tango::RUNNING && running_) ended_ = true;
        changed_.notify_all();
    }
    void push_event(Tango::DataReadyEventData *event) override {
        if (event->err) return;
        std::lock_guard lock(mutex_);
        ++events_;
        last_ = event->ctr;
    }
    // Waits for the stream's end: the state's event, or, since Tango can
    // drop the events that a server pushes in the moment after a
    // subscription, the state read after a second without one (the device
    // is RUNNING from StartStream's return until the stream ends).
    bool wait_end(Tango::DeviceProxy &board, std::chrono::seconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::unique_lock lock(mutex_);
                if (changed_.wait_for(lock, std::chrono::seconds(1), [&] { return ended_; })) return true;
            }
            if (board.state() != Tango::RUNNING) return true;
        }
        return false;
    }
    long events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    long last() {
        std::lock_guard lock(mutex_);
        return last_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool running_ = false;
    bool ended_ = false;
    long events_ = 0;
    long last_ = 0;
};

// Ends the subscriptions when it goes: declared after the callback object,
// it goes first, so that no event reaches a callback that is gone.
class Subscriptions {
public:
    explicit Subscriptions(Tango::DeviceProxy &board) : board_(board) {}
    ~Subscriptions() {
        for (int id : ids_) {
            try {
                board_.unsubscribe_event(id);
            } catch (const Tango::DevFailed &) {
                // The server is gone: so is the subscription.
            }
        }
    }
    Subscriptions(const Subscriptions &) = delete;
    Subscriptions &operator=(const Subscriptions &) = delete;
    void add(int id) { ids_.push_back(id); }

private:
    Tango::DeviceProxy &board_;
    std::vector<int> ids_;
};

}  // namespace

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DEVICE\n", argv[0]);
        return 2;
    }
    try {
        Tango::DeviceProxy board(argv[1]);
        board.set_timeout_millis(15000);
        std::printf("%s: %s\n", argv[1], board.status().c_str());

        // A register written and read back.
        std::vector<Tango::DevULong> pair{0x04, 0x001};
        Tango::DeviceData argument;
        argument << pair;
        board.command_inout("WriteRegister", argument);
        Tango::DeviceData offset;
        offset << static_cast<Tango::DevULong>(0x04);
        Tango::DevULong value = 0;
        board.command_inout("ReadRegister", offset) >> value;
        std::printf("InterruptControl: 0x%03X\n", value);
        pair[1] = 0;
        argument << pair;
        board.command_inout("WriteRegister", argument);

        // A stream of 100 blocks of 1024 words, watched through its events.
        Watch watch;
        Subscriptions subscriptions(board);
        subscriptions.add(board.subscribe_event("State", Tango::CHANGE_EVENT, &watch));
        subscriptions.add(board.subscribe_event("LastBlock", Tango::DATA_READY_EVENT, &watch));
        Tango::DeviceAttribute size("BlockSize", static_cast<Tango::DevULong>(1024));
        board.write_attribute(size);
        std::vector<Tango::DevULong> stream{0, 100};
        Tango::DeviceData blocks;
        blocks << stream;
        board.command_inout("StartStream", blocks);
        if (!watch.wait_end(board, std::chrono::seconds(60))) {
            std::fprintf(stderr, "the stream did not end within 60 s\n");
            return 1;
        }
        Tango::DevULong64 moved = 0;
        board.read_attribute("BlocksMoved") >> moved;
        std::vector<Tango::DevULong> last;
        board.read_attribute("LastBlock") >> last;
        std::printf("%llu blocks streamed, %ld data-ready events (the last for block %ld), last block of %zu words\n",
                    static_cast<unsigned long long>(moved), watch.events(), watch.last(), last.size());
    } catch (const Tango::DevFailed &failed) {
        std::fprintf(stderr, "%s: %s\n", argv[1], failed.errors[0].desc.in());
        return 1;
    }
    return 0;
}
