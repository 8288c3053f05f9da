// Every JSON answer of the panel read by a strict parser (which refuses
// text that is not UTF-8): the state, each operation's answer, its
// refusals and failures, and the live events; text that is not UTF-8 in
// what a client sends made into text that is, or refused; and the check of
// what the output port received against the tail of what was sent.
#include <gtest/gtest.h>
#include "http.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "access.h"
#include "bridge_module.h"
#include "json.h"
#include "panel.h"
#include "plxsim.h"
#include "raw_client.h"
#include "served_panel.h"
#include "server.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using panel_test::Clock;
using panel_test::RawClient;

class Answers : public panel_test::ServedPanel {
protected:
    void SetUp() override {
        PlxSim_Reset();
        PlxSim_AddDevice(0x10B5, 0x2306, 1, 4);
        PlxSim_AddDevice(0x10B5, 0x3100, 2, 8);
        serve();
        if (HasFatalFailure()) return;
        client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
        client_->set_read_timeout(30);
    }
    void TearDown() override {
        client_.reset();
        stop_serving();
        forget_panel();
    }

    // A POST as the page makes it; its answer parsed strictly.
    Json post(const std::string &path, const std::string &body = "", int status = 200) {
        const auto result = client_->Post(path, {{talvex_tool::panel::kTokenHeader, token_}}, body,
                                          "application/octet-stream");
        EXPECT_TRUE(result) << path;
        if (!result) return Json();
        EXPECT_EQ(result->status, status) << path << ": " << result->body;
        return strict(*result, path);
    }
    Json state() {
        const auto result = client_->Get("/api/state", {{talvex_tool::panel::kTokenHeader, token_}});
        EXPECT_TRUE(result);
        return result ? strict(*result, "/api/state") : Json();
    }
    static Json strict(const httplib::Response &res, const std::string &what) {
        EXPECT_EQ(res.get_header_value("Content-Type"), "application/json") << what;
        try {
            return Json::parse(res.body);
        } catch (const Json::parse_error &e) {
            ADD_FAILURE() << what << ": not strict JSON: " << e.what();
            return Json();
        }
    }

    std::unique_ptr<httplib::Client> client_;
};

// Each operation, done and refused, answers with strict JSON; every
// answer that carries the state carries it whole.
TEST_F(Answers, EveryAnswerIsStrictJson) {
    const struct {
        std::string path;
        std::string body;
        int status;
    } cases[] = {
        {"/api/scan", "", 200},
        {"/api/boards/1/open", "", 200},
        {"/api/boards/1/open", "", 409},  // open already
        {"/api/boards/2/read?offset=0", "", 409},  // not open
        {"/api/boards/11/read?offset=0", "", 400},
        {"/api/boards/1/read?offset=0x04", "", 200},
        {"/api/boards/1/read?offset=zz", "", 400},
        {"/api/boards/1/read-map", "", 200},
        {"/api/boards/1/write?offset=0x00&value=0x105", "", 200},
        {"/api/boards/1/write?offset=0x00", "", 400},
        {"/api/boards/1/initialize", "", 200},
        {"/api/boards/1/input-mode?mode=3", "", 200},
        {"/api/boards/1/input-mode?mode=16", "", 400},
        {"/api/boards/1/output-mode?mode=1", "", 200},
        {"/api/boards/1/clear-input", "", 200},
        {"/api/boards/1/clear-output", "", 200},
        {"/api/boards/1/autocal", "", 200},
        {"/api/boards/1/interrupt/enable?source=0&selection=0x111", "", 200},
        {"/api/boards/1/interrupt/disable?source=0&selection=0x111", "", 200},
        {"/api/boards/1/notify/register?source=dma0", "", 200},
        {"/api/boards/1/notify/cancel?source=dma0", "", 200},
        {"/api/boards/1/notify/register?source=%FF", "", 400},
        {"/api/boards/1/stream/start?channel=0&words=1024&points=512", "", 200},
        {"/api/boards/1/stream/view?points=600", "", 200},
        {"/api/boards/1/stream/view?points=600&from=10&to=500", "", 200},
        {"/api/boards/1/stream/trigger?mode=normal&on=bit&bit=3&type=either&position=50", "", 200},
        {"/api/boards/1/stream/trigger?mode=%C3%28", "", 400},
        {"/api/boards/1/stream/freeze?frozen=1", "", 200},
        {"/api/boards/1/stream/freeze?frozen=2", "", 400},
        {"/api/boards/1/record/start?path=%2F", "", 400},  // a folder
        {"/api/boards/1/record/start?path=%2Ftmp%2Fw%E9.bin", "", 400},  // a name that is not UTF-8
        {"/api/boards/1/record/stop", "", 409},  // none runs
        {"/api/boards/1/stream/stop", "", 200},
        {"/api/boards/1/send?channel=1&pattern=counter&words=10", "", 200},
        {"/api/boards/1/send?channel=1&pattern=%C3%28&words=10", "", 400},
        {"/api/boards/1/send?channel=1&pattern=file&name=w%E9.csv", "1\n", 400},
        {"/api/boards/1/output/take", "", 200},
        {"/api/boards/1/status/reset", "", 200},
        {"/api/boards/1/close", "", 200},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const Json answer = post(c.path, c.body, c.status);
        ASSERT_TRUE(answer.is_object());
        if (c.status != 200) {
            EXPECT_FALSE(answer.at("ok").get<bool>());
        }
        EXPECT_TRUE(answer.at("message").is_string());
        if (c.status == 200) {
            EXPECT_TRUE(answer.at("state").is_object());
        }
    }
    EXPECT_TRUE(state().is_object());
}

