#include "server.h"

#include "http.h"

#include <chrono>
#include <map>
#include <string_view>
#include <thread>

#include "access.h"
#include "assets.h"
#include "errors.h"
#include "json_writer.h"
#include "numbers.h"
#include "panel.h"
#include "word_files.h"

namespace talvex_tool::panel {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxEventClients = 4;
constexpr std::size_t kMaxBody = 64u << 20;            // a file of words to send: 16 Mi words
constexpr std::uint64_t kMaxPatternWords = 16u << 20;  // words of a generated pattern
constexpr auto kTick = std::chrono::milliseconds(50);  // live events: at most 20 frames a second

// Every answer, the refusals too: nothing in it is for another origin's
// page (no CORS header is ever sent), the page runs only its own files, and
// it is shown in no frame of another page.
httplib::Headers default_headers() {
    return {
        {"Cache-Control", "no-store"},
        {"X-Content-Type-Options", "nosniff"},
        {"Cross-Origin-Resource-Policy", "same-origin"},
        {"Cross-Origin-Opener-Policy", "same-origin"},
        {"X-Frame-Options", "DENY"},
        {"Referrer-Policy", "no-referrer"},
        {"Content-Security-Policy",
         "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
         "frame-ancestors 'none'; base-uri 'none'; form-action 'none'"},
    };
}

// The paths that a GET reads; every other request is a change.
bool is_read(const std::string &path) {
    static const std::regex block(R"(/api/boards/[0-9]+/block)");
    return asset_at(path) != nullptr || path == "/api/state" || path == "/api/events" || std::regex_match(path, block);
}

void refuse(httplib::Response &res) {
    res.status = 403;
    res.set_content("403 Forbidden\n", "text/plain; charset=utf-8");
}

std::optional<std::string> header(const httplib::Request &req, const char *name) {
    if (!req.has_header(name)) return std::nullopt;
    return req.get_header_value(name);
}

// A number parameter, by the tool's rules for numbers.
std::uint64_t number(const httplib::Request &req, const char *name, std::uint64_t min, std::uint64_t max) {
    if (!req.has_param(name)) throw BadRequest(std::string(name) + " is required");
    const std::string text = req.get_param_value(name);
    const std::string problem = check_number(text, min, max);
    if (!problem.empty()) throw BadRequest(std::string(name) + ": " + problem);
    return *parse_number(text);
}

std::uint64_t number_or(const httplib::Request &req, const char *name, std::uint64_t min, std::uint64_t max,
                        std::uint64_t otherwise) {
    return req.has_param(name) ? number(req, name, min, max) : otherwise;
}

bool flag(const httplib::Request &req, const char *name, bool otherwise) {
    if (!req.has_param(name)) return otherwise;
    return number(req, name, 0, 1) != 0;
}

std::uint32_t board_of(const httplib::Request &req) {
    const std::string text = req.matches[1];
    const std::string problem = check_number(text, 1, TALVEX_MAX_BOARDS);
    if (!problem.empty()) throw BadRequest("board: " + problem);
    return static_cast<std::uint32_t>(*parse_number(text));
}

std::uint32_t u32(std::uint64_t value) { return static_cast<std::uint32_t>(value); }

// The words of a pattern that the page asks to send.
std::vector<std::uint32_t> pattern_words(const httplib::Request &req, std::string &description) {
    const std::string pattern = req.has_param("pattern") ? req.get_param_value("pattern") : "";
    if (pattern == "file") {
        const std::string name = req.has_param("name") ? req.get_param_value("name") : "the file";
        const std::string format_text = req.has_param("format") ? req.get_param_value("format") : "";
        Format format;
        try {
            format = resolve_format(format_text, name);
        } catch (const UsageError &e) {
            throw BadRequest(e.what());
        }
        // By the rules of talvex send, through its reader.
        std::vector<std::uint32_t> words;
        try {
            WordReader reader(name, req.body, format);
            std::vector<std::uint32_t> block(TALVEX_MAX_WORDS);
            while (const std::size_t count = reader.read(block)) {
                words.insert(words.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(count));
            }
        } catch (const UsageError &e) {
            throw BadRequest(e.what());
        }
        if (words.empty()) throw BadRequest(name + " holds no words");
        description = "file " + name;
        return words;
    }
    const std::uint64_t count = number(req, "words", 1, kMaxPatternWords);
    std::vector<std::uint32_t> words(static_cast<std::size_t>(count));
    if (pattern == "counter") {
        const auto start = u32(number_or(req, "start", 0, 0xFFFFFFFFu, 0));
        for (std::size_t i = 0; i < words.size(); ++i) words[i] = start + static_cast<std::uint32_t>(i);
        description = "counter from " + std::to_string(start);
    } else if (pattern == "ramp") {
        const auto start = u32(number_or(req, "start", 0, 0xFFFFFFFFu, 0));
        const auto step = u32(number_or(req, "step", 0, 0xFFFFFFFFu, 1));
        const auto period = number_or(req, "period", 1, 0xFFFFFFFFu, 256);
        for (std::size_t i = 0; i < words.size(); ++i) {
            words[i] = start + step * static_cast<std::uint32_t>(i % period);
        }
        description =
            "ramp from " + std::to_string(start) + " by " + std::to_string(step) + ", period " + std::to_string(period);
    } else if (pattern == "constant") {
        const auto value = u32(number(req, "value", 0, 0xFFFFFFFFu));
        std::fill(words.begin(), words.end(), value);
        description = "constant " + std::to_string(value);
    } else {
        throw BadRequest("pattern: '" + pattern + "' is not counter, ramp, constant or file");
    }
    return words;
}

}  // namespace

