// The panel's server in this process, against the simulator: the requests
// that it must refuse, each of which would change the board if it were let
// through, and the ones that it must serve; and the calls on one board made
// one at a time while many requests arrive at once.
#include <gtest/gtest.h>
#include "http.h"

#include <cctype>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "access.h"
#include "bridge_module.h"
#include "panel.h"
#include "plxsim.h"
#include "recording.h"
#include "served_panel.h"
#include "server.h"
#include "sim_fixture.h"

namespace {

using talvex_tool::panel::BridgeModule;
using talvex_tool::hdf5_built;

// Everything of the simulated boards that a request could change.
struct BoardState {
    // Holds 64 words a board, offsets 0x00 to 0xFC, with the first board's 64 ahead of the
    // second's, so a full snapshot has 128 entries.
    std::vector<std::uint32_t> registers;
    std::uint32_t calls = 0;
    std::uint32_t devices_open = 0;
    std::uint32_t buffers = 0;
    std::uint32_t notifications = 0;
    std::uint32_t enables = 0;
    // Defaulted, so a field added to the struct joins every before-and-after comparison without
    // further work.
    bool operator==(const BoardState &) const = default;
};

// Tests take one snapshot before their requests and compare later ones with it as a whole. That
// works only while taking a snapshot adds nothing to the call count it records.
BoardState board_state() {
    BoardState s;
    for (const int device : {0, 2}) {  // the two boards, with another vendor's device between them
        // Steps by 4 because offsets count bytes and each register is one 32-bit word.
        for (std::uint32_t offset = 0; offset < 0x100; offset += 4) s.registers.push_back(PlxSim_ReadRegister(device, offset));
        s.notifications += PlxSim_Notifications(device);
        // Keeps the two boards apart in one number: enables of 3 and 5 give 3 * 256 + 5 = 773, and
        // the other way round 1283. A plain sum, as used for the notifications, would give 8 both
        // times.
        s.enables = s.enables * 256 + PlxSim_InterruptEnables(device);
    }
    s.calls = talvex_test::total_calls();
    s.devices_open = PlxSim_DevicesOpen();
    s.buffers = PlxSim_BuffersHeld();
    return s;
}

// Gives each test a reset simulator with three devices, a running server, a client for it and
// board 1 already open. The token, the port and the panel that the tests use come from the base
// class.
class PanelServer : public panel_test::ServedPanel {
protected:
    void SetUp() override {
        // The simulator is reached through free functions, so its state is shared by the whole
        // process. Without the reset, one test's devices and call counts could reach the next.
        PlxSim_Reset();
        // The order of these three calls matters: board_state reads devices 0 and 2, and a write
        // to the panel's board 1 is checked on device 0.
        PlxSim_AddDevice(0x10B5, 0x2306, 1, 4);
        PlxSim_AddDevice(0x8086, 0x1533, 1, 5);
        PlxSim_AddDevice(0x10B5, 0x3100, 2, 8);
        serve();
        // A fatal assertion inside serve() returns from that function alone, so SetUp has to look
        // for the failure itself before it uses the port.
        if (HasFatalFailure()) return;
        client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
        client_->set_read_timeout(30);
        // Board 1 open, as the page opens it.
        const auto opened = client_->Post("/api/boards/1/open", {{"X-Talvex-Token", token_}}, "", "text/plain");
        // A Result is false when no answer came at all. It has to be checked before the arrow,
        // which needs an answer to point to.
        ASSERT_TRUE(opened);
        ASSERT_EQ(opened->status, 200) << opened->body;
        // The starting point for the refusals: exactly one device is open, so a board opened or
        // closed by a refused request shows as a changed count.
        ASSERT_EQ(PlxSim_DevicesOpen(), 1u);
    }
    // Runs even when SetUp failed, and resetting an empty client does no harm. The client goes
    // before the server it talks to. The open devices and held buffers are counted after
    // stop_serving and before forget_panel, so stopping alone must have released them.
    void TearDown() override {
        client_.reset();
        stop_serving();
        EXPECT_EQ(PlxSim_DevicesOpen(), 0u);
        EXPECT_EQ(PlxSim_BuffersHeld(), 0u);
        forget_panel();
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    // Another cookie comes first, so the server has to find its own by name within the list and
    // cannot take the header as one pair.
    std::string cookie(const std::string &token) const {
        return "theme=dark; " + talvex_tool::panel::cookie_name(port_) + "=" + token;
    }

    std::unique_ptr<httplib::Client> client_;
};

// Which token a request carries in one place. With none the header is left out altogether; shorter
// is the right token without its last character.
enum class Token { none, right, wrong, shorter };

// One request that must get a 403. The fields are plain pointers, so a path built at run time must
// outlive the table, as the string write does.
struct Refused {
    const char *name;
    const char *method;
    const char *path;
    // The letters PORT in it are replaced by the server's port before sending, since the port is
    // known only at run time.
    const char *host;  // "" for this server's own
    Token header;
    Token cookie;
    // Empty means text/plain for a POST; a PUT passes the field on as it stands.
    const char *content_type;
    const char *body;
};

// Sends each row of the table and expects the same bare 403, with the boards and the panel's own
// state as they were. The write most rows try is made properly at the end, which shows that the
// refusals were not due to a malformed request.
TEST_F(PanelServer, RefusesWithoutChangingTheBoard) {
    const std::string write = "/api/boards/1/write?offset=0&value=0x105";
    // Where both tokens are right, only the method or the Host is wrong, so that alone must cause
    // the refusal. Rows with just the right cookie cover changes that need the header too, and
    // reads of paths the panel does not have.
    const Refused cases[] = {
        {"no token", "POST", write.c_str(), "", Token::none, Token::none, "", ""},
        {"no token, the page", "GET", "/", "", Token::none, Token::none, "", ""},
        {"no token, the state", "GET", "/api/state", "", Token::none, Token::none, "", ""},
        {"no token, the live events", "GET", "/api/events", "", Token::none, Token::none, "", ""},
        {"no token, a download", "GET", "/api/boards/1/block?format=bin", "", Token::none, Token::none, "", ""},
        {"wrong token in the header", "POST", write.c_str(), "", Token::wrong, Token::none, "", ""},
        {"the token cut short in the header", "POST", write.c_str(), "", Token::shorter, Token::none, "", ""},
        {"wrong token in the address", "GET", "/?token=0123", "", Token::none, Token::none, "", ""},
        {"wrong token in the cookie", "GET", "/api/state", "", Token::none, Token::wrong, "", ""},
        {"right cookie, wrong header", "POST", write.c_str(), "", Token::wrong, Token::right, "", ""},
        {"foreign Host (a rebinding page)", "POST", write.c_str(), "attacker.example", Token::right, Token::right, "", ""},
        {"foreign Host, a read", "GET", "/api/state", "attacker.example", Token::right, Token::right, "", ""},
        {"foreign Host with this port", "GET", "/", "attacker.example:PORT", Token::none, Token::right, "", ""},
        {"loopback Host with another port", "POST", write.c_str(), "127.0.0.1:1", Token::right, Token::none, "", ""},
        {"state change by GET", "GET", write.c_str(), "", Token::right, Token::right, "", ""},
        {"open by GET", "GET", "/api/boards/2/open", "", Token::right, Token::right, "", ""},
        {"discovery by GET", "GET", "/api/scan", "", Token::right, Token::right, "", ""},
        {"a read of no route", "GET", "/api/nothing", "", Token::none, Token::right, "", ""},
        {"a file's path with its dot changed", "GET", "/panelXcss", "", Token::none, Token::right, "", ""},
        {"cross-site form POST without the token header", "POST", "/api/boards/1/write", "", Token::none, Token::right,
         "application/x-www-form-urlencoded", "offset=0&value=0x105"},
        {"cross-site form POST opening a board", "POST", "/api/boards/2/open", "", Token::none, Token::right,
         "application/x-www-form-urlencoded", ""},
        {"no token, the visible frame", "GET", "/api/boards/1/frame.csv", "", Token::none, Token::none, "", ""},
        {"a trigger set by GET", "GET", "/api/boards/1/stream/trigger?mode=normal", "", Token::right, Token::right, "",
         ""},
        {"a freeze with the cookie alone", "POST", "/api/boards/1/stream/freeze?frozen=1", "", Token::none,
         Token::right, "", ""},
        {"a zoom with a wrong token", "POST", "/api/boards/1/stream/view?points=100&from=0&to=10", "", Token::wrong,
         Token::right, "", ""},
        {"a recording started by GET", "GET", "/api/boards/1/record/start?path=%2Ftmp%2Fx.bin", "", Token::right,
         Token::right, "", ""},
        {"a recording started without a token", "POST", "/api/boards/1/record/start?path=%2Ftmp%2Fx.bin", "",
         Token::none, Token::none, "", ""},
        {"a recording stopped with the cookie alone", "POST", "/api/boards/1/record/stop", "", Token::none,
         Token::right, "", ""},
        {"CORS preflight", "OPTIONS", write.c_str(), "", Token::none, Token::none, "", ""},
        {"PUT", "PUT", write.c_str(), "", Token::right, Token::right, "text/plain", ""},
        {"DELETE", "DELETE", "/api/boards/1/close", "", Token::right, Token::right, "", ""},
    };
    // As long as the real token, so a check of the length cannot refuse it, and sure to differ in
    // the first character: a token starting with a gives a row of b, and any other a row of a.
    const std::string wrong(token_.size(), token_[0] == 'a' ? 'b' : 'a');
    // Called only for a token that is to be sent. Token::none would fall through to the shortened
    // one, so both callers test for it first.
    const auto token_text = [&](Token t) {
        return t == Token::right ? token_ : t == Token::wrong ? wrong : token_.substr(0, token_.size() - 1);
    };

    // Taken once for all rows, so a change made by one request shows in that row and stays visible
    // in the later ones.
    const BoardState before = board_state();
    const std::string state_before = panel_->state_json();
    for (const Refused &c : cases) {
        SCOPED_TRACE(c.name);
        httplib::Headers headers;
        std::string host_header = c.host[0] == '\0' ? host() : c.host;
        // Makes a Host with a foreign name and the right port, so a server that compared the port
        // alone would let it through.
        if (const auto at = host_header.find("PORT"); at != std::string::npos) {
            host_header.replace(at, 4, std::to_string(port_));
        }
        headers.emplace("Host", host_header);
        // Every row claims a foreign origin, which gives the later check for
        // Access-Control-Allow-Origin something to catch.
        headers.emplace("Origin", "http://attacker.example");
        if (c.header != Token::none) headers.emplace(talvex_tool::panel::kTokenHeader, token_text(c.header));
        if (c.cookie != Token::none) headers.emplace("Cookie", cookie(token_text(c.cookie)));
        // These two headers are how a browser asks, before the real request, whether a page of
        // another origin may POST with the token header.
        if (std::string(c.method) == "OPTIONS") {
            headers.emplace("Access-Control-Request-Method", "POST");
            headers.emplace("Access-Control-Request-Headers", "x-talvex-token");
        }
        const std::string method = c.method;
        // Any method other than the four named goes out as OPTIONS, so a new method in the table
        // needs its own branch here.
        httplib::Result result = method == "GET"     ? client_->Get(c.path, headers)
                                 : method == "POST"  ? client_->Post(c.path, headers, c.body,
                                                                     c.content_type[0] ? c.content_type : "text/plain")
                                 : method == "PUT"   ? client_->Put(c.path, headers, c.body, c.content_type)
                                 : method == "DELETE" ? client_->Delete(c.path, headers)
                                                      : client_->Options(c.path, headers);
        ASSERT_TRUE(result) << httplib::to_string(result.error());
        // Even a path with no route behind it answers 403 and not 404, with the same body as the
        // other refusals.
        EXPECT_EQ(result->status, 403);
        EXPECT_EQ(result->body, "403 Forbidden\n");
        // Without this header a browser keeps the answer from a page of another origin. The next
        // check makes sure that a refused request is not handed the token's cookie.
        EXPECT_FALSE(result->has_header("Access-Control-Allow-Origin"));
        EXPECT_FALSE(result->has_header("Set-Cookie"));
        EXPECT_EQ(result->get_header_value("X-Frame-Options"), "DENY");
        // Compares registers, call count, open devices, buffers, notifications and interrupt
        // enables; the panel's own account of itself is compared after it, since it could change
        // with no call to the board.
        EXPECT_EQ(board_state(), before);
        EXPECT_EQ(panel_->state_json(), state_before);
    }

    // The same write, made as the page makes it, does change the board.
    const auto done = client_->Post(write, {{talvex_tool::panel::kTokenHeader, token_}}, "", "text/plain");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, 200) << done->body;
    // Board 1 of the panel is device 0 of the simulator, and offset 0 now holds the value from the
    // query.
    EXPECT_EQ(PlxSim_ReadRegister(0, 0x00), 0x105u);
}

// Two Host headers: a proxy or a rebinding trick may add one.
TEST_F(PanelServer, RefusesTwoHostHeaders) {
    const BoardState before = board_state();
    // Headers is a multimap, so both Host entries are kept. The first is right and the token is
    // right, which leaves the second Host as the one reason to refuse.
    httplib::Headers headers{{"Host", host()}, {"Host", "attacker.example"}, {talvex_tool::panel::kTokenHeader, token_}};
    const auto result = client_->Post("/api/boards/1/write?offset=0&value=7", headers, "", "text/plain");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 403);
    EXPECT_EQ(board_state(), before);
}

