// The panel's server against clients that try to hold or swell it: heads
// past their limits, heads and bodies that never end, connections that send
// nothing, more connections and live views than it holds; each refused at
// once or in its deadline, and a request with the token still answered.
// The server runs in this process, with short deadlines and small caps.
#include <gtest/gtest.h>
#include "http.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "access.h"
#include "bridge_module.h"
#include "panel.h"
#include "plxsim.h"
#include "raw_client.h"
#include "served_panel.h"
#include "server.h"
#include "sim_fixture.h"

namespace {

using namespace std::chrono_literals;
using panel_test::Clock;
using panel_test::RawAnswer;
using panel_test::RawClient;
using talvex_tool::panel::FrontLimits;

// Generous against a loaded machine, and far below what the old server
// took (a fresh 10 s for each read, without end).
constexpr auto kSlack = 2000ms;

// Caps of a few connections, and deadlines long enough that a refusal at
// once is told apart from one at a deadline.
FrontLimits small_limits() {
    FrontLimits limits;
    limits.head_deadline = 5000ms;
    limits.body_deadline = 5000ms;
    limits.idle_timeout = 5000ms;
    limits.linger = 300ms;
    limits.max_connections = 8;
    limits.max_per_peer = 6;
    limits.max_heads = 4;
    limits.max_heads_per_peer = 3;
    return limits;
}

class Guard : public panel_test::ServedPanel {
protected:
    void start(FrontLimits limits) {
        PlxSim_Reset();
        PlxSim_AddDevice(0x10B5, 0x2306, 1, 4);
        serve(limits);
    }
    void SetUp() override { start(small_limits()); }
    void TearDown() override {
        stop_serving();
        forget_panel();
    }