// The live events' data are strict JSON: the state, and the frames of a
// running stream.
TEST_F(Answers, LiveEventsCarryStrictJson) {
    post("/api/boards/1/open");
    post("/api/boards/1/stream/start?channel=0&words=1024&points=512");
    RawClient view(port_);
    ASSERT_TRUE(view.send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                          "\r\nX-Talvex-Token: " + token_ + "\r\n\r\n"));
    const auto began = Clock::now();
    while (view.received().find("event: frame\ndata: ") == std::string::npos && Clock::now() - began < 30s) {
        view.read_to_end(50ms);
    }
    post("/api/boards/1/stream/stop");
    const std::string got = view.received();
    std::size_t states = 0, frames = 0;
    for (std::size_t at = got.find("\ndata: "); at != std::string::npos; at = got.find("\ndata: ", at + 1)) {
        const std::size_t start = at + 7, end = got.find('\n', start);
        if (end == std::string::npos) break;  // cut off by the end of what was read
        const std::string event = got.substr(got.rfind("event: ", at) + 7, got.find('\n', got.rfind("event: ", at)) -
                                                                                   got.rfind("event: ", at) - 7);
        SCOPED_TRACE(event);
        Json data;
        ASSERT_NO_THROW(data = Json::parse(got.substr(start, end - start)));
        ASSERT_TRUE(data.is_object());
        (event == "state" ? states : frames) += 1;
    }
    EXPECT_GE(states, 1u);
    EXPECT_GE(frames, 1u);
}

// Bytes that are not UTF-8 in what a client sends: echoed in a message as
// U+FFFD, and an upload's name that is not UTF-8 refused, so that the state
// stays strict JSON.
TEST_F(Answers, TextThatIsNotUtf8IsReplacedOrRefused) {
    post("/api/boards/1/open");
    // A CSV file in UTF-16: its bytes are echoed in the refusal.
    const std::string utf16("\xFF\xFE" "1\0\n\0", 6);
    const Json refused = post("/api/boards/1/send?channel=1&pattern=file&format=csv&name=w.csv", utf16, 400);
    const std::string message = refused.at("message").get<std::string>();
    EXPECT_NE(message.find("\xEF\xBF\xBD"), std::string::npos) << message;  // U+FFFD
    EXPECT_EQ(message.find('\xFF'), std::string::npos);

    const Json named = post("/api/boards/1/send?channel=1&pattern=file&name=%FF%FE.bin", std::string(4, '\0'), 400);
    EXPECT_EQ(named.at("message"), "name: the file's name is not UTF-8 text");
    EXPECT_TRUE(state().is_object());

    // A name in UTF-8 is taken, and shown as it is.
    post("/api/boards/1/send?channel=1&pattern=file&name=w%C3%B6rter.bin", std::string(8, '\x01'));
    const Json after = state();
    EXPECT_NE(after.dump().find("file w\xC3\xB6rter.bin"), std::string::npos) << after.dump();
}