// The address with the token sets the cookie and sends the browser on to
// the bare address; from then on the cookie serves the page's reads, and
// the page carries the token for its own requests.
TEST_F(PanelServer, TheAddressSetsTheTokenOnce) {
    // The client does not follow redirects unless told to, so the 303 itself can be examined. The
    // token is made of hexadecimal digits and needs no escaping in the address.
    const auto first = client_->Get("/?token=" + token_);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 303);
    EXPECT_EQ(first->get_header_value("Location"), "/");
    const std::string set_cookie = first->get_header_value("Set-Cookie");
    // Compared whole, so a lost attribute fails. HttpOnly hides the cookie from scripts, which is
    // why the page gets the token in a meta element, and SameSite=Strict stops browsers from
    // sending it with requests that other sites start.
    EXPECT_EQ(set_cookie, talvex_tool::panel::cookie_name(port_) + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict");

    // The client keeps no cookies between requests, so what a browser would send back is added by
    // hand.
    const httplib::Headers with_cookie{{"Cookie", cookie(token_)}};
    const auto page = client_->Get("/", with_cookie);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<meta name=\"talvex-token\" content=\"" + token_ + "\">"), std::string::npos);
    // The template's placeholder must be gone everywhere, not just in the meta element found
    // above.
    EXPECT_EQ(page->body.find("{{token}}"), std::string::npos);
    EXPECT_NE(page->get_header_value("Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos);

    // These reads carry the cookie and no token header, as a browser fetches a page's scripts and
    // styles.
    for (const char *path : {"/panel.js", "/panel.css", "/vendor/uPlot.iife.min.js", "/vendor/uPlot.min.css", "/api/state"}) {
        SCOPED_TRACE(path);
        const auto read = client_->Get(path, with_cookie);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->status, 200);
        EXPECT_FALSE(read->body.empty());
        EXPECT_EQ(read->get_header_value("Cross-Origin-Resource-Policy"), "same-origin");
    }
    // The name a user may type for the loopback address.
    const auto by_name = client_->Get("/api/state", {{"Host", "localhost:" + std::to_string(port_)}, {"Cookie", cookie(token_)}});
    ASSERT_TRUE(by_name);
    EXPECT_EQ(by_name->status, 200);
    // A change still needs the header, the cookie alone is not enough.
    const auto by_cookie = client_->Post("/api/boards/1/initialize", with_cookie, "", "text/plain");
    // An answer must have come; the 403 below is then the panel's refusal and not a broken
    // connection.
    ASSERT_TRUE(by_cookie);
    EXPECT_EQ(by_cookie->status, 403);
}