    std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n"; }
    // A read of the state as the page makes it, whole.
    std::string state_request(const std::string &more_fields = "") const {
        return "GET /api/state HTTP/1.1\r\n" + host() + "X-Talvex-Token: " + token_ + "\r\n" + more_fields + "\r\n";
    }
    std::string change_request(const std::string &path, std::size_t length) const {
        return "POST " + path + " HTTP/1.1\r\n" + host() + "X-Talvex-Token: " + token_ +
               "\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
    }
    // True when a request with the token is answered with the state.
    bool served(const char *from = "127.0.0.1") {
        RawClient client(port_, from);
        if (!client.send(state_request())) return false;
        const auto a = client.answer();
        return a && a->status == 200 && a->body.front() == '{';
    }
};

// Each head is answered and the connection closed; no head reaches the
// token check, so none needs the token to be refused.
TEST_F(Guard, HeadsPastTheirLimitsAreRefused) {
    std::string fields_100, fields_101;
    for (int i = 0; i < 98; ++i) fields_100 += "X-Field-" + std::to_string(i) + ": 1\r\n";  // with Host and the token
    fields_101 = fields_100 + "X-Field-One-More: 1\r\n";
    const std::string big = "X-Big: " + std::string(64 * 1024 - 200, 'a') + "\r\n";
    const struct {
        const char *name;
        std::string request;
        int status;
    } cases[] = {
        {"100 fields", state_request(fields_100), 200},
        {"101 fields", state_request(fields_101), 431},
        {"a field that brings the head near 64 KiB", state_request(big), 200},
        {"a field that brings it past 64 KiB", state_request(big + "X-More: " + std::string(400, 'b') + "\r\n"), 431},
        {"no token, past 64 KiB", "GET / HTTP/1.1\r\n" + host() + "X-Big: " + std::string(70000, 'c') + "\r\n\r\n", 431},
        {"an address past 8 KiB", "GET /api/state?x=" + std::string(9000, 'd') + " HTTP/1.1\r\n" + host() + "\r\n", 414},
        {"a version the panel does not speak", "GET /api/state HTTP/2.0\r\n" + host() + "\r\n", 505},
        {"no version", "GET /api/state\r\n" + host() + "\r\n", 400},
        {"a folded field", state_request("X-Folded: a\r\n b\r\n"), 400},
        {"a field without a colon", state_request("X-Nothing\r\n"), 400},
        {"a space before the colon", state_request("X-Space : 1\r\n"), 400},
        {"a control character in a value", state_request(std::string("X-Control: a\x01z\r\n")), 400},
        {"two lengths that differ", "POST /api/boards/1/open HTTP/1.1\r\n" + host() +
                                        "Content-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
        {"an address in absolute form", "GET http://127.0.0.1/api/state HTTP/1.1\r\n" + host() + "\r\n", 400},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(port_);
        ASSERT_TRUE(client.send(c.request));
        const auto a = client.answer();
        ASSERT_TRUE(a) << client.received();
        EXPECT_EQ(a->status, c.status) << a->body;
        if (c.status != 200) {
            EXPECT_NE(a->head.find("Connection: close"), std::string::npos);
            EXPECT_TRUE(client.read_to_end(kSlack));
        }
    }
    RawClient chunked(port_);
    ASSERT_TRUE(chunked.send("POST /api/boards/1/open HTTP/1.1\r\n" + host() + "X-Talvex-Token: " + token_ +
                             "\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"));
    const auto a = chunked.answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 411);
    EXPECT_EQ(PlxSim_DevicesOpen(), 0u);
}

// A flood of header bytes is cut at the limit: the client gets its 431
// while it is still sending, and the panel keeps serving.
TEST_F(Guard, AHeaderFloodIsCutAtTheLimit) {
    RawClient flood(port_);
    ASSERT_TRUE(flood.send("GET / HTTP/1.1\r\n" + host()));
    const std::string line = "X-Flood: " + std::string(1000, 'f') + "\r\n";
    std::string chunk;
    while (chunk.size() < 256 * 1024) chunk += line;
    // The server stops taking bytes once it has answered: sending fails or
    // stalls, and the answer is there to read.
    for (int i = 0; i < 64 && flood.send(chunk, 500ms); ++i) {
    }
    const auto a = flood.answer(kSlack);
    ASSERT_TRUE(a) << flood.received().substr(0, 200);
    EXPECT_EQ(a->status, 431);
    EXPECT_EQ(a->body, "431 Request Header Fields Too Large\n");
    EXPECT_EQ(a->head.find("Set-Cookie"), std::string::npos);
    EXPECT_TRUE(served());
}

// A head or a body that comes a byte at a time, never whole, is answered
// 408 in its deadline from its first byte, however steadily it trickles; a
// connection that sends nothing is closed in the idle time-out.
TEST_F(Guard, HeadsAndBodiesHaveDeadlines) {
    TearDown();
    FrontLimits limits = small_limits();
    limits.head_deadline = limits.body_deadline = limits.idle_timeout = 400ms;
    start(limits);
    const auto trickle = [&](RawClient &client, const std::string &start) {
        EXPECT_TRUE(client.send(start));
        const auto began = Clock::now();
        while (Clock::now() - began < 400ms + kSlack && !client.read_to_end(50ms)) {
            if (!client.send("x", 100ms)) break;
        }
        return Clock::now() - began;
    };
    {
        SCOPED_TRACE("a head");
        RawClient client(port_);
        const auto took = trickle(client, "GET /api/state HTTP/1.1\r\n" + host() + "X-Slow: ");
        EXPECT_GE(took, 350ms);
        EXPECT_LT(took, 400ms + kSlack);
        EXPECT_NE(client.received().find("HTTP/1.1 408 Request Timeout\r\n"), std::string::npos) << client.received();
    }
    {
        SCOPED_TRACE("a body");
        const std::uint32_t transfers = PlxSim_CallCount("PlxPci_DmaTransferBlock");
        RawClient client(port_);
        const auto took = trickle(client, change_request("/api/boards/1/send?channel=1&pattern=file&name=w.bin", 1000));
        EXPECT_GE(took, 350ms);
        EXPECT_LT(took, 400ms + kSlack);
        EXPECT_NE(client.received().find("HTTP/1.1 408 Request Timeout\r\n"), std::string::npos) << client.received();
        EXPECT_EQ(PlxSim_CallCount("PlxPci_DmaTransferBlock"), transfers);
    }
    {
        SCOPED_TRACE("nothing sent");
        RawClient client(port_);
        const auto began = Clock::now();
        EXPECT_TRUE(client.closed_silently(400ms + kSlack));
        EXPECT_GE(Clock::now() - began, 350ms);
    }
    {
        SCOPED_TRACE("kept after an answer");
        RawClient client(port_);
        ASSERT_TRUE(client.send(state_request()));
        const auto a = client.answer();
        ASSERT_TRUE(a);
        EXPECT_EQ(a->status, 200);
        EXPECT_NE(a->head.find("Connection: keep-alive"), std::string::npos);
        ASSERT_TRUE(client.send(state_request()));  // the same connection serves a second request
        ASSERT_TRUE(client.answer());
        EXPECT_TRUE(client.closed_silently(400ms + kSlack));
    }
}

// Requests sent ahead on one connection are answered one after the other,
// in order, however many: refused ones (no token) and one with the token.
TEST_F(Guard, RequestsSentAheadAreAnsweredInOrder) {
    std::string many;
    const std::string refused = "GET /api/state HTTP/1.1\r\n" + host() + "\r\n";
    for (int i = 0; i < 3000; ++i) many += refused;
    many += state_request();
    RawClient client(port_);
    std::thread sending([&] { EXPECT_TRUE(client.send(many, 30000ms)); });
    for (int i = 0; i < 3000; ++i) {
        const auto a = client.answer(30000ms);
        ASSERT_TRUE(a) << i;
        ASSERT_EQ(a->status, 403) << i;
    }
    const auto last = client.answer(30000ms);
    sending.join();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->status, 200);
    EXPECT_EQ(last->body.front(), '{');
}