// The output port keeps the most recent words up to its depth: a send past
// the depth is checked against the tail of what was sent, and the check
// says how many the port dropped; a word the port held from before is
// reported as more than was sent.
TEST_F(Answers, TheSendCheckComparesTheTailAndCountsTheDropped) {
    post("/api/boards/1/open");
    const Json past = post("/api/boards/1/send?channel=1&pattern=counter&words=300000");
    const Json &output = past.at("state").at("details").at(0).at("output");
    EXPECT_EQ(output.at("sent"), 300000);
    EXPECT_EQ(output.at("received"), PLXSIM_DEFAULT_OUTPUT_DEPTH);
    EXPECT_EQ(output.at("dropped"), 300000 - PLXSIM_DEFAULT_OUTPUT_DEPTH);
    EXPECT_EQ(output.at("matches"), true);
    EXPECT_EQ(output.at("text"),
              "received 262144 words for 300000 words sent; the port kept the last 262144 words and dropped the first "
              "37856 words; all it kept match the last 262144 words sent");
    EXPECT_EQ(output.at("head").at(0), 37856);

    const Json whole = post("/api/boards/1/send?channel=1&pattern=counter&words=5000");
    EXPECT_EQ(whole.at("state").at("details").at(0).at("output").at("text"),
              "received 5000 words: all match the 5000 words sent");

    post("/api/boards/1/write?offset=0x18&value=0xABCD");  // a word in the port before the send
    const Json more = post("/api/boards/1/send?channel=1&pattern=counter&words=10&clear=0");
    const Json &extra = more.at("state").at("details").at(0).at("output");
    EXPECT_EQ(extra.at("matches"), false);
    EXPECT_EQ(extra.at("text"), "received 11 words for 10 words sent: 1 word more than were sent; the first is 0x0000ABCD");
}

// The one rule of the panel's and the tool's JSON text: every UTF-8
// character kept, each byte that is not part of one replaced by U+FFFD.
TEST(JsonText, ReplacesWhatIsNotUtf8) {
    const std::string r = "\xEF\xBF\xBD";
    const struct {
        const char *name;
        std::string text;
        std::string json;
    } cases[] = {
        {"ASCII, escaped", "a\"b\\c\n\x01", "\"a\\\"b\\\\c\\n\\u0001\""},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
        {"a lone continuation byte", "a\x80z", "\"a" + r + "z\""},
        {"a UTF-16 byte order mark", "\xFF\xFE" "1", "\"" + r + r + "1\""},
        {"an overlong slash", "\xC0\xAF", "\"" + r + r + "\""},
        {"an overlong of three bytes", "\xE0\x80\xAF", "\"" + r + r + r + "\""},
        {"a surrogate", "\xED\xA0\x80", "\"" + r + r + r + "\""},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\"" + r + r + r + r + "\""},
        {"cut short at the end", "ok\xE2\x82", "\"ok" + r + r + "\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string json = talvex_tool::json_string(c.text);
        EXPECT_EQ(json, c.json);
        EXPECT_TRUE(talvex_tool::is_utf8(json));
        Json parsed;
        EXPECT_NO_THROW(parsed = Json::parse(json));
        EXPECT_TRUE(parsed.is_string());
    }
}

}  // namespace