// The words of the board's output port, as the panel took them after a send:
// the "head" of the state's output check.
std::string output_head(const std::string &answer) {
    const std::size_t at = answer.find("\"head\":[");
    // This text cannot equal a list of numbers, so an answer without the field fails the
    // comparison and says why.
    if (at == std::string::npos) return "(none)";
    // Skips the 8 characters of the searched text itself, so an answer holding \"head\":[7,7]
    // yields 7,7.
    const std::size_t start = at + 8;
    return answer.substr(start, answer.find(']', start) - start);
}

// Patterns and files of words to send: what reaches the simulated board's
// output port, and what is refused before anything is sent.
TEST_F(PanelServer, SendsPatternsAndFiles) {
    // A ramp with start 10, step 5 and period 3 gives 10, 15, 20 and then begins again at 10. The
    // counter starting at 0xFFFFFFFE reaches 4294967295 with its second word and wraps to 0 with
    // its third.
    const struct {
        const char *name;
        const char *query;
        // A std::string, because a binary body holds zero bytes. Its row passes the length 8
        // explicitly; a bare literal would end after the first byte. Those bytes are little-endian
        // words: 01 00 00 00 is 1, and four ff are 4294967295.
        std::string body;
        int status;
        const char *result;  // the output port's words, or the refusal's message
    } cases[] = {
        {"a counter wraps at 32 bits", "pattern=counter&words=3&start=0xFFFFFFFE", "", 200, "4294967294,4294967295,0"},
        {"a ramp starts again after its period", "pattern=ramp&words=6&start=10&step=5&period=3", "", 200,
         "10,15,20,10,15,20"},
        {"a constant", "pattern=constant&words=2&value=0x7", "", 200, "7,7"},
        {"a CSV file", "pattern=file&format=csv&name=w.csv", "1\n0x2\n\n3\n", 200, "1,2,3"},
        {"a CSV file with spaces, tabs and CRLF line ends, as send reads them", "pattern=file&name=w.csv",
         " 1 \r\n\t0x2\r\n", 200, "1,2"},
        {"a binary file, by its extension", "pattern=file&name=w.bin", std::string("\x01\0\0\0\xff\xff\xff\xff", 8), 200,
         "1,4294967295"},
        {"no words", "pattern=counter&words=0", "", 400, "words: '0' is out of range; give a decimal or 0x-hexadecimal number from 1 to 16777216"},
        {"an unknown pattern", "pattern=sine&words=4", "", 400, "pattern: 'sine' is not counter, ramp, constant or file"},
        {"a binary file of 5 bytes", "pattern=file&format=bin&name=w.bin", "12345", 400,
         "w.bin: 5 bytes are not a whole number of 32-bit words"},
        {"a CSV line that is no number", "pattern=file&format=csv&name=w.csv", "1\nx\n", 400,
         "w.csv line 2: 'x' is not a number; give a decimal or 0x-hexadecimal number from 0 to 4294967295 (expected "
         "one 32-bit word per line)"},
        {"a CSV line longer than any word, as send refuses it", "pattern=file&format=csv&name=w.csv",
         "1\n" + std::string(100, '1') + "\n", 400, "w.csv line 2: longer than 80 characters"},
        {"an empty file", "pattern=file&format=csv&name=w.csv", "\n", 400, "w.csv holds no words"},
        {"a file of no known format", "pattern=file&name=w.txt", "1\n", 400, "cannot tell the format of w.txt"},
    };
    const httplib::Headers headers{{talvex_tool::panel::kTokenHeader, token_}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Read anew for each row, since the rows that succeed move the count on.
        const std::uint32_t transfers = PlxSim_CallCount("PlxPci_DmaTransferBlock");
        const auto result = client_->Post(std::string("/api/boards/1/send?channel=1&") + c.query, headers, c.body,
                                          "application/octet-stream");
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.status) << result->body;
        if (c.status == 200) {
            // The words must match exactly and in order, while a refusal below need only contain
            // its message.
            EXPECT_EQ(output_head(result->body), c.result);
            EXPECT_NE(result->body.find("all match the"), std::string::npos) << result->body;
        } else {
            EXPECT_NE(result->body.find(c.result), std::string::npos) << result->body;
            // A file with a bad second line must be refused before its good first line is sent, so
            // the number of transfers may not have moved.
            EXPECT_EQ(PlxSim_CallCount("PlxPci_DmaTransferBlock"), transfers);
        }
    }
}