Server::Server(Panel &panel, std::string token)
    : panel_(panel), token_(std::move(token)), http_(std::make_unique<httplib::Server>()) {
    http_->new_task_queue = [] { return new httplib::ThreadPool(8); };
    http_->set_default_headers(default_headers());
    http_->set_payload_max_length(kMaxBody);
    http_->set_keep_alive_timeout(1);
    http_->set_read_timeout(10);
    http_->set_write_timeout(10);
    routes();
}

Server::~Server() { stop(); }

int Server::bind(int port) {
    port_ = port == 0 ? http_->bind_to_any_port("127.0.0.1") : (http_->bind_to_port("127.0.0.1", port) ? port : -1);
    return port_;
}

bool Server::run() { return http_->listen_after_bind(); }

void Server::stop() {
    stopping_.store(true);
    http_->stop();
}

std::string Server::address() const { return "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + token_; }

void Server::routes() {
    using httplib::Request;
    using httplib::Response;
    using HandlerResponse = httplib::Server::HandlerResponse;

    // Every request passes here first; a refused one goes no further.
    http_->set_pre_routing_handler([this](const Request &req, Response &res) {
        RequestFacts facts;
        facts.method = req.method;
        facts.path = req.path;
        for (std::size_t i = 0, n = req.get_header_value_count("Host"); i < n; ++i) {
            facts.hosts.push_back(req.get_header_value("Host", i));
        }
        facts.header_token = header(req, kTokenHeader);
        if (const auto cookies = header(req, "Cookie")) facts.cookie_token = cookie_value(*cookies, cookie_name(port_));
        if (req.has_param("token")) facts.query_token = req.get_param_value("token");
        const Kind kind = is_read(req.path) ? Kind::read : Kind::change;
        if (!allowed(facts, kind, token_, port_)) {
            refuse(res);
            return HandlerResponse::Handled;
        }
        return HandlerResponse::Unhandled;
    });

    http_->set_exception_handler([](const Request &, Response &res, std::exception_ptr error) {
        JsonWriter json;
        json.begin_object().field("ok", false);
        try {
            std::rethrow_exception(error);
        } catch (const BadRequest &e) {
            res.status = 400;
            json.field("message", e.what());
        } catch (const Conflict &e) {
            res.status = 409;
            json.field("message", e.what());
        } catch (const talvex::Error &e) {
            res.status = 500;
            json.field("message", e.what());
        } catch (const std::exception &e) {
            res.status = 500;
            json.field("message", std::string("the panel failed: ") + e.what());
        } catch (...) {
            res.status = 500;
            json.field("message", "the panel failed");
        }
        json.end_object();
        res.set_content(json.text(), "application/json");
    });

    // The page and its files. The printed address carries the token: it goes
    // into a cookie, and the browser is sent on to the bare address, so that
    // the token stays out of the address bar and the history.
    for (const Asset &asset : assets()) {
        const Asset *served = &asset;
        http_->Get(asset.path, [this, served](const Request &req, Response &res) {
            if (std::string_view(served->path) == "/") {
                if (req.has_param("token")) {
                    res.set_header("Set-Cookie", token_cookie(port_, token_));
                    res.set_redirect("/", 303);
                    return;
                }
                // The page's own requests carry the token in a header.
                std::string page(reinterpret_cast<const char *>(served->data), served->size);
                const std::string mark = "{{token}}";
                const std::size_t at = page.find(mark);
                if (at != std::string::npos) page.replace(at, mark.size(), token_);
                res.set_content(page, served->content_type);
                return;
            }
            res.set_content(reinterpret_cast<const char *>(served->data), served->size, served->content_type);
        });
    }

    http_->Get("/api/state",
               [this](const Request &, Response &res) { res.set_content(panel_.state_json(), "application/json"); });

    // Live events: the state when it changed, and a frame of each running
    // stream, at most every kTick.
    http_->Get("/api/events", [this](const Request &, Response &res) {
        if (event_clients_.fetch_add(1) >= kMaxEventClients) {
            event_clients_.fetch_sub(1);
            res.status = 503;
            res.set_content("too many live views of this panel are open\n", "text/plain; charset=utf-8");
            return;
        }
        struct Client {
            std::uint64_t version = 0;
            std::map<std::uint32_t, std::uint64_t> frames;
            Clock::time_point last_state{};
            Clock::time_point last_sent = Clock::now();
        };
        auto client = std::make_shared<Client>();
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, client](std::size_t, httplib::DataSink &sink) {
                if (stopping_.load()) {
                    sink.done();
                    return true;
                }
                std::string out;
                if (client->version == 0) out += "retry: 1000\n\n";
                panel_.want_frames();
                panel_.wait(client->version, panel_.frames_made(), kTick);
                const auto now = Clock::now();
                const std::uint64_t version = panel_.version();
                if (version != client->version && now - client->last_state >= 2 * kTick) {
                    out += "event: state\ndata: " + panel_.state_json() + "\n\n";
                    client->version = version;
                    client->last_state = now;
                }
                for (const std::string &frame : panel_.new_frames(client->frames)) {
                    out += "event: frame\ndata: " + frame + "\n\n";
                }
                if (out.empty() && now - client->last_sent > std::chrono::seconds(15)) out = ": still here\n\n";
                if (!out.empty()) {
                    client->last_sent = now;
                    if (!sink.write(out.data(), out.size())) return false;
                }
                // Paced by the tick, whatever woke the wait.
                std::this_thread::sleep_until(now + kTick / 2);
                return true;
            },
            [this](bool) { event_clients_.fetch_sub(1); });
    });

    // The last input block, as a file of the formats of talvex capture.
    http_->Get(R"(/api/boards/([0-9]+)/block)", [this](const Request &req, Response &res) {
        const std::uint32_t board = board_of(req);
        const std::string format_text = req.has_param("format") ? req.get_param_value("format") : "bin";
        if (format_text != "bin" && format_text != "csv")
            throw BadRequest("format: '" + format_text + "' is not bin or csv");
        const Format format = format_text == "bin" ? Format::bin : Format::csv;
        const std::vector<std::uint32_t> words = panel_.last_block(board);
        if (words.empty()) throw Conflict("no input block yet: start a stream first");
        res.set_header("Content-Disposition",
                       "attachment; filename=\"board" + std::to_string(board) + "-block." + format_text + "\"");
        std::string bytes;
        encode_words(words, format, bytes);  // as talvex capture writes them
        res.set_content(std::move(bytes),
                        format == Format::bin ? "application/octet-stream" : "text/csv; charset=utf-8");
    });

    // The operations. Each answers with what it did and the new state.
    auto answer = [this](Response &res, const Outcome &outcome) {
        JsonWriter json;
        json.begin_object()
            .field("ok", outcome.ok)
            .field("message", outcome.message)
            .key("state")
            .raw(panel_.state_json());
        json.end_object();
        res.set_content(json.text(), "application/json");
    };
    auto on_board = [this, answer](const std::string &operation, auto work) {
        http_->Post("/api/boards/([0-9]+)/" + operation,
                    [answer, work](const Request &req, Response &res) { answer(res, work(board_of(req), req)); });
    };

    http_->Post("/api/scan", [this, answer](const Request &, Response &res) { answer(res, panel_.scan()); });
    on_board("open", [this](std::uint32_t n, const Request &) { return panel_.open(n); });
    on_board("close", [this](std::uint32_t n, const Request &) { return panel_.close(n); });
    on_board("read", [this](std::uint32_t n, const Request &req) {
        return panel_.read(n, u32(number(req, "offset", 0, 0xFFFFFFFFu)));
    });
    on_board("read-map", [this](std::uint32_t n, const Request &) { return panel_.read_map(n); });
    on_board("write", [this](std::uint32_t n, const Request &req) {
        return panel_.write(n, u32(number(req, "offset", 0, 0xFFFFFFFFu)), u32(number(req, "value", 0, 0xFFFFFFFFu)));
    });
    on_board("initialize", [this](std::uint32_t n, const Request &) { return panel_.initialize(n); });
    on_board("input-mode", [this](std::uint32_t n, const Request &req) {
        return panel_.set_input_mode(n, u32(number(req, "mode", 0, 15)));
    });
    on_board("output-mode", [this](std::uint32_t n, const Request &req) {
        return panel_.set_output_mode(n, u32(number(req, "mode", 0, 1)));
    });
    on_board("clear-input", [this](std::uint32_t n, const Request &) { return panel_.clear_input(n); });
    on_board("clear-output", [this](std::uint32_t n, const Request &) { return panel_.clear_output(n); });
    on_board("autocal", [this](std::uint32_t n, const Request &) { return panel_.autocal(n); });
    auto interrupt_arguments = [](const Request &req) {
        const auto source = static_cast<std::int32_t>(number(req, "source", 0, 1));
        const auto selection = static_cast<std::int32_t>(number(req, "selection", 0, source == 0 ? 0xFFF : 1));
        return std::pair{selection, source};
    };
    on_board("interrupt/enable", [this, interrupt_arguments](std::uint32_t n, const Request &req) {
        const auto [selection, source] = interrupt_arguments(req);
        return panel_.enable_interrupt(n, selection, source);
    });
    on_board("interrupt/disable", [this, interrupt_arguments](std::uint32_t n, const Request &req) {
        const auto [selection, source] = interrupt_arguments(req);
        return panel_.disable_interrupt(n, selection, source);
    });
    auto source_of = [](const Request &req) {
        const std::string name = req.has_param("source") ? req.get_param_value("source") : "";
        const auto source = source_named(name);
        if (!source) throw BadRequest("source: '" + name + "' is not local, dma0 or dma1");
        return *source;
    };
    on_board("notify/register", [this, source_of](std::uint32_t n, const Request &req) {
        return panel_.register_notification(n, source_of(req));
    });
    on_board("notify/cancel", [this, source_of](std::uint32_t n, const Request &req) {
        return panel_.cancel_notification(n, source_of(req));
    });
    on_board("stream/start", [this](std::uint32_t n, const Request &req) {
        return panel_.start_stream(n, u32(number(req, "channel", 0, 1)), u32(number(req, "words", 1, TALVEX_MAX_WORDS)),
                                   u32(number_or(req, "points", kMinPoints, kMaxPoints, 1024)),
                                   flag(req, "clear", true));
    });
    on_board("stream/stop", [this](std::uint32_t n, const Request &) { return panel_.stop_stream(n); });
    on_board("stream/view", [this](std::uint32_t n, const Request &req) {
        panel_.set_points(n, u32(number(req, "points", kMinPoints, kMaxPoints)));
        return Outcome{true, "view set"};
    });
    on_board("send", [this](std::uint32_t n, const Request &req) {
        std::string description;
        std::vector<std::uint32_t> words = pattern_words(req, description);
        return panel_.send(n, u32(number(req, "channel", 0, 1)), std::move(words), flag(req, "clear", true),
                           description);
    });
    on_board("output/take", [this](std::uint32_t n, const Request &) { return panel_.take_output(n); });
    on_board("status/reset", [this](std::uint32_t n, const Request &) {
        panel_.reset_status(n);
        return Outcome{true, "status word set to " + status_text(TALVEX_STATUS_SUCCESS)};
    });
}

}  // namespace talvex_tool::panel