// A body longer than its route takes is refused before any of it is read:
// an operation that takes none, and a file to send past 64 MiB.
TEST_F(Guard, BodiesPastTheirRoutesLimitAreRefusedBeforeTheyAreRead) {
    const struct {
        const char *name;
        std::string path;
        std::size_t length;
        const char *message;
    } cases[] = {
        {"an operation that takes no body", "/api/boards/1/open", 1, "413 this request takes at most 0 bytes of body\n"},
        {"a file past 64 MiB", "/api/boards/1/send?channel=1&pattern=file&name=w.bin", (64u << 20) + 4,
         "413 this request takes at most 67108864 bytes of body\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(port_);
        ASSERT_TRUE(client.send(change_request(c.path, c.length)));  // the head alone
        const auto a = client.answer(kSlack);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->status, 413);
        EXPECT_EQ(a->body, c.message);
        EXPECT_EQ(PlxSim_DevicesOpen(), 0u);
    }
}

// Partial heads are held up to the caps, per address and in all; the next
// is refused at once with a 503, and whole requests are still served.
TEST_F(Guard, PartialHeadsAreCapped) {
    const std::string partial = "GET /api/state HTTP/1.1\r\n" + host();
    std::vector<RawClient> held;
    const auto hold = [&](const char *from) {
        held.emplace_back(port_, from);
        EXPECT_TRUE(held.back().send(partial));
    };
    // Of those sent together, which the server reads first is its own
    // affair: the count of refused ones is what is sure.
    const auto refused_among = [&](std::size_t first) {
        std::size_t refused = 0;
        for (std::size_t i = first; i < held.size(); ++i) {
            if (held[i].read_to_end(i == first ? 1000ms : 200ms)) {
                const auto a = held[i].answer(0ms);
                EXPECT_TRUE(a && a->status == 503 &&
                            a->body == "503 the panel is reading too many requests at once\n");
                ++refused;
            }
        }
        return refused;
    };
    const auto began = Clock::now();
    for (int i = 0; i < 4; ++i) hold("127.0.0.1");  // one more than an address may have
    EXPECT_EQ(refused_among(0), 1u);
    EXPECT_LT(Clock::now() - began, 4000ms);  // at once, long before the deadline
    hold("127.0.0.2");
    hold("127.0.0.3");  // one more than all addresses may have
    EXPECT_EQ(refused_among(4), 1u);
    EXPECT_TRUE(served("127.0.0.1"));  // a whole head is never a partial one
}

// At the cap of connections, a new one closes the oldest that has no
// request under way.
TEST_F(Guard, ANewConnectionClosesTheOldestIdleOne) {
    std::vector<RawClient> idle;
    for (const char *from : {"127.0.0.1", "127.0.0.2", "127.0.0.1", "127.0.0.2", "127.0.0.1", "127.0.0.2",
                             "127.0.0.1", "127.0.0.2"}) {
        idle.emplace_back(port_, from);
        std::this_thread::sleep_for(20ms);  // in order of age
    }
    EXPECT_TRUE(served("127.0.0.3"));
    EXPECT_TRUE(idle[0].closed_silently(kSlack));
    for (std::size_t i = 1; i < idle.size(); ++i) EXPECT_FALSE(idle[i].read_to_end(0ms)) << i;
}