// The last input block downloaded as talvex capture writes its files:
// little-endian words, or one decimal word per line; both the same block
// of the sample sequence.
TEST_F(PanelServer, DownloadsTheLastBlockAsCaptureWritesIt) {
    // Here the reads carry the header and no cookie; either one lets a read through.
    const httplib::Headers headers{{talvex_tool::panel::kTokenHeader, token_}};
    const auto none = client_->Get("/api/boards/1/block?format=bin", headers);
    ASSERT_TRUE(none);
    // The request was allowed but there is no block yet, hence 409 and not 403.
    EXPECT_EQ(none->status, 409) << none->body;

    const auto started = client_->Post("/api/boards/1/stream/start?channel=0&words=1000&points=512", headers, "", "text/plain");
    ASSERT_TRUE(started);
    ASSERT_EQ(started->status, 200) << started->body;
    // The stream's first block arrives (a generous bound, against a hang).
    bool arrived = false;
    // Up to 3000 tries with 10 ms between them make about 30 seconds of waiting.
    for (int attempt = 0; attempt < 3000 && !arrived; ++attempt) {
        const auto block = client_->Get("/api/boards/1/block?format=bin", headers);
        ASSERT_TRUE(block);
        arrived = block->status == 200;
        if (!arrived) {
            // Only the answer for no block yet may be waited out; any other status ends the test
            // at once.
            ASSERT_EQ(block->status, 409) << block->body;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ASSERT_TRUE(arrived) << "no input block in 30 s";
    // Stopped before the files are compared: with the stream running, the two downloads could hold
    // different blocks.
    const auto stopped = client_->Post("/api/boards/1/stream/stop", headers, "", "text/plain");
    ASSERT_TRUE(stopped);
    ASSERT_EQ(stopped->status, 200) << stopped->body;
    const auto csv = client_->Get("/api/boards/1/block?format=csv", headers);
    ASSERT_TRUE(csv);
    ASSERT_EQ(csv->status, 200) << csv->body;
    EXPECT_EQ(csv->get_header_value("Content-Type"), "text/csv; charset=utf-8");
    const auto again = client_->Get("/api/boards/1/block?format=bin", headers);
    ASSERT_TRUE(again);
    const std::string bin = again->body;  // the last block once the stream stopped, as the CSV one
    EXPECT_EQ(again->get_header_value("Content-Type"), "application/octet-stream");
    EXPECT_NE(again->get_header_value("Content-Disposition").find("board1-block.bin"), std::string::npos);

    // The stream was started with 1000 words a block, at 4 bytes each.
    ASSERT_EQ(bin.size(), 4000u);
    std::string lines;
    for (std::size_t i = 0; i < bin.size(); i += 4) {
        // The cast to unsigned char comes first: where char is signed, a byte of 0xFF would
        // otherwise widen to 0xFFFFFFFF and spoil the higher bytes of the word.
        const auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bin[i + k])); };
        // The lowest byte comes first, so 05 01 00 00 is 0x105, or 261.
        const std::uint32_t word = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
        if (i > 0) {
            const std::size_t previous = i - 4;
            const auto before = [&](std::size_t k) {
                return static_cast<std::uint32_t>(static_cast<unsigned char>(bin[previous + k]));
            };
            // The sum is taken in 32 bits, so a sequence that wraps from 4294967295 to 0 still
            // counts as unbroken.
            EXPECT_EQ(word, (before(0) | before(1) << 8 | before(2) << 16 | before(3) << 24) + 1) << "word " << i / 4;
        }
        lines += std::to_string(word) + "\n";
    }
    // The expected CSV is rebuilt from the binary download, so this shows that both formats hold
    // the same block.
    EXPECT_EQ(csv->body, lines);
}

