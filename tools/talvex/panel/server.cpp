#include "server.h"

#include "http.h"

#include <algorithm>
#include <functional>
#include <string_view>

#include "access.h"
#include "assets.h"
#include "errors.h"
#include "json_writer.h"
#include "live_view.h"
#include "panel.h"
#include "parameters.h"
#include "register_map.h"
#include "word_files.h"

namespace talvex_tool::panel {

namespace {

// Live views open at once: a few tabs or windows of the page. They do not
// take the workers that answer requests.
constexpr std::size_t kMaxLiveViews = 8;
constexpr std::size_t kNoBody = 0;
constexpr std::size_t kMaxBody = 64u << 20;  // a file of words to send: 16 Mi words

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

void refuse(httplib::Response &res) {
    res.status = 403;
    res.set_content("403 Forbidden\n", "text/plain; charset=utf-8");
}

std::optional<std::string> header(const httplib::Request &req, const char *name) {
    if (!req.has_header(name)) return std::nullopt;
    return req.get_header_value(name);
}

using httplib::Request;
using httplib::Response;

// The operations on one board: POST /api/boards/N/NAME, each answering with
// what it did and the new state.
struct BoardOperation {
    const char *name;
    std::size_t body_limit;
    Outcome (*work)(Panel &panel, std::uint32_t board, const Request &req);
};

std::pair<std::int32_t, std::int32_t> interrupt_arguments(const Request &req) {
    const auto source = static_cast<std::int32_t>(number(req, "source", 0, 1));
    const auto selection = static_cast<std::int32_t>(number(req, "selection", 0, source == 0 ? talvex::regs::kAllFields : 1));
    return {selection, source};
}

Source source_of(const Request &req) {
    const std::string name = req.has_param("source") ? req.get_param_value("source") : "";
    const auto source = source_named(name);
    if (!source) throw BadRequest("source: '" + name + "' is not local, dma0 or dma1");
    return *source;
}

const BoardOperation kBoardOperations[] = {
    {"open", kNoBody, [](Panel &p, std::uint32_t n, const Request &) { return p.open(n); }},
    {"close", kNoBody, [](Panel &p, std::uint32_t n, const Request &) { return p.close(n); }},
    {"read", kNoBody,
     [](Panel &p, std::uint32_t n, const Request &req) { return p.read(n, u32(number(req, "offset", 0, 0xFFFFFFFFu))); }},
    {"read-map", kNoBody, [](Panel &p, std::uint32_t n, const Request &) { return p.read_map(n); }},
    {"write", kNoBody,
     [](Panel &p, std::uint32_t n, const Request &req) {
         return p.write(n, u32(number(req, "offset", 0, 0xFFFFFFFFu)), u32(number(req, "value", 0, 0xFFFFFFFFu)));
     }},
    {"initialize", kNoBody, [](Panel &p, std::uint32_t n, const Request &) { return p.initialize(n); }},
    {"input-mode", kNoBody,
     [](Panel &p, std::uint32_t n, const Request &req) { return p.set_input_mode(n, u32(number(req, "mode", 0, 15))); }},
    {"output-mode", kNoBody,
     [](Panel &p, std::uint32_t n, const Request &req) { return p.set_output_mode(n, u32(number(req, "mode", 0, 1))); }},
    {"clear-input", kNoBody, [](Panel &p, std::uint32_t n, const Request &) { return p.clear_input(n); }},
    {"clear-output", kNoBody, [](Panel &p, std::uint32_t n, const Request &) { return p.clear_output(n); }},
    {"autocal", kNoBody, [](Panel &p, std::uint32_t n, const Request &) { return p.autocal(n); }},
    {"interrupt/enable", kNoBody,
     [](Panel &p, std::uint32_t n, const Request &req) {
         const auto [selection, source] = interrupt_arguments(req);
         return p.enable_interrupt(n, selection, source);
     }},
    {"interrupt/disable", kNoBody,
     [](Panel &p, std::uint32_t n, const Request &req) {
         const auto [selection, source] = interrupt_arguments(req);
         return p.disable_interrupt(n, selection, source);
     }},
    {"notify/register", kNoBody,
     [](Panel &p, std::uint32_t n, const Request &req) { return p.register_notification(n, source_of(req)); }},
    {"notify/cancel", kNoBody,
     [](Panel &p, std::uint32_t n, const Request &req) { return p.cancel_notification(n, source_of(req)); }},
    {"stream/start", kNoBody,
     [](Panel &p, std::uint32_t n, const Request &req) {
         return p.start_stream(n, u32(number(req, "channel", 0, 1)), u32(number(req, "words", 1, TALVEX_MAX_WORDS)),
                               u32(number_or(req, "points", kMinPoints, kMaxPoints, 1024)), flag(req, "clear", true));
     }},
    {"stream/stop", kNoBody, [](Panel &p, std::uint32_t n, const Request &) { return p.stop_stream(n); }},
    {"stream/view", kNoBody,
     [](Panel &p, std::uint32_t n, const Request &req) {
         std::optional<View> view;
         if (req.has_param("from") || req.has_param("to")) {
             view = View{u32(number(req, "from", 0, TALVEX_MAX_WORDS)), u32(number(req, "to", 0, TALVEX_MAX_WORDS))};
         }
         p.set_view(n, view, u32(number(req, "points", kMinPoints, kMaxPoints)));
         return Outcome{true, "view set"};
     }},
    {"stream/trigger", kNoBody,
     [](Panel &p, std::uint32_t n, const Request &req) {
         const Trigger trigger = trigger_of(req);
         p.set_trigger(n, trigger);
         return Outcome{true, trigger_text(trigger)};
     }},
    {"record/start", kNoBody,
     [](Panel &p, std::uint32_t n, const Request &req) {
         return p.start_recording(n, req.has_param("path") ? req.get_param_value("path") : "",
                                  req.has_param("format") ? req.get_param_value("format") : "");
     }},
    {"record/stop", kNoBody, [](Panel &p, std::uint32_t n, const Request &) { return p.stop_recording(n); }},
    {"stream/freeze", kNoBody,
     [](Panel &p, std::uint32_t n, const Request &req) {
         const bool frozen = flag(req, "frozen", true);
         p.set_frozen(n, frozen);
         return Outcome{true, frozen ? "scope frozen" : "scope running"};
     }},
    {"send", kMaxBody,
     [](Panel &p, std::uint32_t n, const Request &req) {
         std::string description;
         std::vector<std::uint32_t> words = pattern_words(req, description);
         return p.send(n, u32(number(req, "channel", 0, 1)), std::move(words), flag(req, "clear", true), description);
     }},
    {"output/take", kNoBody, [](Panel &p, std::uint32_t n, const Request &) { return p.take_output(n); }},
    {"status/reset", kNoBody,
     [](Panel &p, std::uint32_t n, const Request &) {
         p.reset_status(n);
         return Outcome{true, "status word set to " + status_text(TALVEX_STATUS_SUCCESS)};
     }},
};

// The words that the board's scope shows, as CSV: the sample number and the
// word of each, and a first line that names the columns.
void visible_csv(Panel &panel, const Request &req, Response &res) {
    const std::uint32_t board = board_of(req);
    const Window shown = panel.visible(board);
    if (shown.words.empty()) throw Conflict("the scope shows nothing yet: start a stream first");
    std::string text = "sample,word\n";
    text.reserve(text.size() + shown.words.size() * 24);
    for (std::size_t i = 0; i < shown.words.size(); ++i) {
        text += std::to_string(shown.first_sample + i);
        text += ',';
        text += std::to_string(shown.words[i]);
        text += '\n';
    }
    res.set_header("Content-Disposition", "attachment; filename=\"board" + std::to_string(board) + "-frame.csv\"");
    res.set_content(std::move(text), "text/csv; charset=utf-8");
}

// A path as a pattern that matches that path alone.
std::string literal(std::string_view path) {
    std::string pattern;
    for (const char c : path) {
        if (std::string_view(".^$|()[]{}*+?\\").find(c) != std::string_view::npos) pattern += '\\';
        pattern += c;
    }
    return pattern;
}

// Every failure of a handler, as JSON: 400 for a bad request, 409 for one
// that the board's state refuses, 500 for the rest.
void answer_failure(const Request &, Response &res, std::exception_ptr error) {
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
}

}  // namespace

// One route of the server: the requests that it answers, and what they must
// bring.
struct Server::Route {
    const char *method;  // "GET" or "POST"
    std::string path;    // a regular expression: ([0-9]+) takes the board's number
    // How a request presents the run's token (see allowed()): a read may
    // bring it in its cookie, a change only in its header.
    Kind token;
    // The most bytes of body that the route takes: a request that says it
    // brings more is refused before a byte of its body is read.
    std::size_t body_limit;
    std::function<void(const Request &, Response &)> handler;
    // A live view (server-sent events), served on the event streams' thread
    // by a LiveView, not by `handler`.
    bool live_view = false;
    std::regex pattern{path};
};

Server::Server(Panel &panel, std::string token, FrontLimits limits)
    : panel_(panel), token_(std::move(token)), routes_(route_table()) {
    limits.max_live_views = kMaxLiveViews;
    limits.live_round = LiveView::kTick / 2;
    Service &service = *this;
    front_ = std::make_unique<Front>(service, default_headers(), limits);
}

Server::~Server() { stop(); }

int Server::bind(int port) {
    port_ = front_->bind(port);
    return port_;
}

bool Server::run() { return front_->run(); }

void Server::stop() { front_->stop(); }

std::string Server::address() const { return "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + token_; }

std::vector<Server::Route> Server::route_table() {
    std::vector<Route> table;
    // The page and its files.
    for (const Asset &asset : assets()) {
        table.push_back({"GET", literal(asset.path), Kind::read, kNoBody,
                         [this, &asset](const Request &req, Response &res) { page(asset, req, res); }});
    }
    table.push_back({"GET", "/api/state", Kind::read, kNoBody, [this](const Request &, Response &res) {
                         res.set_content(panel_.state_json(), "application/json");
                     }});
    table.push_back({"GET", "/api/events", Kind::read, kNoBody, nullptr, true});
    table.push_back({"GET", R"(/api/boards/([0-9]+)/block)", Kind::read, kNoBody,
                     [this](const Request &req, Response &res) { block(req, res); }});
    table.push_back({"GET", R"(/api/boards/([0-9]+)/frame\.csv)", Kind::read, kNoBody,
                     [this](const Request &req, Response &res) { visible_csv(panel_, req, res); }});
    table.push_back({"POST", "/api/scan", Kind::change, kNoBody,
                     [this](const Request &, Response &res) { answer(res, panel_.scan()); }});
    for (const BoardOperation &operation : kBoardOperations) {
        table.push_back({"POST", std::string("/api/boards/([0-9]+)/") + operation.name, Kind::change,
                         operation.body_limit, [this, work = operation.work](const Request &req, Response &res) {
                             answer(res, work(panel_, board_of(req), req));
                         }});
    }
    return table;
}

const Server::Route *Server::route_at(const std::string &path) const {
    for (const Route &route : routes_) {
        if (std::regex_match(path, route.pattern)) return &route;
    }
    return nullptr;
}

// A request of no route is taken for a change, which asks the most of it.
bool Server::admitted(const Request &req) const {
    RequestFacts facts;
    facts.method = req.method;
    facts.path = req.path;
    for (std::size_t i = 0, n = req.get_header_value_count("Host"); i < n; ++i) {
        facts.hosts.push_back(req.get_header_value("Host", i));
    }
    facts.header_token = header(req, kTokenHeader);
    if (const auto cookies = header(req, "Cookie")) facts.cookie_token = cookie_value(*cookies, cookie_name(port_));
    if (req.has_param("token")) facts.query_token = req.get_param_value("token");
    const Route *route = route_at(req.path);
    return allowed(facts, route != nullptr ? route->token : Kind::change, token_, port_);
}

// Every request passes here first, once its head is read; a refused one
// goes no further, and its body is not read.
Service::Route Server::route(const Request &req, Response &res, std::size_t &body_limit) {
    if (!admitted(req)) {
        refuse(res);
        return Service::Route::answered;
    }
    const Route *route = route_at(req.path);
    if (route == nullptr || req.method != route->method) {
        res.status = 404;
        res.set_content("404 Not Found\n", "text/plain; charset=utf-8");
        return Service::Route::answered;
    }
    if (route->live_view) {
        res.set_header("Content-Type", "text/event-stream");
        return Service::Route::live_view;
    }
    body_limit = route->body_limit;
    return Service::Route::serve;
}

void Server::serve(Request &req, Response &res) {
    const Route *route = route_at(req.path);
    try {
        if (route == nullptr || !route->handler || !std::regex_match(req.path, req.matches, route->pattern)) {
            throw std::logic_error("no handler for " + req.path);
        }
        route->handler(req, res);
    } catch (...) {
        res.headers = default_headers();
        res.body.clear();
        answer_failure(req, res, std::current_exception());
    }
}

std::unique_ptr<EventFeed> Server::live_feed() { return std::make_unique<LiveView>(panel_); }

// ---- The handlers -----------------------------------------------------------------------

// The page and its files. The printed address carries the token: it goes
// into a cookie, and the browser is sent on to the bare address, so that
// the token stays out of the address bar and the history.
void Server::page(const Asset &asset, const Request &req, Response &res) const {
    if (std::string_view(asset.path) == "/") {
        if (req.has_param("token")) {
            res.set_header("Set-Cookie", token_cookie(port_, token_));
            res.set_redirect("/", 303);
            return;
        }
        // The page's own requests carry the token in a header.
        std::string text(reinterpret_cast<const char *>(asset.data), asset.size);
        const std::string mark = "{{token}}";
        const std::size_t at = text.find(mark);
        if (at != std::string::npos) text.replace(at, mark.size(), token_);
        res.set_content(text, asset.content_type);
        return;
    }
    res.set_content(reinterpret_cast<const char *>(asset.data), asset.size, asset.content_type);
}

// The last input block, as a file of the formats of talvex capture.
void Server::block(const Request &req, Response &res) {
    const std::uint32_t board = board_of(req);
    const std::string format_text = req.has_param("format") ? req.get_param_value("format") : "bin";
    if (format_text != "bin" && format_text != "csv") throw BadRequest("format: '" + format_text + "' is not bin or csv");
    const Format format = format_text == "bin" ? Format::bin : Format::csv;
    const std::vector<std::uint32_t> words = panel_.last_block(board);
    if (words.empty()) throw Conflict("no input block yet: start a stream first");
    res.set_header("Content-Disposition",
                   "attachment; filename=\"board" + std::to_string(board) + "-block." + format_text + "\"");
    std::string bytes;
    encode_words(words, format, bytes);  // as talvex capture writes them
    res.set_content(std::move(bytes), format == Format::bin ? "application/octet-stream" : "text/csv; charset=utf-8");
}

// What an operation did, and the new state.
void Server::answer(Response &res, const Outcome &outcome) const {
    JsonWriter json;
    json.begin_object()
        .field("ok", outcome.ok)
        .field("message", outcome.message)
        .key("state")
        .raw(panel_.state_json());
    json.end_object();
    res.set_content(json.text(), "application/json");
}

}  // namespace talvex_tool::panel