// An address at its own cap closes its own oldest idle connection, not
// another address's.
TEST_F(Guard, AnAddressAtItsCapClosesItsOwnOldest) {
    std::vector<RawClient> idle;
    idle.emplace_back(port_, "127.0.0.2");
    std::this_thread::sleep_for(20ms);
    for (int i = 0; i < 6; ++i) {
        idle.emplace_back(port_, "127.0.0.1");
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(served("127.0.0.1"));
    EXPECT_TRUE(idle[1].closed_silently(kSlack));
    EXPECT_FALSE(idle[0].read_to_end(0ms));  // older, but of another address
    for (std::size_t i = 2; i < idle.size(); ++i) EXPECT_FALSE(idle[i].read_to_end(0ms)) << i;
}

// With every place held by a connection that has a request under way, a
// new connection is refused at once with a 503.
TEST_F(Guard, ANewConnectionIsRefusedWhenNoneCanBeClosed) {
    TearDown();
    FrontLimits limits = small_limits();
    limits.max_heads = limits.max_heads_per_peer = limits.max_per_peer = limits.max_connections;
    start(limits);
    std::vector<RawClient> held;
    for (std::size_t i = 0; i < limits.max_connections; ++i) {
        held.emplace_back(port_);
        ASSERT_TRUE(held.back().send("GET /api/state HTTP/1.1\r\n"));
    }
    std::this_thread::sleep_for(50ms);
    RawClient late(port_);
    ASSERT_TRUE(late.connected());
    const auto began = Clock::now();
    const auto a = late.answer(kSlack);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 503);
    EXPECT_EQ(a->body, "503 the panel has too many connections open\n");
    EXPECT_LT(Clock::now() - began, 400ms);
    for (const RawClient &h : held) EXPECT_TRUE(h.received().empty());
}

// Live views: eight at once, the ninth refused; a view whose client went
// away frees its slot at once, and the views hold no worker.
TEST_F(Guard, LiveViewsFreeTheirSlotsWhenTheirClientsGo) {
    TearDown();
    FrontLimits limits = small_limits();
    limits.max_connections = limits.max_per_peer = 64;
    limits.max_heads = limits.max_heads_per_peer = 64;
    limits.workers = 2;
    start(limits);
    const std::string events = "GET /api/events HTTP/1.1\r\n" + host() + "X-Talvex-Token: " + token_ + "\r\n\r\n";
    std::vector<RawClient> views;
    for (int i = 0; i < 8; ++i) {
        views.emplace_back(port_);
        ASSERT_TRUE(views.back().send(events));
    }
    for (RawClient &view : views) {
        const auto began = Clock::now();
        while (view.received().find("event: state\n") == std::string::npos && Clock::now() - began < kSlack) {
            view.read_to_end(20ms);
        }
        ASSERT_NE(view.received().find("HTTP/1.1 200 OK\r\n"), std::string::npos);
        EXPECT_NE(view.received().find("Content-Type: text/event-stream\r\n"), std::string::npos);
        EXPECT_NE(view.received().find("event: state\n"), std::string::npos);
    }
    RawClient ninth(port_);
    ASSERT_TRUE(ninth.send(events));
    const auto refused = ninth.answer();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    EXPECT_EQ(refused->body, "too many live views of this panel are open\n");
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(served());  // more requests than workers, with eight views open

    // The slot is free as soon as the server has seen the end (the old
    // server noticed only on a failed write, up to 15 s later).
    views.front().close();
    const auto closed = Clock::now();
    bool opened = false;
    while (!opened && Clock::now() - closed < kSlack) {
        RawClient again(port_);
        ASSERT_TRUE(again.send(events));
        const auto a = again.answer(kSlack);
        ASSERT_TRUE(a);
        opened = a->status == 200;
        if (!opened) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(opened) << "the slot of a closed view was not freed";
}

}  // namespace