// The scope as the page drives it: a trigger on a bit's rising edge puts
// that edge at its place in each window; a frozen scope keeps its window
// while the stream runs on; a zoomed view frames, and downloads, its words
// alone; a single trigger freezes after one window.
TEST_F(PanelServer, TheScopeTriggersFreezesAndZooms) {
    const httplib::Headers headers{{talvex_tool::panel::kTokenHeader, token_}};
    // Returns 0 when no answer came, which no caller expects. A fatal assertion cannot be used
    // here because the lambda returns a value.
    const auto post = [&](const std::string &path) {
        const auto result = client_->Post(path, headers, "", "text/plain");
        EXPECT_TRUE(result);
        return result ? result->status : 0;
    };
    // Serves as the stream's clock: a growing count shows that blocks still move even when the
    // visible window does not.
    const auto transfers = [] { return PlxSim_CallCount("PlxPci_DmaTransferBlock"); };
    // Frames are made when a live view asks for them; this test asks itself.
    const auto window_after = [&](const std::function<bool(const talvex_tool::panel::Window &)> &wanted) {
        for (int attempt = 0; attempt < 3000; ++attempt) {  // a generous bound, against a hang
            panel_->want_frames();
            const auto window = panel_->visible(1);
            if (wanted(window)) return window;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "no such window in 30 s";
        // An empty window lets the caller go on to its own checks after the failure is recorded.
        return talvex_tool::panel::Window{};
    };

    // Set before the stream starts, so the first window is already a triggered one.
    EXPECT_EQ(post("/api/boards/1/stream/trigger?mode=normal&on=bit&bit=8&type=rising&position=25"), 200);
    ASSERT_EQ(post("/api/boards/1/stream/start?channel=0&words=4096&points=512"), 200);
    const auto triggered = window_after([](const auto &w) { return !w.words.empty(); });
    ASSERT_EQ(triggered.words.size(), 4096u);
    // A position of 25 percent in 4096 words is index 1024.
    ASSERT_EQ(triggered.trigger_at, 1024u);
    // Bit 8 is the mask 0x100. Set at the trigger and clear one word earlier, it makes a rising
    // edge.
    EXPECT_EQ(triggered.words[1024] & 0x100u, 0x100u);
    EXPECT_EQ(triggered.words[1023] & 0x100u, 0u);
    for (std::size_t i = 1; i < triggered.words.size(); ++i) ASSERT_EQ(triggered.words[i], triggered.words[i - 1] + 1);
    EXPECT_EQ(triggered.words[0], triggered.first_sample);  // the buffer was cleared: word n is sample n

    // Frozen, the window stays while blocks go on moving.
    ASSERT_EQ(post("/api/boards/1/stream/freeze?frozen=1"), 200);
    // Read after the freeze was answered, since the window could have moved on until then.
    const auto frozen = panel_->visible(1).first_sample;
    const std::uint32_t before = transfers();
    // Waits for more than 20 further transfers, so a window that was still being replaced would
    // have had time to change.
    window_after([&](const auto &) { return transfers() > before + 20; });
    EXPECT_EQ(panel_->visible(1).first_sample, frozen);

    // Zoomed to 100 of its words: the view, and its file, are those words.
    ASSERT_EQ(post("/api/boards/1/stream/view?points=512&from=1000&to=1100"), 200);
    const auto zoomed = panel_->visible(1);
    // The range leaves out its end: from 1000 to 1100 is 100 words, the last at index 1099.
    ASSERT_EQ(zoomed.words.size(), 100u);
    EXPECT_EQ(zoomed.first_sample, frozen + 1000);
    // Counted from the start of the view: 1024 - 1000 = 24.
    EXPECT_EQ(zoomed.trigger_at, 24u);
    const auto csv = client_->Get("/api/boards/1/frame.csv", headers);
    ASSERT_TRUE(csv);
    ASSERT_EQ(csv->status, 200) << csv->body;
    std::string lines = "sample,word\n";
    for (std::size_t i = 0; i < zoomed.words.size(); ++i) {
        // Rows are numbered by their sample in the stream and not by their place in the view, so
        // the first is frozen + 1000.
        lines += std::to_string(zoomed.first_sample + i) + "," + std::to_string(zoomed.words[i]) + "\n";
    }
    EXPECT_EQ(csv->body, lines);
    EXPECT_NE(csv->get_header_value("Content-Disposition").find("board1-frame.csv"), std::string::npos);

    // Going on: new windows, still zoomed, each a trigger that follows the last.
    ASSERT_EQ(post("/api/boards/1/stream/freeze?frozen=0"), 200);
    // The zoomed view of the frozen window begins exactly at frozen + 1000, so only a strictly
    // later start proves a new window.
    const auto next = window_after([&](const auto &w) { return w.first_sample > frozen + 1000; });
    EXPECT_EQ(next.words.size(), 100u);
    EXPECT_EQ(next.trigger_at, 24u);
    EXPECT_EQ((next.first_sample + 24) % 512, 256u);  // bit 8 rises at 256 + 512k

    // A single trigger takes one window and freezes the scope; the view
    // set back to the whole window shows it.
    ASSERT_EQ(post("/api/boards/1/stream/view?points=512&from=0&to=0"), 200);
    // A range from 0 to 0 stands for the whole window.
    EXPECT_EQ(panel_->visible(1).words.size(), 4096u);
    ASSERT_EQ(post("/api/boards/1/stream/trigger?mode=single&on=bit&bit=3&type=falling&position=50"), 200);
    // The single trigger freezes the scope by itself, so once the state says so the window read
    // next stays put.
    window_after([&](const auto &) { return panel_->state_json().find("\"frozen\":true") != std::string::npos; });
    const auto single = panel_->visible(1);
    // The position is optional and must be there before it is dereferenced below.
    ASSERT_TRUE(single.trigger_at);
    // Bit 3 is set in samples 8 to 15 of every 16 and clear again at the next multiple of 16.
    EXPECT_EQ((single.first_sample + *single.trigger_at) % 16, 0u);  // bit 3 falls at 16k

    // Bit 32 and position 101 lie just past the last values allowed, 31 and 100. The messages are
    // searched for as parts of the answer.
    const struct {
        const char *query;
        const char *message;
    } refused[] = {
        {"mode=sometimes", "mode: 'sometimes' is not off, auto, normal or single"},
        {"mode=normal&on=bit&bit=32", "bit: '32' is out of range"},
        {"mode=normal&type=up", "type: 'up' is not rising, falling, either, high or low"},
        {"mode=normal&position=101", "position: '101' is out of range"},
        {"mode=normal&on=word", "on: 'word' is not value or bit"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.query);
        const auto result = client_->Post(std::string("/api/boards/1/stream/trigger?") + c.query, headers, "", "text/plain");
        ASSERT_TRUE(result);
        // A 400 shows that the token was accepted and the query itself was refused.
        EXPECT_EQ(result->status, 400);
        EXPECT_NE(result->body.find(c.message), std::string::npos) << result->body;
    }
    EXPECT_EQ(post("/api/boards/1/stream/stop"), 200);
}

// A folder of this test's own, gone after it.
class TempFolder {
public:
    TempFolder() {
        std::random_device random;
        // Two random numbers in the name keep test processes that run at the same time out of each
        // other's folders.
        path_ = std::filesystem::temp_directory_path() /
                ("talvex_panel_test_" + std::to_string(random()) + "_" + std::to_string(random()));
        std::filesystem::create_directory(path_);
    }
    ~TempFolder() {
        // The overload with an error code does not report failures by throwing, which a destructor
        // must not do; a folder that cannot be removed is left behind.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // Gives a string so that it can be joined into queries and messages. The slash binds tighter
    // than the plus, so text + folder / name needs no parentheses.
    std::string operator/(const std::string &name) const { return (path_ / name).string(); }
    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A file that cannot be opened reads as empty, so callers must check the size or the content.
std::string file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream recorded into files by the tool's recording writer: whole
// blocks of the sample sequence, the file completed when the page stops
// the recording or the stream; and the page's path refused where talvex
// record refuses it, before anything is made.
TEST_F(PanelServer, RecordsTheStreamIntoAFile) {
    const httplib::Headers headers{{talvex_tool::panel::kTokenHeader, token_}};
    // Copies the whole answer, because the checks need its body as well as its status. An empty
    // Response takes its place when none came.
    const auto post = [&](const std::string &path) {
        const auto result = client_->Post(path, headers, "", "text/plain");
        EXPECT_TRUE(result);
        return result ? *result : httplib::Response{};
    };
    // Paths hold slashes, and one file name below holds a space, so they must be escaped to pass
    // as one query value.
    const auto query = [](const std::string &value) { return httplib::detail::encode_query_param(value); };
    // Removed when the test body ends, which is before TearDown stops the server.
    const TempFolder folder;
    const std::string bin = folder / "run 1.bin", csv = folder / "run2.csv";

    EXPECT_EQ(post("/api/boards/1/record/start?path=" + query(bin)).status, 409);  // no stream yet
    ASSERT_EQ(post("/api/boards/1/stream/start?channel=0&words=1000&points=512").status, 200);

    const BoardState before = board_state();
    const std::string existing = folder / "kept.bin";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // any request is made.
    std::ofstream(existing) << "an earlier file";
    // The last row differs from the others: the request is valid and answers 200, and the failure
    // to make the file is told in the body.
    const struct {
        const char *name;
        std::string query;
        int status;
        std::string message;
    } refused[] = {
        {"no file", "path=", 400, "file: give the path of a file on this machine to record into"},
        {"standard output", "path=-", 400, "file: '-' is the panel's own standard output"},
        {"a folder", "path=" + query(folder.path().string()), 400, folder.path().string() + " is a directory"},
        {"a name of no format", "path=" + query(folder / "run.txt"), 400, "cannot tell the format of " + folder / "run.txt"},
        {"a format of no name", "path=" + query(bin) + "&format=wav", 400, "format: 'wav' is not bin, csv or hdf5"},
        {"HDF5 to a device", "path=%2Fdev%2Fnull&format=hdf5", 400,
         hdf5_built() ? "/dev/null is not a regular file" : "this talvex was built without HDF5"},
        {"a file in a folder that is not there", "path=" + query(folder / "none/run.bin"), 200, ""},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        const auto answer = post("/api/boards/1/record/start?" + c.query);
        if (c.status == 200) {
            // Not a refusal of the request: the file cannot be made, and the page is told why.
            EXPECT_NE(answer.body.find("\"ok\":false"), std::string::npos) << answer.body;
            EXPECT_NE(answer.body.find(folder / "none"), std::string::npos) << answer.body;
        } else {
            EXPECT_EQ(answer.status, c.status) << answer.body;
            EXPECT_NE(answer.body.find(c.message), std::string::npos) << answer.body;
        }
    }
    // Nothing was made, and the earlier file is as it was.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(folder.path())) ++entries;
    // The one entry is kept.bin, so no refused start left a file or a folder behind.
    EXPECT_EQ(entries, 1u);
    EXPECT_EQ(file_bytes(existing), "an earlier file");

    // A recording stopped by the page: whole blocks, one after the other.
    const auto started = post("/api/boards/1/record/start?path=" + query(bin));
    ASSERT_EQ(started.status, 200) << started.body;
    EXPECT_NE(started.body.find("recording board 1's stream into " + bin + " (bin)"), std::string::npos) << started.body;
    EXPECT_EQ(post("/api/boards/1/record/start?path=" + query(csv)).status, 409);  // one at a time
    // Read after the recording began, so the 20 transfers waited for next are ones it must hold.
    const std::uint32_t transfers = PlxSim_CallCount("PlxPci_DmaTransferBlock");
    while (PlxSim_CallCount("PlxPci_DmaTransferBlock") < transfers + 20) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto stopped = post("/api/boards/1/record/stop");
    ASSERT_EQ(stopped.status, 200) << stopped.body;
    EXPECT_NE(stopped.body.find("recording stopped: kept "), std::string::npos) << stopped.body;
    // The recording is over, so there is nothing left to stop.
    EXPECT_EQ(post("/api/boards/1/record/stop").status, 409);
    const std::string words = file_bytes(bin);
    // At least 20 blocks of 1000 words, 4 bytes each: 80000 bytes.
    ASSERT_GE(words.size(), 20u * 4000u);
    EXPECT_EQ(words.size() % 4000u, 0u) << "not whole blocks";
    const auto word = [&](std::size_t i) {
        std::uint32_t w = 0;
        // Goes from the highest byte down, shifting as it goes: for 05 01 00 00 the value runs 0,
        // 0, 1, 0x105.
        for (int k = 3; k >= 0; --k) w = (w << 8) | static_cast<unsigned char>(words[4 * i + static_cast<std::size_t>(k)]);
        return w;
    };
    // Covers the joins between blocks too, so a block lost or written twice fails here.
    for (std::size_t i = 1; i < words.size() / 4; ++i) ASSERT_EQ(word(i), word(i - 1) + 1) << "word " << i;

    // A disk that refuses a block ends the recording, and the page is told
    // why; the stream runs on.
    ASSERT_EQ(post("/api/boards/1/record/start?path=%2Fdev%2Ffull&format=bin").status, 200);
    std::string full;
    for (int attempt = 0; attempt < 3000; ++attempt) {  // a generous bound, against a hang
        full = panel_->state_json();
        if (full.find("\"stopped_by\":\"disk full\"") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_NE(full.find("\"stopped_by\":\"disk full\",\"failure\":\"cannot write /dev/full"), std::string::npos)
        << full;
    // Looked for in the same state text that reports the failure, so both hold at one moment.
    EXPECT_NE(full.find("\"running\":true,\"channel\":0"), std::string::npos) << "the stream stopped too";

    // A recording ended by the stream's stop: a complete CSV file.
    ASSERT_EQ(post("/api/boards/1/record/start?path=" + query(csv)).status, 200);
    const std::uint32_t more = PlxSim_CallCount("PlxPci_DmaTransferBlock");
    while (PlxSim_CallCount("PlxPci_DmaTransferBlock") < more + 5) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The state and the file are read straight after this answer, so stopping the stream must have
    // finished the recording before it replies.
    ASSERT_EQ(post("/api/boards/1/stream/stop").status, 200);
    const std::string state = panel_->state_json();
    EXPECT_NE(state.find("\"stopped_by\":\"stream stopped\""), std::string::npos) << state;
    std::ifstream lines(csv);
    std::uint64_t count = 0, previous = 0, value = 0;
    while (lines >> value) {
        // The first value has none before it to follow, so the comparison starts with the second.
        if (count++ > 0) {
            ASSERT_EQ(value, previous + 1);
        }
        previous = value;
    }
    EXPECT_GE(count, 5u * 1000u);
    // Reading ends at the first text that is no number, so a line cut short or spoilt would most
    // likely leave a count that is not whole blocks.
    EXPECT_EQ(count % 1000u, 0u);
    EXPECT_EQ(board_state().devices_open, before.devices_open);
}

// Checks the form of a new token, 64 lowercase hexadecimal digits, and then that only an exact
// copy is accepted.
TEST(Tokens, SameTokenComparesEveryCharacter) {
    const std::string token = talvex_tool::panel::new_token();
    ASSERT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(talvex_tool::panel::new_token(), token);
    std::string last_differs = token;
    // Picks a digit sure to differ: 0 becomes 1, and anything else becomes 0.
    last_differs.back() = token.back() == '0' ? '1' : '0';
    std::string upper = token;
    // Goes through unsigned char because toupper is undefined for negative values other than EOF.
    for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The expected result for upper case is computed, since a token that happened to hold digits
    // alone would be equal to its upper-case form.
    const struct {
        const char *name;
        std::string presented;
        bool same;
    } cases[] = {
        {"itself", token, true},
        {"the last character differs", last_differs, false},
        {"one character short", token.substr(0, 63), false},
        {"one character more", token + "0", false},
        {"empty", "", false},
        {"in upper case", upper, upper == token},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(talvex_tool::panel::same_token(c.presented, token), c.same);
    }
    // Equal as text, yet refused: an empty token must not match even itself.
    EXPECT_FALSE(talvex_tool::panel::same_token("", ""));
}

// Requests on one board from many threads while it streams: the library's
// rule of one call at a time on a board holds (the ThreadSanitizer run sees
// the library's own state), each request is answered, and the stream's words
// still follow the sample sequence.
TEST_F(PanelServer, ManyRequestsOnOneStreamingBoard) {
    const httplib::Headers headers{{talvex_tool::panel::kTokenHeader, token_}};
    const auto started = client_->Post("/api/boards/1/stream/start?channel=0&words=4096&points=512", headers, "", "text/plain");
    ASSERT_TRUE(started);
    ASSERT_EQ(started->status, 200) << started->body;

    // Threads only count their failures, and the main thread checks the total once, after they
    // have all ended.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Each thread has its own client and so its own connection; requests through a shared
            // one would wait for each other.
            httplib::Client client("127.0.0.1", port_);
            client.set_read_timeout(30);
            for (int i = 0; i < 25; ++i) {
                const char *paths[] = {"/api/boards/1/read?offset=0x04", "/api/boards/1/read-map",
                                       "/api/boards/1/interrupt/enable?source=0&selection=0x111",
                                       "/api/boards/1/interrupt/disable?source=0&selection=0x111"};
                // Adding the thread's number staggers the paths: thread 0 begins with the read and
                // thread 3 with the disable. Enables and disables from different threads may
                // therefore meet in any order, and each must still answer 200.
                const auto result = client.Post(paths[(i + t) % 4], headers, "", "text/plain");
                // No answer counts as a failure too, and is tested first because there is then no
                // status to read.
                if (!result || result->status != 200) failures.fetch_add(1);
            }
        });
    }
    // The threads use the port, the headers and the counter by reference, so they must end before
    // the count is read and the test returns.
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);

    const auto stopped = client_->Post("/api/boards/1/stream/stop", headers, "", "text/plain");
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->status, 200) << stopped->body;
    const std::string state = panel_->state_json();
    // None of the 100 requests, 25 from each of 4 threads, may have cost the stream a word.
    EXPECT_NE(state.find("\"mismatches\":0,"), std::string::npos) << state;
    EXPECT_NE(state.find("words match the sample sequence 0 to"), std::string::npos) << state;
    // With the stream stopped, no notification may remain registered on the board.
    EXPECT_EQ(PlxSim_Notifications(0), 0u);
}

}  // namespace
